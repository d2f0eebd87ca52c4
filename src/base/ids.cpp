#include "base/ids.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace velmora {

std::string hexOf(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  if (RAND_bytes(b.data(), int(b.size())) != 1) {
    // OpenSSL's generator only fails when the system's source is unusable; the
    // kernel's device is the same source by another road.
    std::random_device dev("/dev/urandom");
    for (auto& x : b) x = static_cast<unsigned char>(dev());
  }
  return hexOf(b.data(), b.size());
}

std::string newID() { return randomHex(6); }

std::string sha1Hex(std::string_view bytes) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return hexOf(d, sizeof d);
}

}  // namespace velmora
