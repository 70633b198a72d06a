#pragma once
// Pieces of the effects that callers and tests look at on their own: the blur kernel, the
// equalisation tables, the Wallis window and the ordered-dither matrix.
#include <array>
#include <cstdint>

namespace qv {

struct TBlurKernel {
  int32_t half_width = 0;               // 1..100
  std::array<int32_t, 201> weights{};   // weights[100 + i] for offsets i = −100..100, in 1/65536
  int32_t At(int32_t offset) const { return weights[size_t(100 + offset)]; }
};
TBlurKernel MakeBlurKernel(double radius);

struct TEqualizeTables {
  std::array<int32_t, 256> low{};   // EqLow
  std::array<int32_t, 256> high{};  // EqHigh
};
// From a luminance histogram of `pixels` pixels.
TEqualizeTables MakeEqualizeTables(const std::array<int64_t, 256>& histogram, int64_t pixels);

struct TWallisWindow {
  int32_t win_w, win_h, half_w, half_h;
};
TWallisWindow WallisWindowFor(int32_t width, int32_t height, int32_t window_width_pct,
                              int32_t window_height_pct);

// The 8 × 8 ordered-dither matrix, indexed [x and 7][y and 7].
extern const uint8_t kOrderedDither[8][8];

}  // namespace qv
