// Local contrast and brightness normalisation of the HSL lightness (Wallis filter).
//
// The filter is defined on an image extended by 15 replicated pixels on every side, whose rows are
// processed in order with every write landing on the clamped output position, so that later
// writes replace earlier ones. Only the last write to an output pixel matters, so each output
// pixel is computed once, from the extended row and column that write it last. The window
// statistics are exact integer sums of (max + min) and its square over column sums slid along the
// rows, which makes the result independent of the summation order.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "proc/effects.h"
#include "proc/image_proc.h"
#include "proc/texts.h"
#include "proc/vector_clones.h"

namespace qv {

namespace {

constexpr int32_t kBorder = 15;

int32_t WindowSide(int32_t pct, int32_t s) {
  const double v = std::trunc(pct / 100.0 * s);
  const double capped = std::min(v, double(std::numeric_limits<int32_t>::max() - 1));
  return std::max(int32_t(capped), 21);
}

struct Hsl {
  double hue, sat;
};

// c / 255 for every byte, the same doubles the division gives.
struct Inverse255 {
  double v[256];
  Inverse255() {
    for (int i = 0; i < 256; ++i) v[i] = i / 255.0;
  }
};
const Inverse255 kByte;

// (max + min) / 510 for every sum 0..510: the HSL lightness.
struct Lightness {
  double v[511];
  Lightness() {
    for (int i = 0; i < 511; ++i) v[i] = i / 510.0;
  }
};
const Lightness kLightness;

inline __attribute__((always_inline)) Hsl HueSat(uint8_t R, uint8_t G, uint8_t B) {
  const double r = kByte.v[R], g = kByte.v[G], b = kByte.v[B];
  const double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
  const double lig = (mx + mn) / 2;
  if (mx == mn) return {0, 0};
  const double d = mx - mn;
  const double sat = lig >= 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  double hue;
  if (mx == r)
    hue = (g - b) / d;
  else if (mx == g)
    hue = (b - r) / d + 2;
  else
    hue = (r - g) / d + 4;
  hue = hue / 6;
  if (hue < 0) hue += 1;
  return {hue, sat};
}

// Every candidate is computed the same way as in a branching form; only the choice is made without
// jumps, since neighbouring pixels pick different cases unpredictably.
inline __attribute__((always_inline)) double HueToChannel(double p, double q, double t) {
  t = t < 0 ? t + 1 : (t > 1 ? t - 1 : t);
  const double rising = p + (q - p) * 6 * t;
  const double falling = p + (q - p) * (2.0 / 3 - t) * 6;
  return 6 * t < 1 ? rising : (2 * t < 1 ? q : (3 * t < 2 ? falling : p));
}

inline __attribute__((always_inline)) uint8_t ToByte(double v) {
  const double r = std::nearbyint(v * 255);
  return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

// Writes blue, green, red of the colour with the given hue and saturation and lightness `lig`.
inline __attribute__((always_inline)) void HslToBgr(Hsl hs, double lig, uint8_t* out) {
  double hue = hs.hue;
  if (hue < 0)
    hue += 1;
  else if (hue > 1)
    hue -= 1;
  const double sat = std::clamp(hs.sat, 0.0, 1.0);
  lig = std::clamp(lig, 0.0, 1.0);
  if (sat == 0) {
    out[0] = out[1] = out[2] = ToByte(lig);
    return;
  }
  const double q = lig <= 0.5 ? lig * (1 + sat) : lig + sat - lig * sat;
  const double p = 2 * lig - q;
  out[2] = ToByte(HueToChannel(p, q, hue + 1.0 / 3));
  out[1] = ToByte(HueToChannel(p, q, hue));
  out[0] = ToByte(HueToChannel(p, q, hue - 1.0 / 3));
}

struct WallisParams {
  double K, Smax, A, Sd, ratio_num, one_minus_wm, wm_md;
};

// The new lightness of each pixel from its window sums; no iteration depends on another, so the
// divisions and roots of neighbouring pixels overlap.
QV_VECTOR_CLONES
void NewLightness(const double* s1, const double* s2, const double* v, double* out, size_t n,
                  const WallisParams& p) {
  for (size_t i = 0; i < n; ++i) {
    const double m = (s1[i] / 510.0) / p.K;
    double s = std::sqrt((s2[i] / 260100.0) / p.K - m * m + 1);
    s = s > p.Smax ? p.Smax : s;
    const double ratio = p.ratio_num / (p.A * s + p.Sd + 0.00001);
    double v2 = (v[i] - m) * ratio + p.one_minus_wm * m + p.wm_md;
    v2 = v2 < 0 ? 0 : v2;
    v2 = v2 > 1 ? 1 : v2;
    out[i] = v2;
  }
}

// Colour pixels [f0, f1) of a row with their new lightness.
QV_VECTOR_CLONES
void RecolourRun(const uint8_t* src, const double* light2, uint8_t* out, int32_t f0, int32_t f1) {
  for (int32_t ox = f0; ox < f1; ++ox) {
    uint8_t* o = out + size_t(ox) * 3;
    const uint8_t* px = src + size_t(ox) * 3;
    const double v2 = light2[ox];
    if (px[0] == px[1] && px[1] == px[2])
      o[0] = o[1] = o[2] = ToByte(v2);  // no saturation: the lightness is the colour
    else
      HslToBgr(HueSat(px[2], px[1], px[0]), v2, o);
  }
}

}  // namespace

TWallisWindow WallisWindowFor(int32_t width, int32_t height, int32_t window_width_pct,
                              int32_t window_height_pct) {
  const int32_t s = std::min(width, height) + 29;
  TWallisWindow w{};
  w.win_w = WindowSide(window_width_pct, s);
  w.win_h = WindowSide(window_height_pct, s);
  w.half_w = (w.win_w + 1) / 2;
  w.half_h = (w.win_h + 1) / 2;
  return w;
}

void TQvImageProc::WallisFilter(int32_t window_width_pct, int32_t window_height_pct,
                                int32_t target_mean_pct, int32_t target_spread, int32_t contrast_gain,
                                int32_t mean_weight_pct, int32_t spread_limit, bool two_tone) {
  TQvOperation op;
  // Defined on colour pixels only; a bilevel image passes through untouched.
  if (!BeginOperation({PixelFormat::Rgb24}, texts::kWallisCaption, op)) return;
  TQvBitmap& b = *op.work;
  if (!b.HasPixels()) {
    EndOperation(op);
    return;
  }
  const int32_t W = b.Width(), H = b.Height();
  const int32_t lastX = W + 29, lastY = H + 29;
  const TWallisWindow win = WallisWindowFor(W, H, window_width_pct, window_height_pct);
  const int64_t K = int64_t(win.win_w) * win.win_h;
  const double Md = target_mean_pct / 100.0;
  const double Sd = double(target_spread) * 3 / 100;
  const double A = contrast_gain;
  const double Wm = mean_weight_pct / 100.0;
  const double Smax = double(spread_limit) * 6 / 100;
  const double ratio_num = A * Sd;

  // Extended rows of (max + min) per pixel, in a ring over the window's rows.
  const size_t ext_w = size_t(lastX) + 1;
  const int32_t ring_rows = win.win_h + 1;
  std::vector<int32_t> ring(size_t(ring_rows) * ext_w);
  std::vector<int32_t> ring_owner(size_t(ring_rows), -1);
  auto q_row = [&](int32_t e) -> const int32_t* {
    int32_t* dst = ring.data() + size_t(e % ring_rows) * ext_w;
    if (ring_owner[size_t(e % ring_rows)] != e) {
      const uint8_t* p = b.RowPointer(std::clamp(e - kBorder, 0, H - 1));
      for (size_t X = 0; X < ext_w; ++X) {
        const uint8_t* px = p + size_t(std::clamp(int32_t(X) - kBorder, 0, W - 1)) * 3;
        dst[X] = std::max(px[0], std::max(px[1], px[2])) + std::min(px[0], std::min(px[1], px[2]));
      }
      ring_owner[size_t(e % ring_rows)] = e;
    }
    return dst;
  };
  std::vector<int64_t> col1(ext_w, 0), col2(ext_w, 0);
  int32_t top = std::numeric_limits<int32_t>::min();  // first row of the column sums
  auto move_window = [&](int32_t new_top) {
    if (top == std::numeric_limits<int32_t>::min() || new_top - top >= win.win_h || new_top < top) {
      std::fill(col1.begin(), col1.end(), 0);
      std::fill(col2.begin(), col2.end(), 0);
      for (int32_t e = new_top; e < new_top + win.win_h; ++e) {
        const int32_t* q = q_row(e);
        for (size_t X = 0; X < ext_w; ++X) {
          col1[X] += q[X];
          col2[X] += int64_t(q[X]) * q[X];
        }
      }
      top = new_top;
      return;
    }
    while (top < new_top) {
      const int32_t* out = q_row(top);
      for (size_t X = 0; X < ext_w; ++X) {
        col1[X] -= out[X];
        col2[X] -= int64_t(out[X]) * out[X];
      }
      const int32_t* in = q_row(top + win.win_h);
      for (size_t X = 0; X < ext_w; ++X) {
        col1[X] += in[X];
        col2[X] += int64_t(in[X]) * in[X];
      }
      ++top;
    }
  };

  // Placed as the image would place it, so that its storage can simply be handed over at the end.
  TQvBitmap result;
  result.FileThreshold = b.FileThreshold;
  result.SetLocation(b.Location());
  result.AllocateBuffer(W, H, PixelFormat::Rgb24);
  const size_t rowbytes = size_t(W) * 3;
  std::vector<uint8_t> src(rowbytes), out(rowbytes);
  const int32_t first_row = win.half_h, last_row = lastY - win.half_h;
  const int32_t first_col = win.half_w, last_col = lastX - win.half_w;
  int32_t reported = 0;  // extended rows whose progress has been reported
  auto report_to = [&](int32_t y) {
    for (; reported <= y && reported <= lastY; ++reported)
      Progress(std::trunc(double(reported) / (H + 30) * 100) + 1);
  };

  const WallisParams params{double(K), Smax, A, Sd, ratio_num, 1 - Wm, Wm * Md};
  std::vector<double> sum1(static_cast<size_t>(W)), sum2(static_cast<size_t>(W)),
      light(static_cast<size_t>(W)), light2(static_cast<size_t>(W));
  for (int32_t oy = 0; oy < H; ++oy) {
    // The extended rows that land on output row oy, and the last of them that is processed.
    const int32_t lo = (H == 1 || oy == 0) ? 0 : oy + kBorder;
    const int32_t hi = (H == 1 || oy == H - 1) ? lastY : oy + kBorder;
    const int32_t y = std::min(hi, last_row);
    std::memcpy(src.data(), b.RowPointer(oy), rowbytes);
    if (y < std::max(lo, first_row)) {
      // No processed row reaches this output row: it keeps the source pixels.
      std::memcpy(result.RowPointer(oy), src.data(), rowbytes);
      continue;
    }
    report_to(y);
    move_window(y - win.half_h);
    const int32_t* qc = q_row(y);
    // Output columns ox = 0 .. W − 2 come from extended columns ox + 15 (the last one from the
    // right margin); the filtered ones form one run [f0, f1).
    const int32_t f0 = std::clamp(first_col - kBorder, 0, W - 1);
    const int32_t f1 = std::clamp(last_col - kBorder + 1, f0, W - 1);
    {
      // Window sums of the run, slid one column at a time.
      int64_t s1 = 0, s2 = 0;
      for (int32_t ox = f0; ox < f1; ++ox) {
        const int32_t left = ox + kBorder - win.half_w;
        if (ox == f0) {
          for (int32_t X = left; X < left + win.win_w; ++X) {
            s1 += col1[size_t(X)];
            s2 += col2[size_t(X)];
          }
        } else {
          s1 += col1[size_t(left + win.win_w - 1)] - col1[size_t(left - 1)];
          s2 += col2[size_t(left + win.win_w - 1)] - col2[size_t(left - 1)];
        }
        sum1[size_t(ox)] = double(s1);
        sum2[size_t(ox)] = double(s2);
        light[size_t(ox)] = kLightness.v[qc[ox + kBorder]];
      }
      if (f1 > f0)
        NewLightness(sum1.data() + f0, sum2.data() + f0, light.data() + f0, light2.data() + f0, size_t(f1 - f0), params);
    }
    for (int32_t ox = 0; ox < W; ++ox) {
      if (ox == f0 && f1 > f0) {
        if (two_tone) {
          for (; ox < f1; ++ox) std::memset(out.data() + size_t(ox) * 3, light2[size_t(ox)] > 0.5 ? 255 : 0, 3);
        } else {
          RecolourRun(src.data(), light2.data(), out.data(), f0, f1);
          ox = f1;
        }
        if (ox >= W) break;
      }
      uint8_t* o = out.data() + size_t(ox) * 3;
      if (two_tone)
        o[0] = o[1] = o[2] = 255;
      else
        std::memcpy(o, src.data() + size_t(ox) * 3, 3);
    }
    std::memcpy(result.RowPointer(oy), out.data(), rowbytes);
  }
  report_to(lastY);
  result.MoveStorageTo(b);
  EndOperation(op);
}

}  // namespace qv
