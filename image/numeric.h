#pragma once
// Float-to-integer conversions for values that may come from a file. A C++ cast of an out-of-range
// double is undefined, so every such value goes through these: truncate (or round, halves to even)
// in 64 bits, saturating at the 64-bit range, then keep the low 32 bits the way a 32-bit register
// would. NaN gives 0.
#include <cmath>
#include <cstdint>
#include <limits>

namespace qv {

inline int64_t SaturateToInt64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

inline int64_t Trunc64(double v) { return SaturateToInt64(std::trunc(v)); }
// Halves to the even neighbour under the default rounding mode.
inline int64_t Round64(double v) { return SaturateToInt64(std::nearbyint(v)); }

inline int32_t Trunc32(double v) { return static_cast<int32_t>(static_cast<uint32_t>(Trunc64(v))); }
inline int32_t Round32(double v) { return static_cast<int32_t>(static_cast<uint32_t>(Round64(v))); }

}  // namespace qv
