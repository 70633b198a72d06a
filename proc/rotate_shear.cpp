#include "proc/rotate_shear.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace qv {

namespace {

// Extra pixels on each intermediate canvas beyond the sheared extent: room for the rounding of
// whole-pixel shifts and for the blended fringe, so only the final canvas ever cuts anything.
constexpr int64_t kMargin = 4;

// Blend weights are twelve-bit fixed point: 4096 is the whole pixel.
constexpr int kWeightOne = 4096;

struct ShearPlan {
  double a = 0, b = 0;          // tan(θ/2) for both horizontal shears, −sin θ for the vertical one
  int64_t w1 = 0, h1 = 0;       // after the first horizontal shear
  int64_t w2 = 0, h2 = 0;       // after the vertical shear
  int64_t w3 = 0, h3 = 0;       // the final canvas
};

// The smallest integer not below `extent` with the parity of `like`; −1 when it is out of reach.
// A hair of tolerance keeps an exact extent that the trigonometry missed by one ulp from growing.
int64_t CeilWithParity(double extent, int64_t like) {
  const double e = std::ceil(extent - 1e-6);
  if (!(e < 4e18)) return -1;
  int64_t n = std::max<int64_t>(int64_t(e), 1);
  if ((n - like) & 1) ++n;
  return n;
}

ShearPlan Plan(int64_t w, int64_t h, double degrees) {
  const double theta = degrees * std::numbers::pi / 180;
  ShearPlan p;
  p.a = std::tan(theta / 2);
  p.b = -std::sin(theta);
  const double c = std::fabs(std::cos(theta)), s = std::fabs(std::sin(theta));
  p.w3 = CeilWithParity(double(w) * c + double(h) * s, w);
  p.h3 = CeilWithParity(double(w) * s + double(h) * c, h);
  const int64_t sheared = CeilWithParity(double(w) + std::fabs(p.a) * double(h), w);
  p.w1 = sheared < 0 ? -1 : sheared + 2 * kMargin;
  p.h1 = h;
  p.w2 = p.w1;
  p.h2 = p.h3 < 0 ? -1 : p.h3 + 2 * kMargin;
  return p;
}

// w × h × bpp within max_bytes, computed without overflow.
bool FitsBytes(int64_t w, int64_t h, int bpp, int64_t max_bytes) {
  if (w <= 0 || h <= 0 || bpp <= 0) return false;
  return w <= max_bytes / bpp / h;
}

class RowTicker {
 public:
  RowTicker(const ShearProgress& progress, int64_t total) : progress_(progress), total_(total) {}
  void Tick() {
    ++done_;
    if (progress_) progress_(done_, total_);
  }

 private:
  const ShearProgress& progress_;
  int64_t total_;
  int64_t done_ = 0;
};

// Position of the shift within a pixel as a blend weight for the left (or upper) neighbour.
struct Split {
  int64_t whole;  // floor of the shift
  int weight;     // 0..4096 for the pixel one before
};

Split SplitShift(double t) {
  const double whole = std::floor(t);
  return Split{int64_t(whole), int(std::nearbyint((t - whole) * kWeightOne))};
}

inline void BlendPixel(uint8_t* out, const uint8_t* before, const uint8_t* at, int weight, int bpp) {
  for (int i = 0; i < bpp; ++i)
    out[i] = uint8_t((before[i] * weight + at[i] * (kWeightOne - weight) + kWeightOne / 2) >> 12);
}

void FillPixels(uint8_t* out, int64_t count, const uint8_t* pixel, int bpp) {
  for (int64_t i = 0; i < count; ++i) std::memcpy(out + i * bpp, pixel, size_t(bpp));
}

// out(x, y) = in(x − dx − k·v, y − dy), v the input row's distance from the input's centre row; the
// canvases share their centre (their sizes differ by even numbers).
void ShearRows(const PixelPlane& in, PixelPlane& out, double k, bool blend, const uint8_t* bg,
               RowTicker& ticker) {
  const int bpp = in.bpp;
  const int64_t dx = (int64_t(out.width) - in.width) / 2;
  const int64_t dy = (int64_t(out.height) - in.height) / 2;
  const double cy = (in.height - 1) / 2.0;
  for (int32_t y = 0; y < out.height; ++y) {
    uint8_t* o = out.Row(y);
    const int64_t yi = y - dy;
    if (yi < 0 || yi >= in.height) {
      FillPixels(o, out.width, bg, bpp);
      ticker.Tick();
      continue;
    }
    const uint8_t* r = in.Row(int32_t(yi));
    const double t = k * (double(yi) - cy);
    if (!blend) {
      // Output x shows input x − shift: one copy of the row between two runs of background.
      const int64_t shift = dx + int64_t(std::nearbyint(t));
      const int64_t x0 = std::clamp<int64_t>(shift, 0, out.width);
      const int64_t x1 = std::clamp<int64_t>(shift + in.width, x0, out.width);
      FillPixels(o, x0, bg, bpp);
      if (x1 > x0) std::memcpy(o + x0 * bpp, r + (x0 - shift) * bpp, size_t(x1 - x0) * size_t(bpp));
      FillPixels(o + x1 * bpp, out.width - x1, bg, bpp);
    } else {
      const Split sp = SplitShift(t);
      auto at = [&](int64_t i) { return i >= 0 && i < in.width ? r + i * bpp : bg; };
      for (int64_t x = 0; x < out.width; ++x) {
        const int64_t i = x - dx - sp.whole;
        BlendPixel(o + x * bpp, at(i - 1), at(i), sp.weight, bpp);
      }
    }
    ticker.Tick();
  }
}

// out(x, y) = in(x − dx, y − dy − k·u), u the input column's distance from the input's centre column.
void ShearColumns(const PixelPlane& in, PixelPlane& out, double k, bool blend, const uint8_t* bg,
                  RowTicker& ticker) {
  const int bpp = in.bpp;
  const int64_t dx = (int64_t(out.width) - in.width) / 2;
  const int64_t dy = (int64_t(out.height) - in.height) / 2;
  const double cx = (in.width - 1) / 2.0;
  // Per output column: the input column (−1 when none), the whole shift and the blend weight.
  std::vector<int64_t> column(size_t(out.width)), shift(size_t(out.width));
  std::vector<int> weight(size_t(out.width), 0);
  for (int64_t x = 0; x < out.width; ++x) {
    const int64_t xi = x - dx;
    column[size_t(x)] = xi >= 0 && xi < in.width ? xi : -1;
    const double t = k * (double(xi) - cx);
    if (blend) {
      const Split sp = SplitShift(t);
      shift[size_t(x)] = dy + sp.whole;
      weight[size_t(x)] = sp.weight;
    } else {
      shift[size_t(x)] = dy + int64_t(std::nearbyint(t));
    }
  }
  auto at = [&](int64_t xi, int64_t yi) {
    return yi >= 0 && yi < in.height ? in.Row(int32_t(yi)) + xi * bpp : bg;
  };
  for (int32_t y = 0; y < out.height; ++y) {
    uint8_t* o = out.Row(y);
    for (int64_t x = 0; x < out.width; ++x) {
      uint8_t* px = o + x * bpp;
      const int64_t xi = column[size_t(x)];
      if (xi < 0) {
        std::memcpy(px, bg, size_t(bpp));
        continue;
      }
      const int64_t yi = y - shift[size_t(x)];
      if (blend)
        BlendPixel(px, at(xi, yi - 1), at(xi, yi), weight[size_t(x)], bpp);
      else
        std::memcpy(px, at(xi, yi), size_t(bpp));
    }
    ticker.Tick();
  }
}

}  // namespace

std::optional<TurnCanvas> TurnedCanvasSize(int64_t width, int64_t height, double degrees, int bpp,
                                           int64_t max_bytes) {
  if (width <= 0 || height <= 0 || !std::isfinite(degrees)) return std::nullopt;
  const ShearPlan p = Plan(width, height, degrees);
  constexpr int64_t kMaxSide = std::numeric_limits<int32_t>::max();
  for (int64_t side : {p.w1, p.h1, p.w2, p.h2, p.w3, p.h3})
    if (side <= 0 || side > kMaxSide) return std::nullopt;
  if (!FitsBytes(p.w1, p.h1, bpp, max_bytes) || !FitsBytes(p.w2, p.h2, bpp, max_bytes) ||
      !FitsBytes(p.w3, p.h3, bpp, max_bytes))
    return std::nullopt;
  return TurnCanvas{int32_t(p.w3), int32_t(p.h3)};
}

PixelPlane ShearTurn(const PixelPlane& src, double degrees, TurnCanvas canvas, const uint8_t* background,
                     bool blend, const ShearProgress& progress) {
  const ShearPlan p = Plan(src.width, src.height, degrees);
  blend = blend && src.bpp == 3;
  RowTicker ticker(progress, p.h1 + p.h2 + canvas.height);
  PixelPlane first(int32_t(p.w1), int32_t(p.h1), src.bpp);
  ShearRows(src, first, p.a, blend, background, ticker);
  PixelPlane second(int32_t(p.w2), int32_t(p.h2), src.bpp);
  ShearColumns(first, second, p.b, blend, background, ticker);
  first = PixelPlane();
  PixelPlane out(canvas.width, canvas.height, src.bpp);
  ShearRows(second, out, p.a, blend, background, ticker);
  return out;
}

}  // namespace qv
