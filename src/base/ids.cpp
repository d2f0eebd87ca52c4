#include "base/ids.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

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

std::vector<unsigned char> randomBytes(size_t n) {
  std::vector<unsigned char> b(n);
  // OpenSSL's generator fails only when the system's source is unusable; no
  // fallback, because std::random_device is not promised to be unpredictable
  // everywhere, and these bytes become tokens and codes.
  if (n > 0 && RAND_bytes(b.data(), int(b.size())) != 1) throw std::runtime_error("no secure random source");
  return b;
}

std::string randomHex(size_t bytes) {
  auto b = randomBytes(bytes);
  return hexOf(b.data(), b.size());
}

std::string newID() { return randomHex(6); }

std::string sha1Hex(std::string_view bytes) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return hexOf(d, sizeof d);
}

}  // namespace velmora
