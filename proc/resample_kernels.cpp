// The two-pass kernel method: integer contributor weights fixed before the passes, a horizontal
// pass into a work raster, then a vertical pass into the destination.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "image/work_bitmap.h"
#include "proc/resample_methods.h"

namespace qv::resample_detail {

namespace {

// Returns 1 at zero so the kernel does not divide zero by zero; otherwise sin(πu)/(πu).
double Sinc(double u) {
  if (u == 0) return 1;
  const double pu = std::numbers::pi * u;
  return std::sin(pu) / pu;
}

// Contributor lists for every destination position in one flat array: `start` has dst_len + 1
// entries, so the last one closes the final position's range; weights are fixed point with 256 as
// one.
struct Contributors {
  // Entries of destination position i are entries[start[i] .. start[i + 1]).
  std::vector<int32_t> start;
  std::vector<int32_t> index;
  std::vector<int32_t> weight;
};

// The scale lines up the first and last pixels of both sides, except when either side has one
// pixel. For example, src_len 5 and dst_len 9 give scale 8/4 = 2, so destination 4 centres on
// source 2. Weights that round to zero are dropped, so a position can end up with fewer entries,
// or none.
Contributors BuildContributors(int32_t src_len, int32_t dst_len, TResampleFilter filter) {
  const double scale = (src_len == 1 || dst_len == 1) ? double(dst_len) / src_len
                                                      : double(dst_len - 1) / (src_len - 1);
  const double support = KernelSupport(filter);
  Contributors c;
  c.start.reserve(size_t(dst_len) + 1);
  for (int32_t i = 0; i < dst_len; ++i) {
    c.start.push_back(int32_t(c.index.size()));
    const double centre = i / scale;
    // When reducing, the window widens by 1/scale and each weight is divided by fscale, so the
    // weights still sum to about 256. For example, src_len 9 and dst_len 5 give scale 0.5, so
    // Lanczos3 reaches 6 source pixels each way.
    const double hw = scale >= 1 ? support : support / scale;
    const double fscale = 1 / scale;
    const int64_t lo = int64_t(std::floor(centre - hw)), hi = int64_t(std::ceil(centre + hw));
    for (int64_t j = lo; j <= hi; ++j) {
      const double w = scale >= 1 ? KernelValue(filter, centre - j) * 256
                                  : KernelValue(filter, (centre - j) / fscale) * 256 / fscale;
      const int32_t weight = int32_t(std::nearbyint(w));
      if (weight == 0) continue;
      // Indices past either edge mirror back inside: with src_len 4, j = −1 gives 1 and j = 5
      // gives 2. When the source is narrower than the window, the mirror can still fall outside,
      // so the clamp is applied.
      int64_t idx = j < 0 ? -j : j >= src_len ? 2 * int64_t(src_len) - 1 - j : j;
      idx = std::clamp<int64_t>(idx, 0, src_len - 1);  // mirroring can still miss a tiny source
      c.index.push_back(int32_t(idx));
      c.weight.push_back(weight);
    }
  }
  c.start.push_back(int32_t(c.index.size()));
  return c;
}

// Dividing by the actual weight sum corrects for rounding in the weights. With a zero sum it falls
// back to the nominal 256 scale (a shift by 8), and both paths keep the result within 0..255.
inline uint8_t Finish(int32_t sum, int32_t weight_sum) {
  if (weight_sum == 0) return uint8_t(std::min<uint32_t>(uint32_t(sum) >> 8, 255));
  return uint8_t(std::clamp(sum / weight_sum, 0, 255));
}

// One source row as 8-bit samples: Mono1 bits become 0 or 255.
void LoadRow(TQvBitmap& src, int32_t y, bool mono, std::vector<uint8_t>& out) {
  const uint8_t* row = src.RowPointer(y);
  if (!mono) {
    std::memcpy(out.data(), row, out.size());
    return;
  }
  // Mono1 packs eight pixels per byte, with the most significant bit first, and a set bit becomes
  // white.
  for (size_t x = 0; x < out.size(); ++x) out[x] = (row[x >> 3] & (0x80u >> (x & 7))) ? 255 : 0;
}

}  // namespace

// Half-width of the region where KernelValue can be non-zero; any filter not listed uses 1.
double KernelSupport(TResampleFilter filter) {
  switch (filter) {
    case rfBell: return 1.5;
    case rfBSpline: return 2.0;
    case rfLanczos3: return 3.0;
    case rfMitchell: return 2.0;
    default: return 1.0;
  }
}

double KernelValue(TResampleFilter filter, double x) {
  const double t = std::fabs(x);
  switch (filter) {
    case rfTriangle:
    case rfLinear:
      return t < 1 ? 1 - t : 0;
    case rfHermite:
      return t < 1 ? 2 * t * t * t - 3 * t * t + 1 : 0;
    case rfBell:
      if (t < 0.5) return 0.75 - t * t;
      if (t < 1.5) return 0.5 * (t - 1.5) * (t - 1.5);
      return 0;
    case rfBSpline:
      if (t < 1) return t * t * t / 2 - t * t + 2.0 / 3;
      if (t < 2) return (2 - t) * (2 - t) * (2 - t) / 6;
      return 0;
    case rfLanczos3:
      return t < 3 ? Sinc(t) * Sinc(t / 3) : 0;
    case rfMitchell:
      if (t < 1) return (7 * t * t * t - 12 * t * t + 16.0 / 3) / 6;
      if (t < 2) return (-(7.0 / 3) * t * t * t + 12 * t * t - 20 * t + 32.0 / 3) / 6;
      return 0;
    case rfNearest:
      // The interval is half open, so a position exactly midway between two sources takes only one
      // of them.
      return (x > -0.5 && x <= 0.5) ? 1 : 0;
    default:
      return 0;
  }
}

// Both passes use the same contributor builder. The horizontal pass writes every source row into a
// w × H work raster, then the vertical pass combines work rows into the destination. If stop
// answers during the first pass, the second pass is skipped and dst is left unwritten.
void GenericResample(TQvBitmap& src, TQvBitmap& dst, TResampleFilter filter,
                     const TQvProgressEvent& progress, void* sender, const TQvStopCheck& stop) {
  const int32_t W = src.Width(), H = src.Height(), w = dst.Width(), h = dst.Height();
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return;
  const bool mono = src.PixelFormat() == PixelFormat::Mono1;
  // Rgb24 carries three samples per pixel; Mono1 and every other format are handled as one byte
  // per pixel.
  const int ch = src.PixelFormat() == PixelFormat::Rgb24 ? 3 : 1;
  // A Mono1 source is resampled as one grey channel and written as three equal bytes.
  const int out_ch = mono ? 3 : ch;
  const uint8_t saved_src = src.RowAccess, saved_dst = dst.RowAccess;
  src.RowAccess = kAccessRead;
  dst.RowAccess = kAccessWrite;
  std::vector<uint8_t> row(size_t(W) * ch);

  if (W < 2 && H < 2) {
    // A single pixel has no neighbours to weigh: every destination pixel takes it.
    LoadRow(src, 0, mono, row);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* d = dst.RowPointer(y);
      for (int32_t x = 0; x < w; ++x)
        for (int c = 0; c < out_ch; ++c) d[x * out_ch + c] = row[size_t(c % ch)];
    }
    src.RowAccess = saved_src;
    dst.RowAccess = saved_dst;
    return;
  }

  const Contributors hc = BuildContributors(W, w, filter);
  TQvWorkBitmap work(w, 8 * ch, H);
  // The progress scale counts H rows for the first pass and w units for the second. It finishes at
  // (H + w)/(H + w + 0.5), just under 100.
  const double denom = H + w + 0.5;
  bool stopped = false;
  for (int32_t r = 0; r < H && !stopped; ++r) {
    LoadRow(src, r, mono, row);
    uint8_t* o = work.Row(r);
    for (int32_t i = 0; i < w; ++i) {
      int32_t sums[3] = {0, 0, 0}, wsum = 0;
      for (int32_t e = hc.start[size_t(i)]; e < hc.start[size_t(i) + 1]; ++e) {
        const int32_t wt = hc.weight[size_t(e)];
        const uint8_t* p = row.data() + size_t(hc.index[size_t(e)]) * ch;
        for (int c = 0; c < ch; ++c) sums[c] += wt * p[c];
        wsum += wt;
      }
      for (int c = 0; c < ch; ++c) o[i * ch + c] = Finish(sums[c], wsum);
    }
    ReportProgress(progress, sender, (r + 1) * 100.0 / denom);
    stopped = stop.Stop();
  }

  const Contributors vc = BuildContributors(H, h, filter);
  const size_t n = size_t(w) * ch;
  std::vector<int32_t> sums(n);
  for (int32_t i = 0; i < h && !stopped; ++i) {
    std::fill(sums.begin(), sums.end(), 0);
    int32_t wsum = 0;
    for (int32_t e = vc.start[size_t(i)]; e < vc.start[size_t(i) + 1]; ++e) {
      const int32_t wt = vc.weight[size_t(e)];
      const uint8_t* p = work.Row(vc.index[size_t(e)]);
      for (size_t k = 0; k < n; ++k) sums[k] += wt * p[k];
      wsum += wt;
    }
    uint8_t* d = dst.RowPointer(i);
    if (mono) {
      for (int32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = Finish(sums[size_t(x)], wsum);
    } else {
      for (size_t k = 0; k < n; ++k) d[k] = Finish(sums[k], wsum);
    }
    // The product (i + 1) × w is taken in 64 bits, so large sizes cannot overflow int32 before the
    // division by h.
    ReportProgress(progress, sender, (H + double(int64_t(i + 1) * w / h)) * 100.0 / denom);
    stopped = stop.Stop();
  }
  src.RowAccess = saved_src;
  dst.RowAccess = saved_dst;
}

}  // namespace qv::resample_detail
