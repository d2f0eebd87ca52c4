#pragma once
// Files the program reads from outside are read through a size limit; files it
// makes are written under the final name + ".tmp" and then moved into place.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmora {

// The whole file, or an error when it cannot be read or is larger than maxBytes.
Result<std::string> readFile(const std::string& path, size_t maxBytes);
// Writes data to path + ".tmp", flushes it to the disk and renames it over path.
Result<> writeFileAtomic(const std::string& path, std::string_view data);
// Text of errno for messages.
std::string errnoText(int err);

}  // namespace velmora
