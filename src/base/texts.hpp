#pragma once
// The few message forms {fmt} lacks: a quoted text with escapes, a short
// duration ("2.3s", "1m5s") and local date and time layouts.
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include "base/numbers.hpp"

namespace velmora {

// A double-quoted text with escapes for quotes, backslashes, control
// characters and bytes that are not UTF-8; other characters stay as they are.
std::string quote(std::string_view s);

// A duration written as hours, minutes and seconds, the larger units only when
// needed: "0s", "450ms", "2.3s", "1m5s", "2h0m1s".
std::string durationText(std::chrono::nanoseconds d);
inline std::string durationText(double seconds) {
  return durationText(std::chrono::nanoseconds(clampTo<long long>(seconds * 1e9)));
}

// Calendar fields (the platform's local time of a moment) written with a
// strftime layout.
std::string timeText(const std::tm& tm, const char* layout);
// The hour in 12-hour form, without a leading zero (1 to 12).
int hour12(const std::tm& tm);
// "AM" or "PM".
const char* ampm(const std::tm& tm);

// Seconds and milliseconds since 1970-01-01 UTC.
long long unixNow();
long long unixMillisNow();

}  // namespace velmora
