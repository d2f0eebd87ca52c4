#pragma once
// The calendar fields of a moment, in the local time zone or in UTC.
#include <ctime>

namespace velmora::platform {

std::tm localParts(std::time_t t);
std::tm utcParts(std::time_t t);

}  // namespace velmora::platform
