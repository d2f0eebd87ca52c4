// What files offers on every system, built from the primitives of each.
#include "platform/files.hpp"

#include <fmt/format.h>

namespace velmora::platform {

Result<InputFile> InputFile::openRegular(const std::string& path) {
  auto file = open(path);
  // An error from open passes through unchanged; only a file that did open is tested here.
  if (file && !file->regular()) return fail(fmt::format("{} is not a file", path));
  return file;
}

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
  auto file = InputFile::openRegular(path);
  if (!file) return std::unexpected(file.error());
  if (file->size() > maxBytes) return fail(fmt::format("read {}: larger than {} bytes", path, maxBytes));
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = file->readAt(out.size(), buf, sizeof buf);
    if (!n) return fail(fmt::format("read {}: {}", path, n.error().text));
    if (*n == 0) return out;
    // The size test above saw the file as it was opened; this one catches a file that has grown
    // since. Exactly maxBytes is still accepted.
    if (out.size() + *n > maxBytes) return fail(fmt::format("read {}: larger than {} bytes", path, maxBytes));
    out.append(buf, *n);
  }
}

Result<> writeFileAtomic(const std::string& path, std::string_view data) {
  std::string tmp = path + ".tmp";
  // A failed write returns before the move, so path keeps its earlier content. The temporary file
  // sits in the same folder as path.
  if (auto ok = writeFlushed(tmp, data); !ok) return ok;
  return replaceFile(tmp, path);
}

}  // namespace velmora::platform
