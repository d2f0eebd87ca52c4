// /media/ and /brandlogo/: files are found only through the catalogue and the
// logo map, never by a path from the request.
#include <httplib.h>

#include "base/strings.hpp"
#include "base/texts.hpp"
#include "library/folders.hpp"
#include "library/handlers.hpp"
#include "library/library.hpp"
#include "library/naming.hpp"
#include "shell/file_answer.hpp"
#include "shell/http_answers.hpp"
#include "shell/problems.hpp"

namespace velmora {

namespace {

void fileNotAvailable(httplib::Response& res) { writeText(res, 404, "file not available\n"); }

// The cache hands back the whole member in memory, so its size is known before the answer starts.
// The content type comes from the name inside the archive, since the item's own path ends in .zip.
void answerZipMember(Library& lib, const Item& item, const std::string& part, const httplib::Request& req,
                     httplib::Response& res) {
  auto member = lib.zips().part(item, part);
  if (!member) {
    problem("song", "{} ({}) couldn't be read: {}", fileNameOf(item.path), part, member.error().text);
    return fileNotAvailable(res);
  }
  FileAnswer answer;
  answer.size = member->file->b.size();
  answer.modified = member->at;
  answer.contentType = contentTypeFor(extOf(member->file->name));
  // The reader holds its own share of the bytes, so the cache may drop the member while it is
  // still being sent. The offset check also keeps the subtraction below from wrapping.
  answer.read = [file = member->file](size_t offset, size_t length, httplib::DataSink& sink) {
    if (offset >= file->b.size()) return false;
    return sink.write(file->b.data() + offset, std::min(length, file->b.size() - offset));
  };
  answerFile(req, res, std::move(answer));
}

// The open is timed whether or not it succeeds, so a drive that is slow and then fails gives both
// reports.
void answerSongFile(Library& lib, const std::string& path, const httplib::Request& req, httplib::Response& res) {
  auto started = std::chrono::steady_clock::now();
  auto fd = openForAnswer(path);
  auto took = std::chrono::steady_clock::now() - started;
  if (took > lib.limits().slowOpen)
    problem("drive", "{} took {} to open (a sleeping or slow drive?)", quote(fileNameOf(path)),
            durationText(std::chrono::round<std::chrono::duration<long long, std::deci>>(took)));
  if (!fd) {
    problem("song", "a song file couldn't be opened: {}", fd.error().text);
    return fileNotAvailable(res);
  }
  if (!answerOpenFile(req, res, std::move(*fd), contentTypeFor(extOf(path)))) fileNotAvailable(res);
}

}  // namespace

void handleMedia(Library& lib, const httplib::Request& req, httplib::Response& res) {
  constexpr std::string_view prefix = "/media/";
  // The ItemRef shares ownership, so a rescan that swaps the catalogue can't free the item during
  // the answer.
  ItemRef item = startsWith(req.path, prefix) ? lib.Get(std::string_view(req.path).substr(prefix.size())) : nullptr;
  if (!item) return writeNotFound(res);
  std::string part = req.get_param_value("part");
  res.set_header("Cache-Control", "no-store");
  // Any part other than "cdg", an absent one included, means the audio.
  if (item->kind == "zip") return answerZipMember(lib, *item, part == "cdg" ? "cdg" : "audio", req, res);
  answerSongFile(lib, part == "cdg" ? item->cdg : item->path, req, res);
}

void handleBrandLogo(Library& lib, const httplib::Request& req, httplib::Response& res) {
  if (auto path = lib.brands.logoPath(upper(fileNameOf(req.path)))) {
    if (auto fd = openForAnswer(*path); fd && answerOpenFile(req, res, std::move(*fd), contentTypeFor(extOf(*path)))) {
      // Set only once the file is answered, so a not-found answer isn't cached for a day.
      res.set_header("Cache-Control", "max-age=86400");
      return;
    }
  }
  writeNotFound(res);
}

}  // namespace velmora
