/*
 * Compresses an RGBA picture held in memory to a JPEG string, with a TurboJPEG handle of its own
 * for each call.
 */
#include "artwork/jpeg.hpp"

#include <turbojpeg.h>

namespace velmora {

Result<std::string> encodeJPEG(const std::vector<uint8_t>& rgba, int width, int height, int quality) {
  if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4)
    return fail("a picture of the wrong size");
  tjhandle tj = tjInitCompress();
  if (!tj) return fail("the JPEG encoder could not start");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, rgba.data(), width, 0, height, TJPF_RGBX, &out, &size, TJSAMP_420, quality, 0);
  // Filled before the clean-up, because tjFree releases the bytes and the error text is asked of a
  // handle that tjDestroy ends.
  Result<std::string> result;
  if (rc != 0)
    result = fail(std::string("JPEG encoding failed: ") + tjGetErrorStr2(tj));
  else
    result = std::string(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  return result;
}

}  // namespace velmora
