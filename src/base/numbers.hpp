#pragma once
// Numbers from outside (JSON members, the TV page's reports, memory readings)
// are doubles that may be huge, negative or not numbers at all; converting
// one to an integer that cannot hold it is undefined. clampTo is the one way
// to make an integer of such a value.
#include <cmath>
#include <concepts>
#include <limits>

namespace velmora {

// Whether d, without its fraction, fits in I.
template <std::integral I>
bool fitsIn(double d) {
  if (std::isnan(d)) return false;
  // The bounds as doubles: min is a power of two (or 0) and exact; max + 1 is
  // the power of two above max, also exact, where max itself may round up.
  constexpr double lo = double(std::numeric_limits<I>::min());
  const double hiExclusive = std::ldexp(1.0, std::numeric_limits<I>::digits);
  return std::trunc(d) >= lo && std::trunc(d) < hiExclusive;
}

// d without its fraction, held to the range of I; not a number gives 0.
template <std::integral I>
I clampTo(double d) {
  if (std::isnan(d)) return 0;
  if (fitsIn<I>(d)) return static_cast<I>(d);
  return d < 0 ? std::numeric_limits<I>::min() : std::numeric_limits<I>::max();
}

// A finite d held to [lo, hi]; not a number gives lo.
inline double clampFinite(double d, double lo, double hi) {
  if (std::isnan(d)) return lo;
  return d < lo ? lo : d > hi ? hi : d;
}

}  // namespace velmora
