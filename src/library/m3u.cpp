/*
 * Turns an M3U playlist into file paths in line order. m3uPaths reads the file in blocks, joins
 * lines that cross a block's end and hands each to addEntry, which drops comments and web
 * addresses and places relative entries in the playlist's folder. Hitting the line or entry limit
 * ends the reading and keeps what was found.
 */
#include "library/m3u.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/strings.hpp"
#include "library/folders.hpp"
#include "platform/files.hpp"

namespace velmora {

namespace {

// Adds one line's entry, if it has one.
void addEntry(std::string_view line, std::string_view folder, std::vector<std::string>& out) {
  // Removed before the '#' test; otherwise a first line "#EXTM3U" behind a byte order mark would
  // pass as a path.
  if (startsWith(line, "\xEF\xBB\xBF")) line.remove_prefix(3);
  std::string entry = trim(line);
  if (entry.empty() || entry.front() == '#' || entry.find("://") != std::string::npos) return;
  std::replace(entry.begin(), entry.end(), '\\', '/');
  std::replace(entry.begin(), entry.end(), '/', char(std::filesystem::path::preferred_separator));
  // An entry such as "C:/a.mp3" is left unjoined even on platforms that do not see it as absolute.
  bool drive = entry.size() >= 3 && entry[1] == ':';
  if (!drive && !platform::pathOf(entry).is_absolute()) entry = joinPath(folder, entry);
  out.push_back(std::move(entry));
}

}  // namespace

std::vector<std::string> m3uPaths(const std::string& path) {
  std::vector<std::string> out;
  // Only a plain file, opened without waiting on a pipe in its place.
  auto f = platform::InputFile::openRegular(path);
  if (!f) return out;
  std::string_view folder(path);
  // "/m/lists/a.m3u" becomes "/m/lists/", then loses its separator.
  folder.remove_suffix(fileNameOf(path).size());
  if (!folder.empty()) folder.remove_suffix(1);

  std::string line;
  char buf[65536];
  for (std::uint64_t offset = 0;;) {
    auto got = f->readAt(offset, buf, sizeof buf);
    // A read error counts as the end of the file.
    size_t n = got ? *got : 0;
    if (n == 0) break;
    offset += n;
    std::string_view chunk(buf, n);
    for (size_t at; (at = chunk.find('\n')) != std::string_view::npos;) {
      if (line.size() + at > m3uMaxLine) return out;
      line.append(chunk.substr(0, at));
      addEntry(line, folder, out);
      if (out.size() >= m3uMaxEntries) return out;
      line.clear();
      chunk.remove_prefix(at + 1);
    }
    if (line.size() + chunk.size() > m3uMaxLine) return out;
    // The unfinished tail waits here for the next block.
    line.append(chunk);
  }
  // The last line may lack a newline.
  if (!line.empty()) addEntry(line, folder, out);
  return out;
}

}  // namespace velmora
