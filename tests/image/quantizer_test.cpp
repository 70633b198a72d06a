/*
 * Checks the colour quantizer in two ways. One is through ConvertPixelFormat to Palette8, with
 * QuantizeColors setting the palette size. The other is directly through TQvQuantizer's AddPixels,
 * BuildPalette and MapColor, called in that order. Source images come from fixed-seed generators,
 * so every run sees the same pixels. The tests cover exact palettes for few colours, the clamped
 * palette size, nearest-entry mapping, and how closely a photo-like image survives mapping and
 * stays repeatable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "image/bitmap.h"
#include "image/quantizer.h"

namespace qv {
namespace {

// Takes ints so the generators can pass computed channels; each is cut to 8 bits and stored blue
// first.
constexpr TRGB Rgb(int r, int g, int b) { return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)}; }

uint32_t Next(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Writes one Rgb24 pixel as the bytes B, G, R, with no bounds check, so x and y must lie inside
// the image.
void SetPixel(TQvBitmap& bmp, int32_t x, int32_t y, TRGB c) {
  uint8_t* p = bmp.RowPointer(y) + 3 * x;
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
}

// Every pixel a different pseudo-random colour.
void FillNoise(TQvBitmap& bmp, uint32_t seed) {
  uint32_t state = seed;
  for (int32_t y = 0; y < bmp.Height(); ++y)
    for (int32_t x = 0; x < bmp.Width(); ++x) {
      const uint32_t v = Next(state);
      SetPixel(bmp, x, y, Rgb(v & 255, (v >> 8) & 255, (v >> 16) & 255));
    }
}

// std::clamp before the cast keeps values such as −3 or 258 (colour plus noise) from wrapping; any
// fraction is truncated.
uint8_t Clamp(double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); }

// Something like a landscape photo: a sky gradient, a sun with a soft edge, textured hills in two
// greens, a red roof, and a little sensor noise.
void FillPhotoLike(TQvBitmap& bmp) {
  uint32_t state = 99;
  const int32_t w = bmp.Width(), h = bmp.Height();
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const double fx = double(x) / w, fy = double(y) / h;
      double r, g, b;
      const double horizon = 0.55 + 0.08 * std::sin(fx * 9.0) + 0.03 * std::sin(fx * 23.0);
      if (fy < horizon) {
        r = 70 + 120 * fy;
        g = 120 + 90 * fy;
        b = 230 - 40 * fy;
        const double d = std::hypot(fx - 0.75, fy - 0.2);
        const double sun = std::clamp((0.09 - d) / 0.03, 0.0, 1.0);
        r += (255 - r) * sun;
        g += (240 - g) * sun;
        b += (180 - b) * sun;
      } else {
        const double t = 0.5 + 0.5 * std::sin(fx * 40.0 + fy * 25.0) * std::cos(fy * 31.0);
        r = 40 + 50 * t + 60 * (fy - horizon);
        g = 90 + 70 * t;
        b = 30 + 25 * t;
        if (fx > 0.2 && fx < 0.35 && fy > horizon && fy < horizon + 0.15) {
          r = 170 + 40 * fx;
          g = 40 + 30 * fy;
          b = 35;
        }
      }
      // The noise runs from −3 to +3 and is the same on all three channels of a pixel.
      const double noise = double(int(Next(state) % 7) - 3);
      SetPixel(bmp, x, y, Rgb(Clamp(r + noise), Clamp(g + noise), Clamp(b + noise)));
    }
  }
}

// Reads every pixel as a colour, row by row; this works for both Rgb24 and Palette8, so pixels
// before and after conversion compare directly.
std::vector<TRGB> Pixels(TQvBitmap& bmp) {
  std::vector<TRGB> out;
  for (int32_t y = 0; y < bmp.Height(); ++y)
    for (int32_t x = 0; x < bmp.Width(); ++x) out.push_back(bmp.GetPixelRgb(x, y));
  return out;
}

// Squared RGB distance, the measure the nearest-entry test uses.
int Distance(TRGB a, TRGB b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

TEST(Quantizer, FewColoursAreKeptExactly) {
  // Two pairs differ by one level (red 200 and 201, blue 0 and 1), so the palette must keep nearly
  // equal colours apart instead of merging them.
  const TRGB colours[] = {Rgb(0, 0, 0), Rgb(255, 255, 255), Rgb(200, 10, 10), Rgb(201, 10, 10), Rgb(0, 0, 1)};
  struct Case {
    int32_t asked;
    int distinct;
  };
  // distinct sets how many of the colours appear. Asking for 256 or exactly 5 must keep all five,
  // and with 2 asked only black and white appear, so the palette equals the image's colours.
  for (Case c : {Case{256, 5}, Case{5, 5}, Case{2, 2}}) {
    SCOPED_TRACE(c.asked);
    TQvBitmap bmp;
    bmp.AllocateBuffer(17, 11, PixelFormat::Rgb24);
    for (int32_t y = 0; y < 11; ++y)
      for (int32_t x = 0; x < 17; ++x) SetPixel(bmp, x, y, colours[(x * 3 + y) % c.distinct]);
    const std::vector<TRGB> before = Pixels(bmp);
    bmp.QuantizeColors = c.asked;
    bmp.ConvertPixelFormat(PixelFormat::Palette8);
    ASSERT_EQ(bmp.PixelFormat(), PixelFormat::Palette8);
    EXPECT_EQ(bmp.PaletteCount(), c.distinct);
    EXPECT_EQ(Pixels(bmp), before);
  }
}

TEST(Quantizer, PaletteHasTheAskedSizeWithinTwoTo256) {
  struct Case {
    int32_t asked, expected;
  };
  // Requests below 2 are raised to 2 and above 256 cut to 256. The 4096 noise pixels hold far more
  // colours than any request, so the palette reaches the asked size, and every index must stay
  // below it.
  for (Case c : {Case{1, 2}, Case{2, 2}, Case{16, 16}, Case{256, 256}, Case{1000, 256}}) {
    SCOPED_TRACE(c.asked);
    TQvBitmap bmp;
    bmp.AllocateBuffer(64, 64, PixelFormat::Rgb24);
    FillNoise(bmp, 7);
    bmp.QuantizeColors = c.asked;
    bmp.ConvertPixelFormat(PixelFormat::Palette8);
    ASSERT_EQ(bmp.PaletteCount(), c.expected);
    for (int32_t y = 0; y < 64; ++y) {
      const uint8_t* row = bmp.RowPointer(y);
      for (int32_t x = 0; x < 64; ++x) ASSERT_LT(row[x], c.expected) << "x=" << x << " y=" << y;
    }
  }
}

// The inverse lookup narrows the search to a few entries per cell of colour space; it must still
// find the nearest entry (lowest index on a tie) for every colour, not just the cell's centre.
TEST(Quantizer, EveryColourMapsToItsNearestEntry) {
  for (int32_t asked : {3, 16, 256}) {
    SCOPED_TRACE(asked);
    TQvQuantizer q(asked);
    std::vector<uint8_t> noise(3 * 5000);
    uint32_t state = 3;
    for (uint8_t& v : noise) v = uint8_t(Next(state));
    q.AddPixels(noise);
    q.BuildPalette();
    const std::vector<TRGB>& palette = q.Palette();
    ASSERT_EQ(int32_t(palette.size()), asked);
    // Samples the colour cube in steps of 5, 7 and 9, so the tested colours fall at many offsets
    // within lookup cells.
    for (int r = 0; r < 256; r += 5) {
      for (int g = 0; g < 256; g += 7) {
        for (int b = 0; b < 256; b += 9) {
          const TRGB c = Rgb(r, g, b);
          size_t want = 0;
          // A brute-force scan with a strict comparison, so on a tie the lower index wins, the
          // rule MapColor must match.
          for (size_t i = 1; i < palette.size(); ++i)
            if (Distance(c, palette[i]) < Distance(c, palette[want])) want = i;
          ASSERT_EQ(q.MapColor(c), want) << r << "," << g << "," << b;
        }
      }
    }
  }
}

TEST(Quantizer, PhotoLikeImageStaysClose) {
  const int32_t w = 320, h = 240;
  TQvBitmap a, b;
  for (TQvBitmap* bmp : {&a, &b}) {
    bmp->AllocateBuffer(w, h, PixelFormat::Rgb24);
    FillPhotoLike(*bmp);
  }
  const std::vector<TRGB> original = Pixels(a);
  // The default QuantizeColors gives a 256-entry palette, as asserted below.
  a.ConvertPixelFormat(PixelFormat::Palette8);
  b.ConvertPixelFormat(PixelFormat::Palette8);
  ASSERT_EQ(a.PaletteCount(), 256);

  const std::vector<TRGB> mapped = Pixels(a);
  double sum[3] = {0, 0, 0};
  int worst = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    const int d[3] = {std::abs(original[i].r - mapped[i].r), std::abs(original[i].g - mapped[i].g),
                      std::abs(original[i].b - mapped[i].b)};
    for (int c = 0; c < 3; ++c) {
      sum[c] += d[c];
      worst = std::max(worst, d[c]);
    }
  }
  // A fitted palette stays within about one level on average here; an evenly spread 6 × 7 × 6
  // palette misses ordinary images by ten levels or more.
  for (int c = 0; c < 3; ++c) EXPECT_LT(sum[c] / double(original.size()), 1.5) << "channel " << c;
  EXPECT_LE(worst, 12);

  // The same pixels always give the same palette and indexes.
  ASSERT_EQ(b.PaletteCount(), a.PaletteCount());
  for (int32_t i = 0; i < a.PaletteCount(); ++i) ASSERT_EQ(b.Palette()[i], a.Palette()[i]);
  for (int32_t y = 0; y < h; ++y) {
    const std::vector<uint8_t> row_a(a.RowPointer(y), a.RowPointer(y) + w);
    ASSERT_TRUE(std::equal(row_a.begin(), row_a.end(), b.RowPointer(y))) << "row " << y;
  }
}

}  // namespace
}  // namespace qv
