#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// 12 lower-case hexadecimal digits from 6 bytes of the system's secure random source.
std::string newID();
// That many bytes from the system's secure random source (OpenSSL's); throws
// when the source is unusable, since a guessable value is worse than none.
std::vector<unsigned char> randomBytes(size_t n);
// Lower-case hexadecimal digits of that many bytes from the same source.
std::string randomHex(size_t bytes);
// Lower-case hexadecimal SHA-1 digest of the bytes.
std::string sha1Hex(std::string_view bytes);
std::string hexOf(const unsigned char* bytes, size_t n);

}  // namespace velmora
