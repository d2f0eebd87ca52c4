/*
 * Takes in uploaded sounds and hands them out again over HTTP, with the clip folder as the only
 * state between the two. A new clip streams into a temporary file and gets its final name only
 * once it is whole, within the limit and flushed; its MIME type then goes into a second file.
 * Serving turns the last part of the request path back into an id, and clipPath decides for both
 * directions which file an id may name.
 */
#include "pads/clips.hpp"

#include <httplib.h>

#include <filesystem>

#include "base/ids.hpp"
#include "base/strings.hpp"
#include "library/naming.hpp"
#include "platform/files.hpp"
#include "shell/file_answer.hpp"
#include "shell/http_answers.hpp"

namespace velmora {

namespace {
constexpr size_t typeFileLimit = 256;
}  // namespace

std::string clipPath(const std::string& clipsDir, std::string_view id) {
  // Barring "." also keeps the store's own side files out of reach: "c1.type" and "c1.tmp" are no
  // ids.
  if (id.empty() || id.find_first_of("/\\.") != std::string_view::npos) return {};
  return clipsDir + "/" + std::string(id);
}

SoundType soundType(std::string_view fileName) {
  std::string ext = extOf(fileName);
  std::string mime = ext.empty() ? std::string() : contentTypeFor(ext);
  bool sound = isAudioExt(ext) || startsWith(mime, "audio/");
  // The fallback is filled in after sound is decided, so it cannot by itself make a name count as
  // a sound.
  return {mime.empty() ? "audio/mpeg" : mime, sound};
}

std::expected<std::string, ClipFailure> saveClip(const std::string& clipsDir, const ByteStream& body,
                                                 const std::string& mime) {
  auto storage = [](std::string text) { return std::unexpected(ClipFailure{ClipFailure::storage, std::move(text)}); };
  std::error_code ec;
  std::filesystem::create_directories(platform::pathOf(clipsDir), ec);
  if (ec) return storage("make " + clipsDir + ": " + ec.message());
  const std::string id = "c" + newID();
  const std::string path = clipPath(clipsDir, id);
  const std::string tmp = path + ".tmp";

  size_t got = 0;
  bool whole = false;
  Result<> written;
  {
    auto file = platform::AppendFile::open(tmp);
    if (!file) return storage(file.error().text);
    // Past the limit the rest is still read, and thrown away, so that the
    // answer reaches a sender that is still sending.
    whole = body([&](const char* data, size_t n) {
      // Discarded bytes count too, because the size check below judges by this total. The piece
      // that crosses the limit is not written, and after a failed append nothing more is, so the
      // first error is kept.
      got += n;
      if (got <= maxClipBytes && written) written = file->append(std::string_view(data, n));
      return true;
    });
    // On the disk before it takes its final name, so that a power cut cannot
    // leave an empty clip under it.
    if (whole && got > 0 && got <= maxClipBytes && written) written = file->flush();
  }
  auto dropTmp = [&] { std::filesystem::remove(platform::pathOf(tmp), ec); };
  // This comes before the test for an empty sound: a stream that breaks off at 0 bytes is reported
  // as cut short, not as empty.
  if (!whole) {
    dropTmp();
    return std::unexpected(ClipFailure{ClipFailure::cutShort, "the sound did not arrive whole - try again"});
  }
  if (got > maxClipBytes) {
    dropTmp();
    return std::unexpected(ClipFailure{ClipFailure::tooLarge, std::string(clipTooLargeText)});
  }
  if (got == 0) {
    dropTmp();
    return std::unexpected(ClipFailure{ClipFailure::empty, std::string(clipEmptyText)});
  }
  if (!written) {
    dropTmp();
    return storage(written.error().text);
  }
  if (auto moved = platform::replaceFile(tmp, path); !moved) {
    dropTmp();
    return storage(moved.error().text);
  }
  if (auto typed = platform::writeFileAtomic(path + ".type", mime); !typed) return storage(typed.error().text);
  return id;
}

void serveClip(const std::string& clipsDir, const httplib::Request& req, httplib::Response& res) {
  std::string path = clipPath(clipsDir, baseName(req.path));
  // "/clip/" itself names no clip; baseName of it is "clip".
  if (path.empty() || endsWith(req.path, "/")) return writeNotFound(res);
  std::string type;
  if (auto t = platform::readFile(path + ".type", typeFileLimit)) type = trim(*t);
  res.set_header("Cache-Control", "max-age=3600");
  if (auto file = openForAnswer(path); file && answerOpenFile(req, res, std::move(*file), type)) return;
  // A 404 must not keep the hour's caching that was set for the clip.
  res.headers.erase("Cache-Control");
  writeNotFound(res);
}

}  // namespace velmora
