#pragma once
// JPEG encoding of the pictures the artwork makes (TurboJPEG).
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace velmora {

// rgba: rows of width × 4 bytes; alpha is ignored.
Result<std::string> encodeJPEG(const std::vector<uint8_t>& rgba, int width, int height, int quality);

}  // namespace velmora
