#include <time.h>

#include "platform/local_time.hpp"

namespace velmora::platform {

// The C runtime's thread-safe forms; they take their arguments the other way
// round from POSIX's localtime_r.
std::tm localParts(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

std::tm utcParts(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

}  // namespace velmora::platform
