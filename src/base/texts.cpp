/*
 * Builds readable text for messages and reads the wall clock. quote walks its input a character at
 * a time and escapes what would not print. durationText picks a unit by size and leaves the
 * decimals to withFraction, working in whole nanoseconds so no floating-point rounding shows. The
 * calendar helpers only read the fields of the tm they are given.
 */
#include "base/texts.hpp"

#include "base/strings.hpp"

#include <fmt/format.h>

namespace velmora {

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = utf8At(s, i);
      // A byte that starts no UTF-8 sequence is shown by value, 0xff as \xff, and the scan resumes
      // at the very next byte.
      if (n == 0) {
        out += fmt::format("\\x{:02x}", c);
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // 0x7f is the delete character, a control character outside the range below 0x20.
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\x{:02x}", c);
        else
          out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
  return out;
}

namespace {
// Writes v (in units of 10^-digits) with its fraction, trailing zeros removed.
std::string withFraction(long long v, int digits) {
  long long scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  long long frac = v % scale;
  if (frac) {
    // Padding to the full width keeps leading zeros: v 1050 with 3 digits has frac 50, padded to
    // "050" and trimmed to "05", giving "1.05".
    std::string f = fmt::format("{:0{}d}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}
}  // namespace

std::string durationText(std::chrono::nanoseconds d) {
  long long ns = d.count();
  std::string sign;
  // The sign is taken off here so that the unit tests below compare magnitudes.
  if (ns < 0) {
    sign = "-";
    ns = -ns;
  }
  if (ns == 0) return "0s";
  if (ns < 1000) return sign + std::to_string(ns) + "ns";
  if (ns < 1'000'000) return sign + withFraction(ns, 3) + "µs";
  if (ns < 1'000'000'000) return sign + withFraction(ns, 6) + "ms";
  // For 65 seconds h is 0 and m is 1, leaving 5 seconds in secNs: "1m5s".
  long long totalSec = ns / 1'000'000'000, h = totalSec / 3600, m = (totalSec / 60) % 60;
  long long secNs = ns - (h * 3600 + m * 60) * 1'000'000'000LL;
  std::string out = sign;
  if (h) out += std::to_string(h) + "h";
  // Minutes are written after hours even when zero, as in "2h0m1s".
  if (h || m) out += std::to_string(m) + "m";
  return out + withFraction(secNs, 9) + "s";
}

std::string timeText(const std::tm& tm, const char* layout) {
  char buf[128];
  // strftime returns 0 when the text does not fit in buf, so an overlong result comes back empty.
  size_t n = std::strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

int hour12(const std::tm& tm) {
  // Hours 0 and 12 both leave 0 and read as 12; 13 gives 1.
  int h = tm.tm_hour % 12;
  return h == 0 ? 12 : h;
}

const char* ampm(const std::tm& tm) { return tm.tm_hour < 12 ? "AM" : "PM"; }

// The system clock can be set back, so two readings are no reliable measure of elapsed time.
long long unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

long long unixMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace velmora
