// Pixel-format conversion of TQvBitmap, and reading or writing one pixel as a colour.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/bitmap.h"
#include "image/numeric.h"
#include "image/quantizer.h"

namespace qv {

namespace {

// 8 × 8 ordered-dither thresholds, indexed [x and 7][y and 7] (column first).
constexpr uint8_t kDither[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// A float sample scaled and truncated (defined for every value: NaN gives 0, values beyond the 64-bit
// range saturate there), keeping the low byte or word as an 8- or 16-bit store would.
inline uint8_t TruncLowByte(double v) { return uint8_t(uint64_t(Trunc64(v)) & 0xFF); }
inline uint16_t TruncLowWord(double v) { return uint16_t(uint64_t(Trunc64(v)) & 0xFFFF); }
// The grey a float sample stands for when deciding black or white: out-of-range samples saturate
// instead of wrapping, so 1.5 is white and −0.5 black.
inline uint8_t TruncClamped(double v) { return uint8_t(std::clamp<int64_t>(Trunc64(v), 0, 255)); }

inline float LoadFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}
inline void StoreFloat(uint8_t* p, float f) { std::memcpy(p, &f, sizeof f); }
inline uint16_t LoadWord(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void StoreWord(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline bool MonoBit(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }

inline TRGB Grey(uint8_t v) { return TRGB{v, v, v}; }

// Palette8 lookups: entries past the palette's used count read as black, so a half-filled palette
// never shows what happens to sit in the unused entries.
struct PaletteTable {
  TRGB entry[256];
  explicit PaletteTable(const TQvBitmap& bmp) {
    const int32_t count = bmp.Palette() ? std::clamp<int32_t>(bmp.PaletteCount(), 0, 256) : 0;
    for (int32_t i = 0; i < 256; ++i) entry[i] = i < count ? bmp.Palette()[i] : TRGB{};
  }
};

// Colours of the first `width` pixels of a row. Float samples follow the conversion rule (low byte of
// trunc(v × 255)) unless `clamp_float` asks for the saturated grey used by the black-and-white rules.
void DecodeRowRgb(PixelFormat format, const uint8_t* row, int32_t width, const PaletteTable* palette,
                  bool clamp_float, TRGB* out) {
  switch (format) {
    case PixelFormat::Mono1:
      for (int32_t x = 0; x < width; ++x) out[x] = Grey(MonoBit(row, x) ? 255 : 0);
      break;
    case PixelFormat::Palette8:
      for (int32_t x = 0; x < width; ++x) out[x] = palette->entry[row[x]];
      break;
    case PixelFormat::Gray8:
      for (int32_t x = 0; x < width; ++x) out[x] = Grey(row[x]);
      break;
    case PixelFormat::Gray16:
      for (int32_t x = 0; x < width; ++x) out[x] = Grey(uint8_t(LoadWord(row + 2 * x) >> 8));
      break;
    case PixelFormat::Rgb24:
      for (int32_t x = 0; x < width; ++x) out[x] = TRGB{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
      break;
    case PixelFormat::Float32:
      for (int32_t x = 0; x < width; ++x) {
        const double v = double(LoadFloat(row + 4 * x)) * 255.0;
        out[x] = Grey(clamp_float ? TruncClamped(v) : TruncLowByte(v));
      }
      break;
    case PixelFormat::None:
      std::fill(out, out + width, TRGB{});
      break;
  }
}

inline uint16_t Gray16Of(TRGB c) {
  return uint16_t((212 * (uint32_t(c.r) << 8) + 713 * (uint32_t(c.g) << 8) + 75 * (uint32_t(c.b) << 8)) / 1000);
}
inline float FloatOf(TRGB c) { return float((0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0); }


}  // namespace

void TQvBitmap::ConvertPixelFormat(qv::PixelFormat format) {
  if (format == format_) return;
  const int32_t width = width_, height = height_;
  const TQvLocation location = location_;
  TQvBitmap source;
  MoveStorageTo(source);
  try {
    // The new allocation chooses memory or file for its own size, starting from where we were.
    location_ = location;
    AllocateBuffer(width, height, format);
    ConvertRowsFrom(source);
  } catch (...) {
    // A failed conversion leaves the image as it was.
    FreeStorage();
    source.MoveStorageTo(*this);
    throw;
  }
  TakeAlphaPlaneFrom(source);
}

void TQvBitmap::ConvertRowsFrom(TQvBitmap& source) {
  const qv::PixelFormat from = source.PixelFormat();
  const qv::PixelFormat to = format_;
  const int32_t width = std::min(width_, source.Width());
  const int32_t height = std::min(height_, source.Height());
  if (!HasPixels() || !source.HasPixels() || width <= 0 || height <= 0) return;

  RowAccessScope read_scope(source, kAccessRead);
  RowAccessScope write_scope(*this, kAccessWrite);

  if (from == to) {
    const size_t len = size_t(std::min(row_len_, source.RowLen()));
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* src = source.RowPointer(y);
      uint8_t* dst = RowPointer(y);
      std::memset(dst, 0, size_t(row_len_));
      std::memcpy(dst, src, len);
    }
    if (palette_ && source.Palette()) {
      std::copy(source.Palette(), source.Palette() + 256, palette_.get());
      palette_count_ = source.PaletteCount();
    }
    ReleaseCurrentFileRow();
    return;
  }

  const PaletteTable source_palette(source);
  std::vector<TRGB> rgb(static_cast<size_t>(width));

  // Palette of the new Palette8 image; entries not given are black.
  std::unique_ptr<TQvQuantizer> quantizer;
  if (to == qv::PixelFormat::Palette8) {
    if (!palette_) AllocatePalette();
    std::fill(palette_.get(), palette_.get() + 256, TRGB{});
    palette_count_ = 256;
    if (from == qv::PixelFormat::Mono1) {
      palette_[1] = TRGB{255, 255, 255};
    } else if (from == qv::PixelFormat::Rgb24) {
      quantizer = std::make_unique<TQvQuantizer>(QuantizeColors);
      for (int32_t y = 0; y < height; ++y) {
        quantizer->AddPixels(std::span<const uint8_t>(source.RowPointer(y), size_t(width) * 3));
      }
      quantizer->BuildPalette();
      const std::vector<TRGB>& colours = quantizer->Palette();
      std::copy(colours.begin(), colours.end(), palette_.get());
      palette_count_ = int32_t(colours.size());
    } else {
      for (int i = 0; i < 256; ++i) palette_[i] = Grey(uint8_t(i));
    }
  }

  // Black and white by the mean: the threshold is the luminance of the image's mean colour, each
  // channel averaged per row first (row sum div width) and then over the rows. Both rules work on
  // the 8-bit scale whatever the source: Gray16 as v shr 8, Float32 as its saturated 8-bit grey.
  const bool dither = MonoConversion == 0;
  int threshold = 0;
  if (to == qv::PixelFormat::Mono1 && !dither) {
    uint64_t mean_sum[3] = {0, 0, 0};
    for (int32_t y = 0; y < height; ++y) {
      DecodeRowRgb(from, source.RowPointer(y), width, &source_palette, true, rgb.data());
      uint64_t row_sum[3] = {0, 0, 0};
      for (const TRGB& c : rgb) {
        row_sum[0] += c.r;
        row_sum[1] += c.g;
        row_sum[2] += c.b;
      }
      for (int c = 0; c < 3; ++c) mean_sum[c] += row_sum[c] / uint64_t(width);
    }
    threshold = Luminance(int(mean_sum[0] / uint64_t(height)), int(mean_sum[1] / uint64_t(height)),
                          int(mean_sum[2] / uint64_t(height)));
  }

  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = source.RowPointer(y);
    uint8_t* dst = RowPointer(y);
    std::memset(dst, 0, size_t(row_len_));
    switch (to) {
      case qv::PixelFormat::Mono1: {
        DecodeRowRgb(from, src, width, &source_palette, true, rgb.data());
        for (int32_t x = 0; x < width; ++x) {
          const int g = Luminance(rgb[size_t(x)]);
          const bool white = dither ? kDither[x & 7][y & 7] < g / 4 : g >= threshold;
          if (white) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        break;
      }
      case qv::PixelFormat::Palette8:
        if (quantizer) {
          quantizer->MapPixels(std::span<const uint8_t>(src, size_t(width) * 3), std::span<uint8_t>(dst, size_t(width)));
        } else if (from == qv::PixelFormat::Mono1) {
          for (int32_t x = 0; x < width; ++x) dst[x] = MonoBit(src, x) ? 1 : 0;
        } else {
          // Grey sources index the grey ramp with their 8-bit grey.
          DecodeRowRgb(from, src, width, &source_palette, false, rgb.data());
          for (int32_t x = 0; x < width; ++x) dst[x] = rgb[size_t(x)].g;
        }
        break;
      case qv::PixelFormat::Gray8:
        DecodeRowRgb(from, src, width, &source_palette, false, rgb.data());
        for (int32_t x = 0; x < width; ++x) dst[x] = uint8_t(Luminance(rgb[size_t(x)]));
        break;
      case qv::PixelFormat::Gray16:
        switch (from) {
          case qv::PixelFormat::Mono1:
            for (int32_t x = 0; x < width; ++x) StoreWord(dst + 2 * x, MonoBit(src, x) ? 65535 : 0);
            break;
          case qv::PixelFormat::Gray8:
            for (int32_t x = 0; x < width; ++x) StoreWord(dst + 2 * x, uint16_t(src[x] << 8));
            break;
          case qv::PixelFormat::Float32:
            for (int32_t x = 0; x < width; ++x) {
              StoreWord(dst + 2 * x, TruncLowWord(double(LoadFloat(src + 4 * x)) * 65535.0));
            }
            break;
          default:
            DecodeRowRgb(from, src, width, &source_palette, false, rgb.data());
            for (int32_t x = 0; x < width; ++x) StoreWord(dst + 2 * x, Gray16Of(rgb[size_t(x)]));
            break;
        }
        break;
      case qv::PixelFormat::Rgb24:
        DecodeRowRgb(from, src, width, &source_palette, false, rgb.data());
        for (int32_t x = 0; x < width; ++x) {
          dst[3 * x] = rgb[size_t(x)].b;
          dst[3 * x + 1] = rgb[size_t(x)].g;
          dst[3 * x + 2] = rgb[size_t(x)].r;
        }
        break;
      case qv::PixelFormat::Float32:
        switch (from) {
          case qv::PixelFormat::Mono1:
            for (int32_t x = 0; x < width; ++x) StoreFloat(dst + 4 * x, MonoBit(src, x) ? 1.0f : 0.0f);
            break;
          case qv::PixelFormat::Gray8:
            for (int32_t x = 0; x < width; ++x) StoreFloat(dst + 4 * x, float(src[x] / 255.0));
            break;
          case qv::PixelFormat::Gray16:
            for (int32_t x = 0; x < width; ++x) StoreFloat(dst + 4 * x, float(LoadWord(src + 2 * x) / 65535.0));
            break;
          default:
            DecodeRowRgb(from, src, width, &source_palette, false, rgb.data());
            for (int32_t x = 0; x < width; ++x) StoreFloat(dst + 4 * x, FloatOf(rgb[size_t(x)]));
            break;
        }
        break;
      case qv::PixelFormat::None:
        break;
    }
  }
  // Write the last row back while this conversion's write access still holds.
  ReleaseCurrentFileRow();
}

TRGB TQvBitmap::GetPixelRgb(int32_t x, int32_t y) {
  if (!HasPixels() || x < 0 || y < 0 || x >= width_ || y >= height_) return TRGB{};
  const uint8_t* row = RowPointer(y);
  switch (format_) {
    case qv::PixelFormat::Mono1: return Grey(MonoBit(row, x) ? 255 : 0);
    case qv::PixelFormat::Palette8: {
      const int32_t count = palette_ ? std::min<int32_t>(palette_count_, 256) : 0;
      return row[x] < count ? palette_[row[x]] : TRGB{};
    }
    case qv::PixelFormat::Gray8: return Grey(row[x]);
    case qv::PixelFormat::Gray16: return Grey(uint8_t(LoadWord(row + 2 * x) >> 8));
    case qv::PixelFormat::Rgb24: return TRGB{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    case qv::PixelFormat::Float32: return Grey(TruncLowByte(double(LoadFloat(row + 4 * x)) * 255.0));
    case qv::PixelFormat::None: break;
  }
  return TRGB{};
}

void TQvBitmap::SetPixelRgb(int32_t x, int32_t y, TRGB colour) {
  if (format_ != qv::PixelFormat::Rgb24 || !HasPixels() || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* p = RowPointer(y) + 3 * size_t(x);
  p[0] = colour.b;
  p[1] = colour.g;
  p[2] = colour.r;
  if (!(colour.r == 255 && colour.g == 255 && colour.b == 255)) AllWhite = false;
}

}  // namespace qv
