// Local contrast and brightness normalisation of the HSL lightness (Wallis filter).
//
// The filter is defined on an image extended by 15 replicated pixels on every side, whose rows are
// processed in order with every write landing on the clamped output position, so that later
// writes replace earlier ones. Only the last write to an output pixel matters, so each output
// pixel is computed once, from the extended row and column that write it last. The window
// statistics are exact integer sums of (max + min) and its square, as differences of running sums
// of column sums, which makes the result independent of the summation order.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "image/bitmap.h"
#include "proc/effects.h"
#include "proc/image_proc.h"
#include "proc/texts.h"
#include "proc/wallis_kernels.h"

namespace qv {

namespace {

constexpr int32_t kBorder = 15;

int32_t WindowSide(int32_t pct, int32_t s) {
  const double v = std::trunc(pct / 100.0 * s);
  const double capped = std::min(v, double(std::numeric_limits<int32_t>::max() - 1));
  return std::max(int32_t(capped), 21);
}

// (max + min) / 510 for every sum 0..510: the HSL lightness.
struct Lightness {
  double v[511];
  Lightness() {
    for (int i = 0; i < 511; ++i) v[i] = i / 510.0;
  }
};
const Lightness kLightness;

// Pixels handed to the pixel work at a time: their inputs stay in the first-level cache.
constexpr int32_t kBlock = 256;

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
  const int32_t first_row = win.half_h, last_row = lastY - win.half_h;
  const int32_t first_col = win.half_w, last_col = lastX - win.half_w;
  int32_t reported = 0;  // extended rows whose progress has been reported
  auto report_to = [&](int32_t y) {
    for (; reported <= y && reported <= lastY; ++reported)
      Progress(std::trunc(double(reported) / (H + 30) * 100) + 1);
  };
  // The image becomes the filtered buffer, a new buffer: no alpha plane, and a new buffer's flags.
  auto finish = [&] {
    if (Aborting) return EndOperation(op);  // a part-filtered buffer keeps its planes and flags
    report_to(lastY);
    b.DropAlphaPlane();
    b.AllWhite = false;
    b.MonoConversion = 1;
    EndOperation(op);
  };
  if (first_row > last_row) {
    finish();  // a window taller than the extended image: no row is processed
    return;
  }

  // Extended rows of (max + min) per pixel, in a ring over the window's rows.
  const size_t ext_w = size_t(lastX) + 1;
  const int32_t ring_rows = win.win_h + 1;
  std::vector<int32_t> ring(size_t(ring_rows) * ext_w);
  std::vector<int32_t> ring_owner(size_t(ring_rows), -1);
  auto q_row = [&](int32_t e) -> const int32_t* {
    int32_t* dst = ring.data() + size_t(e % ring_rows) * ext_w;
    if (ring_owner[size_t(e % ring_rows)] != e) {
      // Only read: a file-located row need not be written back when the next one is fetched.
      const RowAccessScope reading(b, kAccessRead);
      const uint8_t* p = b.RowPointer(std::clamp(e - kBorder, 0, H - 1));
      wallis_detail::MaxPlusMin(p, W, dst + kBorder);
      std::fill(dst, dst + kBorder, dst[kBorder]);
      std::fill(dst + kBorder + W, dst + ext_w, dst[kBorder + W - 1]);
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
    for (; top < new_top; ++top) {
      const int32_t* out = q_row(top);
      const int32_t* in = q_row(top + win.win_h);
      wallis_detail::SlideColumns(in, out, col1.data(), col2.data(), ext_w);
    }
  };

  // The result is written over the source rows. That is safe because the rows are visited top
  // down and a source row is only read before it is overwritten: the first processed row loads
  // the whole window (every row above it was skipped and so is unchanged), and from then on the
  // processed rows follow one another with the window moving down by at most 16 extended rows,
  // fewer than the 21 or more it holds. The ring then keeps every row of the window, and the
  // newly read extended rows lie at least half a window (10 rows) below the output row, so their
  // source rows, clamped to the image, are the output row or rows below it.
  const wallis_detail::Params params{double(K), Smax, A, Sd, ratio_num, 1 - Wm, Wm * Md};
  std::vector<double> sum1(kBlock), sum2(kBlock), light(kBlock);
  std::vector<uint64_t> pre1(ext_w + 1), pre2(ext_w + 1);
  for (int32_t oy = 0; oy < H; ++oy) {
    // The extended rows that land on output row oy, and the last of them that is processed.
    const int32_t lo = (H == 1 || oy == 0) ? 0 : oy + kBorder;
    const int32_t hi = (H == 1 || oy == H - 1) ? lastY : oy + kBorder;
    const int32_t y = std::min(hi, last_row);
    // No processed row reaches this output row: it keeps the source pixels.
    if (y < std::max(lo, first_row)) continue;
    report_to(y);
    if (Stopped()) break;
    move_window(y - win.half_h);
    const int32_t* qc = q_row(y);  // in the ring: reads no image row
    uint8_t* row = b.RowPointer(oy);
    // Output columns ox = 0 .. W − 2 come from extended columns ox + 15 (the last one from the
    // right margin); the filtered ones form one run [f0, f1). The others keep the source pixel, or
    // turn white in two-tone.
    const int32_t f0 = std::clamp(first_col - kBorder, 0, W - 1);
    const int32_t f1 = std::clamp(last_col - kBorder + 1, f0, W - 1);
    if (f1 > f0) wallis_detail::PrefixSums(col1.data(), col2.data(), pre1.data(), pre2.data(), ext_w);
    for (int32_t start = f0; start < f1; start += kBlock) {
      const int32_t n = std::min(kBlock, f1 - start);
      // The window of output column ox starts at extended column ox + 15 − half_w.
      wallis_detail::WindowSums(pre1.data(), pre2.data(), size_t(start + kBorder - win.half_w), size_t(win.win_w),
                                sum1.data(), sum2.data(), size_t(n));
      for (int32_t i = 0; i < n; ++i) light[size_t(i)] = kLightness.v[qc[start + i + kBorder]];
      uint8_t* px = row + size_t(start) * 3;
      wallis_detail::ProcessRun({sum1.data(), sum2.data(), light.data(), px, size_t(n)}, params, two_tone, px);
    }
    if (two_tone) {
      std::memset(row, 255, size_t(f0) * 3);
      std::memset(row + size_t(f1) * 3, 255, size_t(W - f1) * 3);
    }
  }
  finish();
}

}  // namespace qv
