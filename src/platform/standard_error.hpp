#pragma once
// The standard error stream, written without ever waiting: when nobody reads
// it (a full pipe), what it will not take now is dropped.
#include <string_view>

namespace velmora::platform {

void writeStandardError(std::string_view text);

}  // namespace velmora::platform
