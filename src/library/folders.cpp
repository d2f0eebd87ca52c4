/*
 * Lists folders and joins, cleans and splits paths, converting between UTF-8 strings and
 * std::filesystem paths through the platform helpers. Disk errors come back as values: an error
 * from listFolder, false from isFolder, 0 from fileSizeOf. The path functions work on the text
 * alone and never touch the disk.
 */
#include "library/folders.hpp"

#include <algorithm>
#include <filesystem>

#include "platform/files.hpp"

namespace velmora {

namespace fs = std::filesystem;

Result<std::vector<FolderEntry>> listFolder(const std::string& path) {
  std::error_code ec;
  std::vector<FolderEntry> out;
  fs::directory_iterator it(platform::pathOf(path), ec);
  if (ec) return fail(ec.message());
  // A failed increment turns the iterator into the end iterator, so the loop stops and the check
  // after it rejects the partial list.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    FolderEntry e;
    e.name = std::string(fileNameOf(platform::utf8Of(it->path())));
    // The listing's own entry type costs no system call; only links are followed.
    std::error_code typeEc;
    // A link skips the folder test; is_regular_file then follows it, so a link to a folder or to
    // nothing stays "other".
    bool link = it->is_symlink(typeEc);
    if (!typeEc && !link && it->is_directory(typeEc))
      e.type = FolderEntry::Type::folder;
    else if (!typeEc && it->is_regular_file(typeEc))
      e.type = FolderEntry::Type::file;
    out.push_back(std::move(e));
  }
  if (ec) return fail(ec.message());
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return out;
}

// The result is a view into path and is empty when path ends in a separator.
std::string_view fileNameOf(std::string_view path) {
  size_t at = path.find_last_of('/');
  if constexpr (fs::path::preferred_separator != '/') {
    size_t other = path.find_last_of(char(fs::path::preferred_separator));
    if (other != std::string_view::npos && (at == std::string_view::npos || other > at)) at = other;
  }
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

bool isFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(platform::pathOf(path), ec);
}

int64_t fileSizeOf(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(platform::pathOf(path), ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

std::string cleanPath(std::string_view path) {
  fs::path p = platform::pathOf(path).lexically_normal();
  // Normalising keeps a trailing separator: "a/b/" has no file name, so its parent "a/b" is taken.
  // A root has no relative part and stays as it is.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return platform::utf8Of(p);
}

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out += folder;
  if (!out.empty() && out.back() != char(fs::path::preferred_separator)) out += char(fs::path::preferred_separator);
  out += name;
  return out;
}

}  // namespace velmora
