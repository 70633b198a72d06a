// Separable Gaussian blur with integer weights in 1/65536 and one rounding constant. Both passes
// accumulate whole rows at a time (tap by tap), which the compiler vectorises. The sums are kept in
// single-precision floats, which vectorise well: every product (weight <= 65536, sample <= 255) and
// every partial sum (at most 32768 + 65637 x 255) is an integer below 2^24, which a float holds
// exactly, so the bytes are those of integer arithmetic.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "proc/effects.h"
#include "proc/image_proc.h"
#include "proc/texts.h"
#include "proc/vector_clones.h"

namespace qv {

TBlurKernel MakeBlurKernel(double radius) {
  TBlurKernel k;
  double w[201];
  double sum = 0;
  for (int i = -100; i <= 100; ++i) {
    const double t = i / radius;
    w[100 + i] = std::exp(-(t * t) / 1.5);
    sum += w[100 + i];
  }
  for (int i = 0; i < 201; ++i) k.weights[size_t(i)] = int32_t(std::nearbyint(w[i] * 65536 / sum));
  int32_t h = 100;
  while (h > 1 && k.At(h) == 0 && k.At(-h) == 0) --h;
  k.half_width = h;
  return k;
}

namespace {

// acc[i] = 32768 + k[0] c[i] + sum over t = 1..hw of k[t] (c[i − t·stride] + c[i + t·stride]),
// for i < n. The kernel is symmetric, so opposite taps share one product; the pair sum is at most
// 510 and its weight at most 32768, which keeps every value an integer below 2^24.
QV_VECTOR_CLONES
void ConvolveCentre(const float* const* taps, const float* k, int32_t hw, float* acc, size_t n) {
  const float* c = taps[hw];
  const float k0 = k[0];
  for (size_t i = 0; i < n; ++i) acc[i] = 32768.0f + k0 * c[i];
  for (int32_t t = 1; t <= hw; ++t) {
    const float* lo = taps[hw - t];
    const float* hi = taps[hw + t];
    const float kt = k[t];
    for (size_t i = 0; i < n; ++i) acc[i] += kt * (lo[i] + hi[i]);
  }
}

QV_VECTOR_CLONES
void ToFloat(const uint8_t* in, float* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = float(in[i]);
}

QV_VECTOR_CLONES
void Finish(const float* acc, uint8_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(uint32_t(acc[i]) >> 16);
}

std::string ShortestDecimal(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

void TQvImageProc::Blur(double radius) {
  TQvOperation op;
  if (!BeginOperation({PixelFormat::Gray8, PixelFormat::Rgb24},
                      std::string(texts::kBlurCaption) + ShortestDecimal(radius), op))
    return;
  TQvBitmap& b = *op.work;
  if (radius > 0 && b.HasPixels()) {
    const TBlurKernel kernel = MakeBlurKernel(radius);
    const int32_t hw = kernel.half_width;
    std::vector<float> k(static_cast<size_t>(hw) + 1);
    for (int32_t t = 0; t <= hw; ++t) k[size_t(t)] = float(kernel.At(t));
    // The kernel is symmetric by construction (w(i) = w(−i)); the paired sums rely on it.
    const int ch = b.PixelFormat() == PixelFormat::Rgb24 ? 3 : 1;
    const int32_t W = b.Width(), H = b.Height();
    const size_t n = size_t(W) * ch;
    std::vector<float> acc(n);
    std::vector<uint8_t> out(n);
    std::vector<const float*> taps(static_cast<size_t>(2 * hw + 1));
    const double total = double(H) + W;

    // Horizontal: each row with hw edge pixels repeated on both sides, so that the taps beyond
    // an edge weigh the edge pixel.
    std::vector<float> padded((size_t(W) + 2 * size_t(hw)) * ch);
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* row = b.RowPointer(y);
      float* centre = padded.data() + size_t(hw) * ch;
      ToFloat(row, centre, n);
      for (int32_t i = 1; i <= hw; ++i)
        for (int c = 0; c < ch; ++c) {
          centre[-ptrdiff_t(i) * ch + c] = centre[c];
          centre[n - ch + size_t(i) * ch + c] = centre[n - ch + c];
        }
      for (int32_t t = -hw; t <= hw; ++t) taps[size_t(t + hw)] = centre + ptrdiff_t(t) * ch;
      ConvolveCentre(taps.data(), k.data(), hw, acc.data(), n);
      Finish(acc.data(), row, n);
      Progress(y * 100.0 / total);
      if (Stopped()) break;
    }

    // Vertical: the rows around y (clamped at the edges) are held as float copies of the
    // horizontal result, since the image rows above y are already rewritten.
    const int32_t slots = 2 * hw + 1;
    std::vector<float> ring(size_t(slots) * n);
    int32_t loaded = -1;
    auto slot_of = [&](int32_t r) { return ring.data() + size_t(r % slots) * n; };
    for (int32_t y = 0; y < H && !Aborting; ++y) {
      const int32_t need = std::min(y + hw, H - 1);
      while (loaded < need) {
        ++loaded;
        ToFloat(b.RowPointer(loaded), slot_of(loaded), n);
      }
      for (int32_t t = -hw; t <= hw; ++t) taps[size_t(t + hw)] = slot_of(std::clamp(y + t, 0, H - 1));
      ConvolveCentre(taps.data(), k.data(), hw, acc.data(), n);
      Finish(acc.data(), out.data(), n);
      std::memcpy(b.RowPointer(y), out.data(), n);
      Progress((H + double(int64_t(y + 1) * W / H)) * 100.0 / total);
      if (Stopped()) break;
    }
  }
  EndOperation(op);
}

}  // namespace qv
