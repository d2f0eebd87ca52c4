/*
 * Splits a time into calendar fields with the reentrant calls, avoiding their shared static
 * buffer.
 */
#include "platform/local_time.hpp"

namespace velmora::platform {

std::tm localParts(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::tm utcParts(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

}  // namespace velmora::platform
