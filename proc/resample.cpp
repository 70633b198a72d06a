/*
 * Resizes image buffers. ResampleTargetSize turns the requested sides into a size, and
 * ResampleBuffer picks a method by filter and pixel format: nearest neighbour, a two-pass fast
 * linear, an area method, a generic filter, or a bit-aware path for Mono1. With a filter, formats
 * other than Rgb24 and Mono1 are first copied to Rgb24, so the destination then becomes Rgb24. A
 * separate alpha plane is resampled after the colour pixels, into the destination's own alpha
 * plane. The colour methods check a shared TQvStopCheck after each row, and an abandoned run
 * leaves the rows done so far and returns false.
 */
#include "proc/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "image/work_bitmap.h"
#include "proc/resample_methods.h"

namespace qv {

namespace {

// Callers have already raised each side to at least 1, so only the upper bound is checked; a side
// past the int32 range throws EQvImageTooLarge rather than wrapping.
int32_t CheckedSide(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) throw EQvImageTooLarge("resample target too large");
  return static_cast<int32_t>(v);
}

// Pixels that are fully transparent get a neutral grey, so that filters do not drag whatever
// colour they hid into the visible neighbours.
void GreyOutTransparent(TQvBitmap& src) {
  // Each alpha row is copied out before the colour row is touched, and rows with no fully
  // transparent pixel are skipped whole.
  TQvBitmap& alpha = src.AlphaPlane();
  const int32_t w = src.Width(), h = src.Height();
  std::vector<uint8_t> a(size_t(alpha.RowLen()));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* ar = alpha.RowPointer(y);
    std::memcpy(a.data(), ar, a.size());
    if (std::find(a.begin(), a.begin() + w, uint8_t(0)) == a.begin() + w) continue;
    uint8_t* row = src.RowPointer(y);
    for (int32_t x = 0; x < w; ++x)
      if (a[size_t(x)] == 0) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 128;
  }
}

// The alpha plane is always resampled without progress reports. It is reallocated as Gray8 when
// its size differs from the destination's.
void ResampleAlpha(TQvBitmap& src, TQvBitmap& dest, TResampleFilter filter, const TQvStopCheck& stop) {
  TQvBitmap& sa = src.AlphaPlane();
  TQvBitmap& da = dest.AlphaPlane();
  if (da.Width() != dest.Width() || da.Height() != dest.Height())
    da.AllocateBuffer(dest.Width(), dest.Height(), PixelFormat::Gray8);
  // Filters outside rfNone and the rfTriangle..rfLinear range all fall back to FastLinear for
  // alpha.
  if (filter == rfNone)
    resample_detail::NearestStretch(sa, da, {}, nullptr, stop);
  else if (filter >= rfTriangle && filter <= rfLinear)
    resample_detail::GenericResample(sa, da, filter, {}, nullptr, stop);
  else
    resample_detail::FastLinear(sa, da, {}, nullptr, stop);
  // The flag is carried over instead of being recomputed from the resampled values.
  da.AllWhite = sa.AllWhite;
}

}  // namespace

// -1 derives a side from the other side's ratio, 0 keeps the source side, and any other value is
// taken by magnitude. Width is settled first, so for an 800×600 source, (200, -1) gives h =
// 600·200/800 = 150, and (-1, 300) gives w = 800·300/600 = 400.
TResampleSize ResampleTargetSize(int32_t width, int32_t height, int32_t new_width, int32_t new_height) {
  int64_t w, h;
  if (new_width == -1)
    w = int64_t(width) * new_height / height;
  else if (new_width == 0)
    w = width;
  else
    w = std::llabs(int64_t(new_width));
  if (w < 1) w = 1;
  if (new_height == -1)
    h = int64_t(height) * w / width;
  else if (new_height == 0)
    h = height;
  else
    h = std::llabs(int64_t(new_height));
  if (h < 1) h = 1;
  return {CheckedSide(w), CheckedSide(h)};
}

// True when there is nothing to do or the run finished. False once the stop check says the run was
// abandoned.
bool ResampleBuffer(TQvBitmap& source, TQvBitmap& dest, TResampleFilter filter,
                    const TQvProgressEvent& progress, void* sender, const TQvStopCheck& stop) {
  if (!source.HasPixels() || !dest.HasPixels()) return true;
  if (stop.Stop()) return false;
  const PixelFormat fmt = source.PixelFormat();
  const bool has_alpha = source.HasAlphaPlane() && !source.IsAlphaPlane;

  // The recursion happens only once, because the copy is Rgb24. Its alpha plane comes along
  // through Assign and is handled by the inner call.
  if (filter != rfNone && fmt != PixelFormat::Rgb24 && fmt != PixelFormat::Mono1) {
    // The filters compute on colour; other formats go through an Rgb24 copy (alpha included).
    TQvBitmap rgb;
    rgb.Assign(&source);
    rgb.ConvertPixelFormat(PixelFormat::Rgb24);
    dest.AllocateBuffer(dest.Width(), dest.Height(), PixelFormat::Rgb24);
    return ResampleBuffer(rgb, dest, filter, progress, sender, stop);
  }

  // This writes grey into the source's own colour bytes under fully transparent pixels.
  if (has_alpha && fmt == PixelFormat::Rgb24) GreyOutTransparent(source);

  if (filter == rfNone) {
    resample_detail::NearestStretch(source, dest, progress, sender, stop);
  } else if (fmt == PixelFormat::Mono1) {
    // Mono1 with a fast filter at an unchanged size keeps the destination's format, because
    // MonoFast then copies the source as it is. Every other Mono1 case writes grey Rgb24.
    const bool fast = filter == rfFastLinear || filter == rfBilinear || filter == rfBicubic;
    const bool same = dest.Width() == source.Width() && dest.Height() == source.Height();
    if (!(fast && same)) dest.AllocateBuffer(dest.Width(), dest.Height(), PixelFormat::Rgb24);
    if (fast)
      resample_detail::MonoFast(source, dest);
    else
      resample_detail::GenericResample(source, dest, filter, progress, sender, stop);
  } else if (filter == rfFastLinear) {
    resample_detail::FastLinear(source, dest, progress, sender, stop);
  } else if (filter == rfBicubic || filter == rfBilinear) {
    resample_detail::AreaResample(source, dest, filter == rfBicubic, progress, sender, stop);
  } else if (filter >= rfTriangle && filter <= rfLinear) {
    resample_detail::GenericResample(source, dest, filter, progress, sender, stop);
  }
  // Checked again, because the methods return early without reporting whether they stopped.
  if (stop.Stop()) return false;

  if (has_alpha) ResampleAlpha(source, dest, filter, stop);
  return !stop.Stop();
}

namespace resample_detail {

void NearestStretch(TQvBitmap& src, TQvBitmap& dst, const TQvProgressEvent& progress, void* sender,
                    const TQvStopCheck& stop) {
  // Each destination pixel takes source column floor(x·W/w), clamped to W−1. With W = 3 and w = 2,
  // fx = 1.5, so the columns are 0 and 1.
  const int32_t W = src.Width(), H = src.Height(), w = dst.Width(), h = dst.Height();
  if (!src.HasPixels() || !dst.HasPixels()) return;
  RowAccessScope read(src, kAccessRead), write(dst, kAccessWrite);
  const double fx = double(W) / w, fy = double(H) / h;
  std::vector<int32_t> cols(static_cast<size_t>(w));
  for (int32_t x = 0; x < w; ++x) cols[size_t(x)] = std::min(int32_t(x * fx), W - 1);
  const int bits = src.BitCount();
  const size_t bpp = size_t(bits / 8);
  std::vector<uint8_t> srow(size_t(src.RowLen()));
  int32_t loaded = -1;
  if (src.PixelFormat() == PixelFormat::Palette8 && src.Palette() && dst.Palette()) {
    std::copy(src.Palette(), src.Palette() + 256, dst.Palette());
    dst.SetPaletteCount(src.PaletteCount());
  }
  for (int32_t y = 0; y < h; ++y) {
    const int32_t r = std::min(int32_t(y * fy), H - 1);
    // When enlarging vertically, consecutive destination rows map to the same source row, so the
    // copy is reused.
    if (r != loaded) {
      std::memcpy(srow.data(), src.RowPointer(r), srow.size());
      loaded = r;
    }
    uint8_t* d = dst.RowPointer(y);
    if (bits == 1) {
      // The row is cleared first because set bits are only ORed in.
      std::memset(d, 0, size_t(dst.RowLen()));
      for (int32_t x = 0; x < w; ++x) {
        const int32_t c = cols[size_t(x)];
        if (srow[size_t(c >> 3)] & (0x80u >> (c & 7))) d[x >> 3] |= uint8_t(0x80u >> (x & 7));
      }
    } else if (bpp == 3) {
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* s = srow.data() + size_t(cols[size_t(x)]) * 3;
        d[3 * x] = s[0];
        d[3 * x + 1] = s[1];
        d[3 * x + 2] = s[2];
      }
    } else if (bpp == 1) {
      for (int32_t x = 0; x < w; ++x) d[x] = srow[size_t(cols[size_t(x)])];
    } else {
      for (int32_t x = 0; x < w; ++x)
        std::memcpy(d + size_t(x) * bpp, srow.data() + size_t(cols[size_t(x)]) * bpp, bpp);
    }
    // Dividing by h + 0.5 keeps the last row's report just under 100.
    ReportProgress(progress, sender, y * 100.0 / (h + 0.5));
    if (stop.Stop()) return;
  }
}

// Works in two passes: the horizontal pass writes H rows of width w into a work buffer, and the
// vertical pass turns them into h rows. Fractions are fixed-point over 2^17 = 131072.
void FastLinear(TQvBitmap& src, TQvBitmap& dst, const TQvProgressEvent& progress, void* sender,
                const TQvStopCheck& stop) {
  const int32_t W = src.Width(), H = src.Height(), w = dst.Width(), h = dst.Height();
  // Callers pass Rgb24 colour or Gray8 alpha here, so one channel stands for every format other
  // than Rgb24.
  const int ch = src.PixelFormat() == PixelFormat::Rgb24 ? 3 : 1;
  const double sx = double(w) / W, sy = double(h) / H;
  // At an unchanged size, the source is copied whole, with no progress reports.
  if (sx == 1 && sy == 1) {
    dst.Assign(&src);
    return;
  }
  RowAccessScope read(src, kAccessRead), write(dst, kAccessWrite);
  std::vector<int32_t> left(static_cast<size_t>(w)), frac(static_cast<size_t>(w)), right(static_cast<size_t>(w));
  for (int32_t i = 0; i < w; ++i) {
    const double p = i / sx;
    left[size_t(i)] = int32_t(p);
    frac[size_t(i)] = int32_t((p - left[size_t(i)]) * 131072);
    right[size_t(i)] = std::min(int32_t(std::min(i + 1, w - 1) / sx + 1e-10), W - 1);
  }
  TQvWorkBitmap work(w, 8 * ch, H);
  for (int32_t r = 0; r < H; ++r) {
    const uint8_t* s = src.RowPointer(r);
    uint8_t* o = work.Row(r);
    for (int32_t i = 0; i < w; ++i) {
      const int32_t l = left[size_t(i)];
      // Enlarging interpolates between neighbours. With W = 2 and w = 4 (sx = 2), i = 1 gives p =
      // 0.5, left 0 and frac 65536, which yields a + (b−a)/2.
      if (sx > 1) {
        const int32_t l2 = std::min(l + 1, W - 1);
        for (int c = 0; c < ch; ++c) {
          const int a = s[l * ch + c], b = s[l2 * ch + c];
          o[i * ch + c] = uint8_t(a + (((b - a) * frac[size_t(i)]) >> 17));
        }
      } else {
        // Reducing averages the source columns from left[i] to right[i].
        const int32_t rr = right[size_t(i)];
        for (int c = 0; c < ch; ++c) {
          int32_t sum = 0;
          for (int32_t k = l; k <= rr; ++k) sum += s[k * ch + c];
          o[i * ch + c] = uint8_t(sum / (rr - l + 1));
        }
      }
    }
    // The percentage spans both passes, H rows and then h rows.
    ReportProgress(progress, sender, r * 100.0 / (H + h + 0.5));
    if (stop.Stop()) return;
  }
  const size_t n = size_t(w) * ch;
  std::vector<int32_t> sum(n);
  for (int32_t j = 0; j < h; ++j) {
    uint8_t* d = dst.RowPointer(j);
    if (sy > 1) {
      const double p = j / sy;
      const int32_t l = int32_t(p);
      const int32_t f = int32_t((p - l) * 131072);
      const uint8_t* a = work.Row(l);
      // The last source row is paired with itself.
      const uint8_t* b = work.Row(l + 1 >= H ? l : l + 1);
      for (size_t i = 0; i < n; ++i) d[i] = uint8_t(a[i] + (((b[i] - a[i]) * f) >> 17));
    } else {
      // The vertical reduction averages the work rows from floor(j/sy) to the start of the next
      // destination row, clamped to H−1.
      const int32_t top = int32_t(j / sy);
      const int32_t bottom = std::min(int32_t(std::min(j + 1, h - 1) / sy), H - 1);
      std::fill(sum.begin(), sum.end(), 0);
      for (int32_t k = top; k <= bottom; ++k) {
        const uint8_t* a = work.Row(k);
        for (size_t i = 0; i < n; ++i) sum[i] += a[i];
      }
      const int32_t count = bottom - top + 1;
      for (size_t i = 0; i < n; ++i) d[i] = uint8_t(sum[i] / count);
    }
    ReportProgress(progress, sender, (H + j) * 100.0 / (H + h + 0.5));
    if (stop.Stop()) return;
  }
}

// Reads each bit as 0 or 255 and writes grey Rgb24 triplets. It never reports progress or checks
// for a stop.
void MonoFast(TQvBitmap& src, TQvBitmap& dst) {
  const int32_t W = src.Width(), H = src.Height(), w = dst.Width(), h = dst.Height();
  const double sx = double(w) / W, sy = double(h) / H;
  if (sx == 1 && sy == 1) {
    dst.Assign(&src);
    return;
  }
  RowAccessScope read(src, kAccessRead), write(dst, kAccessWrite);
  auto bit = [](const uint8_t* row, int32_t x) -> int { return (row[x >> 3] & (0x80u >> (x & 7))) ? 255 : 0; };
  // If either axis enlarges, both axes go through neighbour interpolation, including an axis that
  // shrinks.
  if (sx >= 1 || sy >= 1) {
    std::vector<int32_t> left(static_cast<size_t>(w)), frac(static_cast<size_t>(w));
    for (int32_t i = 0; i < w; ++i) {
      const double p = i / sx;
      left[size_t(i)] = int32_t(p);
      frac[size_t(i)] = int32_t((p - left[size_t(i)]) * 131072);
    }
    TQvWorkBitmap work(w, 8, H);
    for (int32_t r = 0; r < H; ++r) {
      const uint8_t* s = src.RowPointer(r);
      uint8_t* o = work.Row(r);
      for (int32_t i = 0; i < w; ++i) {
        // The clamp keeps the left column inside the source.
        const int32_t l = std::min(left[size_t(i)], W - 1);
        const int a = bit(s, l), b = bit(s, std::min(l + 1, W - 1));
        o[i] = uint8_t(a + (((b - a) * frac[size_t(i)]) >> 17));
      }
    }
    for (int32_t j = 0; j < h; ++j) {
      const double p = j / sy;
      const int32_t l = std::min(int32_t(p), H - 1);
      const int32_t f = int32_t((p - l) * 131072);
      const uint8_t* a = work.Row(l);
      const uint8_t* b = work.Row(l + 1 >= H ? l : l + 1);
      uint8_t* d = dst.RowPointer(j);
      for (int32_t i = 0; i < w; ++i) {
        const uint8_t v = uint8_t(a[i] + (((b[i] - a[i]) * f) >> 17));
        d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = v;
      }
    }
    return;
  }
  // Reduction both ways: the share of white pixels in a window around each destination pixel.
  const double dy = double(H) / h, dx = double(W) / w;
  std::vector<int32_t> lefts(static_cast<size_t>(w)), rights(static_cast<size_t>(w));
  for (int32_t x = 0; x < w; ++x) {
    lefts[size_t(x)] = std::clamp(int32_t(x * dx - dx / 2), 0, W - 1);
    rights[size_t(x)] = std::clamp(int32_t(dx / 2 + x * dx), 0, W - 1);
  }
  // Only the whole part of dy is halved for the bottom of the window, while the top uses dy
  // itself. With H = 10 and h = 5 (dy = 2), y = 1 covers rows int(2−1) = 1 to int(1+2) = 3.
  const double half_rows = double(int64_t(dy)) / 2;
  std::vector<int32_t> counts(static_cast<size_t>(W));
  std::vector<uint8_t> rowbuf(size_t(src.RowLen()));
  for (int32_t y = 0; y < h; ++y) {
    const int32_t top = std::clamp(int32_t(y * dy - dy / 2), 0, H - 1);
    const int32_t bottom = std::clamp(int32_t(half_rows + y * dy), 0, H - 1);
    // Set bits per source column over the window's rows, then per destination column.
    std::fill(counts.begin(), counts.end(), 0);
    // Each source row in the window is copied out once and its bits are counted per column, so the
    // horizontal window sums counts instead of re-reading bits.
    for (int32_t r = top; r <= bottom; ++r) {
      std::memcpy(rowbuf.data(), src.RowPointer(r), rowbuf.size());
      for (int32_t x = 0; x < W; ++x) counts[size_t(x)] += bit(rowbuf.data(), x) ? 1 : 0;
    }
    uint8_t* d = dst.RowPointer(y);
    const int64_t rows = bottom - top + 1;
    for (int32_t x = 0; x < w; ++x) {
      int64_t set = 0;
      for (int32_t c = lefts[size_t(x)]; c <= rights[size_t(x)]; ++c) set += counts[size_t(c)];
      const int64_t n = rows * (rights[size_t(x)] - lefts[size_t(x)] + 1);
      // The share of set bits is scaled to 0..255 and truncated. For example, 3 set bits out of 6
      // give 127.
      const uint8_t v = uint8_t(255 * set / n);
      d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = v;
    }
  }
}

}  // namespace resample_detail
}  // namespace qv
