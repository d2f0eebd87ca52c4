/*
 * Makes JPEG pictures of the opening screens of karaoke songs and serves them over HTTP. The job
 * lists what the thumbs folder already holds, then works through the library's remaining songs and
 * leaves a .jpg, or an empty .none when no picture came out, so that later runs pass the song
 * over. The set of ids under setMu_ links job and server: a new id goes in only after its file is
 * written, and the request handler looks there before it touches the disk.
 */
#include "artwork/thumbs.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <httplib.h>

#include "artwork/cdg_screen.hpp"
#include "artwork/jpeg.hpp"
#include "base/strings.hpp"
#include "base/texts.hpp"
#include "library/library.hpp"
#include "library/naming.hpp"
#include "platform/files.hpp"
#include "shell/file_answer.hpp"
#include "shell/http_answers.hpp"
#include "shell/log.hpp"
#include "shell/safely.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr size_t cdgStartBytes = 108'000;  // 15 s at 300 packets of 24 bytes
constexpr int jpegQuality = 82;

// Only plain files, opened without waiting: a pipe named like a song would
// otherwise hold the job for ever.
Result<std::string> readFileStart(const std::string& path, size_t cap) {
  auto file = platform::InputFile::openRegular(path);
  if (!file) return std::unexpected(file.error());
  std::string out(cap, '\0');
  size_t got = 0;
  // A read may return less than asked, so the loop goes on until cap bytes are in or a read gives
  // 0. The resize then cuts the unfilled tail, so a short file gives a short string.
  while (got < cap) {
    auto n = file->readAt(got, out.data() + got, cap - got);
    if (!n) return fail(fmt::format("read {}: {}", path, n.error().text));
    if (*n == 0) break;
    got += *n;
  }
  out.resize(got);
  return out;
}

Result<std::string> readMemberStart(zip_t* za, zip_uint64_t index, size_t cap) {
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (!zf) return fail(fmt::format("open member: {}", zip_strerror(za)));
  std::string out(cap, '\0');
  size_t got = 0;
  while (got < cap) {
    zip_int64_t n = zip_fread(zf, out.data() + got, cap - got);
    if (n < 0) {
      // The text is copied before zip_fclose, because the message belongs to the open member.
      std::string text = fmt::format("read member: {}", zip_file_strerror(zf));
      zip_fclose(zf);
      return fail(text);
    }
    if (n == 0) break;
    got += size_t(n);
  }
  zip_fclose(zf);
  out.resize(got);
  return out;
}

// Reads only the start of the member, never trusting the archive's sizes, and
// leaves the zip cache of the media answers to the songs being played.
Result<std::string> readZipCDGStart(const std::string& path, size_t cap) {
  auto file = platform::InputFile::openRegular(path);
  if (!file) return std::unexpected(file.error());
  int err = 0;
  // From here the descriptor has to be closed by hand: zip_fdopen takes it over only when it
  // succeeds, so the failure path closes it itself.
  int fd = file->releaseDescriptor();
  zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &err);
  if (!za) {
    platform::closeDescriptor(fd);
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = fmt::format("open {}: {}", path, zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return fail(text);
  }
  // This answer stands if no member ends in .cdg. The first match ends the search even when
  // reading it fails.
  Result<std::string> result = fail("file does not exist");
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(za, zip_uint64_t(i), 0);
    if (name && extOf(name) == ".cdg") {
      result = readMemberStart(za, zip_uint64_t(i), cap);
      break;
    }
  }
  zip_discard(za);
  return result;
}

// The names in the thumbs folder that end in ext, without it. A folder that
// cannot be read counts as empty.
std::vector<std::string> idsIn(const std::string& folder, std::string_view ext) {
  std::vector<std::string> ids;
  std::error_code ec;
  // Stepping with increment(ec) ends the loop on an error where ++ would throw; names found up to
  // then are kept.
  for (fs::directory_iterator it(platform::pathOf(folder), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = platform::utf8Of(it->path().filename());
    if (name.size() > ext.size() && endsWith(name, ext)) ids.push_back(name.substr(0, name.size() - ext.size()));
  }
  return ids;
}

}  // namespace

Thumbnails::Thumbnails(const std::string& dataFolder, thumbPacing pacing)
    : folder_(platform::utf8Of(platform::pathOf(dataFolder) / "thumbs")), pacing_(pacing) {}

bool Thumbnails::hasThumb(const std::string& id) const {
  std::shared_lock lock(setMu_);
  return set_.contains(id);
}

void Thumbnails::add(const std::string& id) {
  std::unique_lock lock(setMu_);
  set_.insert(id);
}

Result<std::string> readCDGStart(const Item& item) {
  if (item.kind == "cdg") return readFileStart(item.cdg, cdgStartBytes);
  if (item.kind == "zip") return readZipCDGStart(item.path, cdgStartBytes);
  return fail("invalid argument");
}

void thumbJob(Thumbnails& thumbs, Library& library, const std::function<bool()>& wait) {
  std::unique_lock job(thumbs.jobMu_, std::try_to_lock);
  if (!job.owns_lock()) return;
  auto started = std::chrono::steady_clock::now();

  std::error_code ec;
  fs::create_directories(platform::pathOf(thumbs.folder_), ec);
  std::vector<std::string> pictures = idsIn(thumbs.folder_, ".jpg");
  std::vector<std::string> markers = idsIn(thumbs.folder_, ".none");
  {
    // Pictures from earlier runs can be served from here on, before any new work or waiting. The
    // .none ids stay out of the set, since an id in it stands for a .jpg.
    std::unique_lock lock(thumbs.setMu_);
    thumbs.set_.insert(pictures.begin(), pictures.end());
  }
  std::unordered_set<std::string> done(pictures.begin(), pictures.end());
  done.insert(markers.begin(), markers.end());

  // The job keeps ids, not items: it runs for minutes, and items it held
  // would keep the catalogue they came from alive after a rescan.
  std::vector<std::string> todo;
  {
    std::vector<ItemRef> items;
    library.Each([&](const ItemRef& it) {
      if ((it->kind == "cdg" || it->kind == "zip") && !done.contains(it->id)) items.push_back(it);
    });
    // Sorting has to happen while the items are at hand, as the ids kept afterwards carry no path.
    std::stable_sort(items.begin(), items.end(), [](const ItemRef& a, const ItemRef& b) { return a->path < b->path; });
    for (const ItemRef& it : items) todo.push_back(it->id);
  }
  if (todo.empty()) return;
  logf("thumbnails: making the opening screens of {} karaoke songs ({} already made)", todo.size(),
       pictures.size() + markers.size());

  int made = 0;
  // The wait question is asked between songs, not in the middle of one, and an empty function
  // means no waiting.
  for (size_t n = 0; n < todo.size(); ++n) {
    while (wait && wait()) std::this_thread::sleep_for(thumbs.pacing_.recheck);
    ItemRef found = library.Get(todo[n]);
    if (!found) continue;  // gone in a rescan
    const Item& item = *found;

    std::optional<cdgPicture> picture;
    safely("a thumbnail", [&] {
      if (auto start = readCDGStart(item)) picture = openingScreen(*start);
    });
    std::string base = platform::utf8Of(platform::pathOf(thumbs.folder_) / item.id);
    // A song that could not be read and one without a picture both get the .none marker. If
    // encoding or writing the JPEG fails, neither file is left, so the next job tries that song
    // again.
    if (picture) {
      auto jpeg = encodeJPEG(picture->rgba, cdgPicture::width, cdgPicture::height, jpegQuality);
      if (jpeg && platform::writeFileAtomic(base + ".jpg", *jpeg)) {
        thumbs.add(item.id);
        ++made;
      }
    } else {
      (void)platform::writeFileAtomic(base + ".none", "");
    }
    if ((n + 1) % 1000 == 0) logf("thumbnails: {} of {} done", n + 1, todo.size());
    std::this_thread::sleep_for(thumbs.pacing_.between);
  }
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  logf("thumbnails: {} opening screens made in {}", made, durationText(std::round(took)));
}

// The id is the last part of the request path, and only ids in the set reach the disk. The set
// never shrinks, so the second 404 covers a picture deleted since. The cache header comes last,
// which keeps it off the 404 answers.
void handleThumb(const Thumbnails& thumbs, const httplib::Request& req, httplib::Response& res) {
  std::string id = baseName(req.path);
  if (!thumbs.hasThumb(id)) return writeNotFound(res);
  auto fd = openForAnswer(platform::utf8Of(platform::pathOf(thumbs.folder()) / (id + ".jpg")));
  if (!fd || !answerOpenFile(req, res, std::move(*fd), "image/jpeg")) return writeNotFound(res);
  res.set_header("Cache-Control", "max-age=86400");
}

}  // namespace velmora
