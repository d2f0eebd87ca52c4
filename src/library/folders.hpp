#pragma once
// The file system as the walks see it: one listing per folder, sorted by name,
// and paths cleaned the same way wherever they are compared.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velmora {

struct FolderEntry {
  enum class Type { folder, file, other };
  std::string name;
  // A link counts as the file it points to; a link to a folder is never
  // followed (no loops), and pipes, sockets and devices are "other" because
  // opening them could block a request or stream without end.
  Type type = Type::other;
};

// The folder's entries sorted by name (byte order), or an error when the
// folder cannot be listed completely.
Result<std::vector<FolderEntry>> listFolder(const std::string& path);
bool isFolder(const std::string& path);
// The size of a file, following links; 0 when it cannot be read.
int64_t fileSizeOf(const std::string& path);

// Lexically cleaned: no "." or doubled separators, ".." resolved, no trailing
// separator (except for a root), the platform's separator throughout.
// The last element of a path, split at the platform's separators.
std::string_view fileNameOf(std::string_view path);
std::string cleanPath(std::string_view path);
std::string joinPath(std::string_view folder, std::string_view name);

}  // namespace velmora
