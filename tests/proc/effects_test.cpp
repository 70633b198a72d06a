// Tone and neighbourhood effects: the documented cases, and each optimised effect against a
// straightforward form of its algorithm on images of awkward sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "proc/effects.h"
#include "proc/image_proc.h"
#include "proc_test_util.h"

namespace qv {
namespace {

using test::MakeRandomRgb;
using test::MakeRgb;
using test::MakeUniform;
using test::MonoBit;
using test::Px;

// Channels are listed in the same order as the RGB bytes, so a grey has three equal bytes whatever
// that order is.
TRGB Grey(uint8_t v) { return TRGB{v, v, v}; }

struct Size {
  int w, h;
};
// One pixel, a single row, a single column and odd sizes put every clamp at the image edges to
// work, and neither width is a multiple of 8.
const Size kAwkward[] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {13, 7}, {31, 37}, {64, 5}};

// Pixels as a W × H × 3 vector, top row first.
std::vector<uint8_t> Pixels(TQvBitmap& b) { return test::PixelBytes(b); }

// ---------------------------------------------------------------- HistAutoEqualize

std::vector<uint8_t> ReferenceEqualize(const std::vector<uint8_t>& src, int W, int H) {
  // Reads channel c of pixel (x, y) from the packed 3-byte pixels. Channel 2 goes first to
  // Luminance and channel 0 last, as the Wallis reference below also reads them.
  auto at = [&](int x, int y, int c) { return int(src[(size_t(y) * W + x) * 3 + c]); };
  // Histogram of pixel luminance levels, counted as doubles so that it can be compared with the
  // fractional share T.
  std::array<double, 256> n{};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) n[size_t(Luminance(at(x, y, 2), at(x, y, 1), at(x, y, 0)))] += 1;
  // Pixels per output level if every level were equally full; a 16 × 16 image gives T = 1.
  const double T = double(W) * H / 256;
  // lo[L] and hi[L] are the first and last output levels over which input level L spreads. The
  // output level i moves up once for each full share T that the running count passes. With 128
  // pixels at 0 and 128 at 255 and T = 1, level 0 gets 0..127 and level 255 gets 127..255, as the
  // test below checks.
  int lo[256], hi[256], i = 0;
  double acc = 0;
  for (int L = 0; L < 256; ++L) {
    lo[L] = std::min(i, 255);
    acc += n[size_t(L)];
    while (acc > T) {
      acc -= T;
      i++;
    }
    hi[L] = std::min(i, 255);
  }
  std::vector<uint8_t> out(src.size());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // M is each channel's 3 × 3 mean, with edge pixels repeated through the clamped coordinates
      // and integer division by 9.
      int M[3];
      for (int c = 0; c < 3; ++c) {
        int s = 0;
        for (int yy : {std::max(y - 1, 0), y, std::min(y + 1, H - 1)})
          for (int xx : {std::max(x - 1, 0), x, std::min(x + 1, W - 1)}) s += at(xx, yy, c);
        M[c] = s / 9;
      }
      // l is the pixel's own level and m the level of its neighbourhood mean.
      const int l = Luminance(at(x, y, 2), at(x, y, 1), at(x, y, 0)), m = Luminance(M[2], M[1], M[0]);
      for (int c = 0; c < 3; ++c) {
        int v;
        // The tables are looked up by each channel value, not by l. A level that spreads over one
        // output value maps directly. Otherwise a neighbourhood brighter than the level's range
        // takes the high end and a darker one the low end. A neighbourhood inside the range keeps
        // the mean.
        if (lo[l] == hi[l])
          v = lo[at(x, y, c)];
        else if (m > hi[l])
          v = hi[at(x, y, c)];
        else if (m < lo[l])
          v = lo[at(x, y, c)];
        else
          v = M[c];
        out[(size_t(y) * W + x) * 3 + c] = uint8_t(v);
      }
    }
  return out;
}

// All 256 pixels share one level, which spans 0..255, so m always lies inside the range and the 3
// × 3 mean of 128 comes back. The undo caption shows that the operation was still recorded.
TEST(HistAutoEqualize, UniformGreyIsUnchanged) {
  TQvImageProc proc;
  MakeUniform(*proc.Bitmap(), 16, 16, Grey(128));
  proc.HistAutoEqualize();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(Px(*proc.Bitmap(), x, y), Grey(128));
  EXPECT_EQ(proc.UndoCaption(0), "HistAutoEqualize");
}

TEST(HistAutoEqualize, HalfBlackHalfWhiteSoftensOnlyTheBorder) {
  std::array<int64_t, 256> hist{};
  hist[0] = hist[255] = 128;
  const TEqualizeTables t = MakeEqualizeTables(hist, 256);
  EXPECT_EQ(t.low[0], 0);
  EXPECT_EQ(t.high[0], 127);
  EXPECT_EQ(t.low[255], 127);
  EXPECT_EQ(t.high[255], 255);

  TQvImageProc proc;
  MakeRgb(*proc.Bitmap(), 16, 16, [](int x, int) { return Grey(x < 8 ? 0 : 255); });
  proc.HistAutoEqualize();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Column 7 is black and has three white neighbours per row: 3 × 255 / 9 = 85 lies within
      // level 0's range of 0..127, so it keeps the mean. Column 8 gets 6 × 255 / 9 = 170, which
      // lies within 127..255. Columns further out see only their own colour.
      const uint8_t want = x == 7 ? 85 : x == 8 ? 170 : x < 8 ? 0 : 255;
      ASSERT_EQ(Px(*proc.Bitmap(), x, y), Grey(want)) << x << "," << y;
    }
}

TEST(HistAutoEqualize, MatchesTheStraightforwardForm) {
  uint32_t seed = 10;
  for (Size s : kAwkward) {
    TQvImageProc proc;
    // Few distinct levels, so that several levels spread over more than one output value.
    MakeRandomRgb(*proc.Bitmap(), s.w, s.h, seed++);
    std::vector<uint8_t> src = Pixels(*proc.Bitmap());
    // Masking with 0xC0 leaves four values per channel.
    for (auto& v : src) v = uint8_t(v & 0xC0);
    MakeRgb(*proc.Bitmap(), s.w, s.h, [&](int x, int y) {
      const uint8_t* p = &src[(size_t(y) * s.w + x) * 3];
      return TRGB{p[0], p[1], p[2]};
    });
    proc.HistAutoEqualize();
    EXPECT_EQ(Pixels(*proc.Bitmap()), ReferenceEqualize(src, s.w, s.h)) << s.w << "x" << s.h;
  }
}

// ---------------------------------------------------------------- Negative

TEST(Negative, TwiceRestoresAndOtherFormatsStay) {
  TQvImageProc proc;
  MakeRandomRgb(*proc.Bitmap(), 13, 5, 3);
  const auto rgb = Pixels(*proc.Bitmap());
  proc.Negative();
  EXPECT_EQ(Px(*proc.Bitmap(), 4, 2).g, 255 - rgb[(2 * 13 + 4) * 3 + 1]);
  proc.Negative();
  EXPECT_EQ(Pixels(*proc.Bitmap()), rgb);

  TQvBitmap& img = *proc.Bitmap();
  img.AllocateBuffer(13, 2, PixelFormat::Mono1);
  img.RowPointer(0)[0] = 0x81;
  // Bits run from the most significant end, so 0x81 sets pixels 0 and 7 and 0x08 in the second
  // byte sets pixel 12.
  img.RowPointer(0)[1] = 0x08;  // the 13th pixel
  proc.Negative();
  EXPECT_FALSE(MonoBit(img, 0, 0));
  EXPECT_TRUE(MonoBit(img, 1, 0));
  EXPECT_FALSE(MonoBit(img, 12, 0));
  EXPECT_TRUE(MonoBit(img, 12, 1));
  proc.Negative();
  // A second Negative restores the set bits.
  EXPECT_EQ(img.RowPointer(0)[0], 0x81);
  EXPECT_TRUE(MonoBit(img, 12, 0));

  img.AllocateBuffer(3, 1, PixelFormat::Gray8);
  img.RowPointer(0)[1] = 40;
  proc.Negative();
  EXPECT_EQ(img.RowPointer(0)[1], 40);
  EXPECT_EQ(proc.UndoCaption(0), "Negative");  // the frame still ran
}

// ---------------------------------------------------------------- ConvertToBWOrdered

TEST(ConvertToBWOrdered, MatrixIsTheStandardEightByEight) {
  // Sixty-four distinct byte values with the largest at 63 means the matrix holds each of 0..63
  // exactly once.
  std::set<int> seen;
  for (auto& row : kOrderedDither)
    for (uint8_t v : row) seen.insert(v);
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(*seen.rbegin(), 63);
  const uint8_t first[8] = {0, 32, 8, 40, 2, 34, 10, 42}, last[8] = {63, 31, 55, 23, 61, 29, 53, 21};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(kOrderedDither[0][i], first[i]);
    EXPECT_EQ(kOrderedDither[7][i], last[i]);
  }
}

TEST(ConvertToBWOrdered, GreyLevelsLightTheMatrixPositionsBelowThem) {
  struct Case {
    uint8_t grey;
    int white_below;  // a pixel is white where the matrix holds less than this
  };
  // Each grey is paired with the count of matrix values it turns white: 255 and 251 all 64, 0
  // none, 128 half, 250 all but two.
  const Case cases[] = {{255, 64}, {0, 0}, {128, 32}, {251, 64}, {250, 62}};
  for (const Case& c : cases) {
    TQvImageProc proc;
    MakeUniform(*proc.Bitmap(), 19, 11, Grey(c.grey));
    proc.ConvertToBWOrdered();
    TQvBitmap& img = *proc.Bitmap();
    ASSERT_EQ(img.PixelFormat(), PixelFormat::Mono1);
    EXPECT_EQ(proc.UndoCaption(0), "ConvertToBWOrdered");
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 19; ++x) {
        // The matrix is indexed by column first, then row, each taken modulo 8.
        const bool want = kOrderedDither[x & 7][y & 7] < c.white_below;
        ASSERT_EQ(MonoBit(img, x, y), want) << int(c.grey) << " at " << x << "," << y;
      }
    if (c.grey == 128) {
      // Exactly half of every full 8 × 8 tile.
      int tile = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) tile += MonoBit(img, x, y);
      EXPECT_EQ(tile, 32);
    }
  }
}

// A Mono1 image leaves its bytes unchanged and records no undo step.
TEST(ConvertToBWOrdered, MonoImageIsLeftAlone) {
  TQvImageProc proc;
  proc.Bitmap()->AllocateBuffer(8, 1, PixelFormat::Mono1);
  proc.Bitmap()->RowPointer(0)[0] = 0x3C;
  proc.ConvertToBWOrdered();
  EXPECT_EQ(proc.Bitmap()->RowPointer(0)[0], 0x3C);
  EXPECT_EQ(proc.UndoCount(), 0);
}

// ---------------------------------------------------------------- Blur

TEST(Blur, KernelOfRadiusTwoAndOneHalf) {
  // Radius 2 gives a symmetric kernel of 15 taps whose fixed-point weights sum to 65535.
  const TBlurKernel k = MakeBlurKernel(2.0);
  EXPECT_EQ(k.half_width, 7);
  const int32_t want[8] = {15095, 12778, 7750, 3368, 1049, 234, 37, 4};
  int32_t sum = 0;
  for (int i = 0; i <= 7; ++i) {
    EXPECT_EQ(k.At(i), want[i]) << i;
    EXPECT_EQ(k.At(-i), want[i]) << -i;
  }
  for (int i = -7; i <= 7; ++i) sum += k.At(i);
  EXPECT_EQ(sum, 65535);
  EXPECT_EQ(MakeBlurKernel(0.5).half_width, 2);
}

// Blurs every row and then every column with the same 1-D pass, as an integer reference for Blur.
std::vector<uint8_t> ReferenceBlur(std::vector<uint8_t> px, int W, int H, int ch, double radius) {
  const TBlurKernel k = MakeBlurKernel(radius);
  const int h = k.half_width;
  auto line = [&](std::vector<int>& s) {
    std::vector<int> o(s.size());
    const int n = int(s.size());
    for (int p = 0; p < n; ++p) {
      // acc starts at 32768 so that the shift by 16 rounds. Taps that fall past either end are
      // collected and then weighted by the edge sample.
      uint32_t acc = 32768, before = 0, after = 0;
      for (int off = -h; off <= h; ++off) {
        if (p + off < 0)
          before += uint32_t(k.At(off));
        else if (p + off > n - 1)
          after += uint32_t(k.At(off));
        else
          acc += uint32_t(k.At(off)) * uint32_t(s[size_t(p + off)]);
      }
      acc += before * uint32_t(s[0]) + after * uint32_t(s[size_t(n - 1)]);
      // With the weights summing to 65535, a uniform v gives 65536·v − v + 32768, and since v <
      // 32768 the shift returns v exactly, which is what UniformImagesAreUnchanged relies on.
      o[size_t(p)] = int((acc >> 16) & 0xFF);
    }
    s = o;
  };
  // ch is 3 for Rgb24 and 1 for Gray8, so the same reference covers both formats.
  auto idx = [&](int x, int y, int c) { return (size_t(y) * W + x) * ch + c; };
  for (int y = 0; y < H; ++y)
    for (int c = 0; c < ch; ++c) {
      std::vector<int> s(static_cast<size_t>(W));
      for (int x = 0; x < W; ++x) s[size_t(x)] = px[idx(x, y, c)];
      line(s);
      for (int x = 0; x < W; ++x) px[idx(x, y, c)] = uint8_t(s[size_t(x)]);
    }
  for (int x = 0; x < W; ++x)
    for (int c = 0; c < ch; ++c) {
      std::vector<int> s(static_cast<size_t>(H));
      for (int y = 0; y < H; ++y) s[size_t(y)] = px[idx(x, y, c)];
      line(s);
      for (int y = 0; y < H; ++y) px[idx(x, y, c)] = uint8_t(s[size_t(y)]);
    }
  return px;
}

TEST(Blur, UniformImagesAreUnchanged) {
  for (int v : {0, 1, 127, 128, 200, 254, 255}) {
    TQvImageProc proc;
    MakeUniform(*proc.Bitmap(), 23, 19, Grey(uint8_t(v)));
    proc.Blur(2.0);
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 23; ++x) ASSERT_EQ(Px(*proc.Bitmap(), x, y), Grey(uint8_t(v))) << v;
  }
}

TEST(Blur, MatchesTheStraightforwardForm) {
  uint32_t seed = 50;
  for (double radius : {2.0, 0.5, 7.3}) {
    for (Size s : kAwkward) {
      for (PixelFormat fmt : {PixelFormat::Rgb24, PixelFormat::Gray8}) {
        TQvImageProc proc;
        TQvBitmap& img = *proc.Bitmap();
        if (fmt == PixelFormat::Rgb24) {
          MakeRandomRgb(img, s.w, s.h, seed++);
        } else {
          img.AllocateBuffer(s.w, s.h, PixelFormat::Gray8);
          for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) img.RowPointer(y)[x] = uint8_t((x * 37 + y * 101 + seed) * 7);
        }
        const int ch = fmt == PixelFormat::Rgb24 ? 3 : 1;
        const auto want = ReferenceBlur(Pixels(img), s.w, s.h, ch, radius);
        proc.Blur(radius);
        ASSERT_EQ(Pixels(img), want) << radius << " " << s.w << "x" << s.h << " ch" << ch;
      }
    }
  }
}

TEST(Blur, CaptionAndNonPositiveRadius) {
  TQvImageProc proc;
  MakeRandomRgb(*proc.Bitmap(), 6, 4, 1);
  const auto before = Pixels(*proc.Bitmap());
  // A radius of 0 leaves the pixels unchanged but still records one undo step, whose caption
  // carries the radius.
  proc.Blur(0);
  EXPECT_EQ(Pixels(*proc.Bitmap()), before);
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoCaption(0), "Blur 0");
  proc.Blur(0.5);
  EXPECT_EQ(proc.UndoCaption(0), "Blur 0.5");
}

// ---------------------------------------------------------------- Wallis filter

// Every extended row and column in loop order, brute-force window sums, writes landing on the
// clamped position; rows that no processed row reaches keep the source.
std::vector<uint8_t> ReferenceWallis(const std::vector<uint8_t>& src, int W, int H, int pw, int ph, int mean,
                                     int spread, int gain, int weight, int limit, bool two) {
  // The image is extended by 15 pixels on every side (see E). lastX and lastY are the last
  // extended indices, and S, the smaller of them, sets the window size.
  const int lastX = W + 29, lastY = H + 29, S = std::min(lastX, lastY);
  // The window is a truncated percentage of S but never below 21. For 999 × 700 at 2 %: S = 729,
  // 0.02 × 729 = 14.58, so the window is 21 and halfW = 11.
  const int winW = std::max(int(std::trunc(pw / 100.0 * S)), 21), winH = std::max(int(std::trunc(ph / 100.0 * S)), 21);
  const int halfW = (winW + 1) / 2, halfH = (winH + 1) / 2;
  // K is the window area. Md is the target mean in 0..1, Sd the target spread (spread × 3 / 100),
  // Wm the weight of the target mean, and Smax the cap on the local spread.
  const double K = double(winW) * winH, Md = mean / 100.0, Sd = spread * 3 / 100.0, A = gain,
               Wm = weight / 100.0, Smax = limit * 6 / 100.0;
  // Extended pixel: coordinates shifted by 15 and clamped, so the margins repeat the edge pixels.
  auto E = [&](int x, int y, int c) {
    return int(src[(size_t(std::clamp(y - 15, 0, H - 1)) * W + std::clamp(x - 15, 0, W - 1)) * 3 + c]);
  };
  // The largest channel plus the smallest, in 0..510, which is twice the HSL lightness.
  auto q = [&](int x, int y) {
    const int b = E(x, y, 0), g = E(x, y, 1), r = E(x, y, 2);
    return std::max({r, g, b}) + std::min({r, g, b});
  };
  // out starts as the source, so rows that no processed row reaches keep their pixels.
  std::vector<uint8_t> out = src;
  // Writes land on the clamped position, so margin positions overwrite edge pixels and the last
  // write in loop order wins.
  auto put = [&](int x, int y, uint8_t b, uint8_t g, uint8_t r) {
    uint8_t* p = &out[(size_t(std::clamp(y - 15, 0, H - 1)) * W + std::clamp(x - 15, 0, W - 1)) * 3];
    p[0] = b;
    p[1] = g;
    p[2] = r;
  };
  // Standard HSL helper that turns p, q and a hue offset into one channel value.
  auto f = [](double p, double qq, double t) {
    if (t < 0)
      t += 1;
    else if (t > 1)
      t -= 1;
    if (6 * t < 1) return p + (qq - p) * 6 * t;
    if (2 * t < 1) return qq;
    if (3 * t < 2) return p + (qq - p) * (2.0 / 3 - t) * 6;
    return p;
  };
  // Scales 0..1 to a byte, rounded to the nearest value and clamped.
  auto byte = [](double v) { return uint8_t(std::clamp(std::nearbyint(v * 255), 0.0, 255.0)); };
  // Only rows at least halfH from both ends of the extended image are processed, but every column
  // is visited. Columns within halfW of either end copy the extended pixel, or write white in
  // two-tone mode. For the right edge, x from W+19 to W+29 are all unprocessed and come after the
  // processed x that map to column W−1, which leaves the last column white in two-tone mode.
  for (int y = halfH; y <= lastY - halfH; ++y)
    for (int x = 0; x <= lastX; ++x) {
      if (x < halfW || x > lastX - halfW) {
        if (two)
          put(x, y, 255, 255, 255);
        else
          put(x, y, uint8_t(E(x, y, 0)), uint8_t(E(x, y, 1)), uint8_t(E(x, y, 2)));
        continue;
      }
      // Brute-force sums of q and q² over the window, which starts halfW left of x and halfH above
      // y and stays inside the extended image because 2·half ≥ win.
      int64_t s1 = 0, s2 = 0;
      for (int yy = y - halfH; yy < y - halfH + winH; ++yy)
        for (int xx = x - halfW; xx < x - halfW + winW; ++xx) {
          s1 += q(xx, yy);
          s2 += int64_t(q(xx, yy)) * q(xx, yy);
        }
      // Local mean in 0..1; 260100 is 510², so the variance is in the same units. It is increased
      // by 1 before the square root, and the result is capped at Smax.
      const double m = (double(s1) / 510.0) / K;
      double s = std::sqrt((double(s2) / 260100.0) / K - m * m + 1);
      if (s > Smax) s = Smax;
      const double ratio = A * Sd / (A * s + Sd + 0.00001);
      // The pixel's deviation from the local mean, scaled by the contrast ratio, plus the local
      // mean and the target mean blended by Wm.
      double v = (q(x, y) / 510.0 - m) * ratio + (1 - Wm) * m + Wm * Md;
      v = std::clamp(v, 0.0, 1.0);
      // Two-tone output is white above 0.5 and black otherwise.
      if (two) {
        const uint8_t c = v > 0.5 ? 255 : 0;
        put(x, y, c, c, c);
        continue;
      }
      // Hue and saturation of the extended pixel; its lightness is then replaced by v.
      const double r = E(x, y, 2) / 255.0, g = E(x, y, 1) / 255.0, b = E(x, y, 0) / 255.0;
      const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), lig = (mx + mn) / 2;
      double hue = 0, sat = 0;
      if (mx != mn) {
        const double d = mx - mn;
        sat = lig >= 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
        hue = mx == r ? (g - b) / d : mx == g ? (b - r) / d + 2 : (r - g) / d + 4;
        hue = hue / 6;
        if (hue < 0) hue += 1;
      }
      // A pixel with zero saturation becomes the grey v.
      if (sat == 0) {
        put(x, y, byte(v), byte(v), byte(v));
      } else {
        const double qq = v <= 0.5 ? v * (1 + sat) : v + sat - v * sat, p = 2 * v - qq;
        // Channel 0 takes the hue offset by −1/3, channel 1 the hue itself and channel 2 the hue
        // offset by +1/3, following the channel order in E.
        put(x, y, byte(f(p, qq, hue - 1.0 / 3)), byte(f(p, qq, hue)), byte(f(p, qq, hue + 1.0 / 3)));
      }
    }
  return out;
}

TEST(Wallis, WindowIsTwentyOneForSmallImages) {
  const TWallisWindow small = WallisWindowFor(999, 700, 2, 2);
  EXPECT_EQ(small.win_w, 21);
  EXPECT_EQ(small.win_h, 21);
  EXPECT_EQ(small.half_w, 11);
  EXPECT_EQ(small.half_h, 11);
  // 3000 × 2000 gives S = 2029 and 40.58 truncates to 40; the half is (40 + 1) / 2 = 20.
  const TWallisWindow large = WallisWindowFor(3000, 2000, 2, 2);  // 0.02 × 2029
  EXPECT_EQ(large.win_w, 40);
  EXPECT_EQ(large.half_w, 20);
}

TEST(Wallis, TwoToneIsPureBlackOrWhiteWithAWhiteLastColumn) {
  TQvImageProc proc;
  MakeRandomRgb(*proc.Bitmap(), 40, 30, 8);
  proc.WallisFilter(2, 2, 50, 50, 50, 10, 50, true);
  TQvBitmap& img = *proc.Bitmap();
  int black = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const TRGB c = Px(img, x, y);
      ASSERT_TRUE(c == Grey(0) || c == Grey(255)) << x << "," << y;
      if (x == 39) {
        EXPECT_EQ(c, Grey(255)) << y;
      }
      black += c == Grey(0);
    }
  EXPECT_GT(black, 0);
  EXPECT_EQ(proc.UndoCaption(0), "MedianFilter");
}

// The colours the HSL round trip gets wrong most easily: greys, saturated primaries and
// secondaries, colours whose largest channel is shared by two channels, near-greys, and a few
// ordinary colours, placed at random.
void MakeTrickyRgb(TQvBitmap& b, int w, int h, uint32_t seed) {
  static const TRGB kColours[] = {
      Grey(0),           Grey(1),           Grey(127),         Grey(128),         Grey(255),
      {0, 0, 255},       {0, 255, 0},       {255, 0, 0},       {255, 255, 0},     {255, 0, 255},
      {0, 255, 255},     {40, 200, 200},    {200, 40, 200},    {200, 200, 40},    {17, 17, 90},
      {128, 127, 127},   {254, 255, 255},   {0, 0, 1},         {1, 0, 0},         {64, 128, 192},
      {10, 250, 128},    {128, 64, 64},     {255, 254, 0},     {3, 2, 1}};
  std::mt19937 rng(seed);
  test::MakeRgb(b, w, h, [&](int32_t, int32_t) { return kColours[rng() % std::size(kColours)]; });
}

TEST(Wallis, MatchesTheStraightforwardForm) {
  struct Case {
    int w, h, pw, ph;
    bool two;
    bool tricky = false;  // MakeTrickyRgb instead of random colours
  };
  // 100 % windows are taller than 30 rows: some output rows are reached by no processed row.
  // 43 % and 45 % of 41 + 29 give windows of 30 and 31 rows (halfH 15 and 16): the largest window
  // with which the first and last rows are still processed, and the smallest without.
  // 600 columns span several blocks of the pixel work with a short one at the end.
  const Case cases[] = {{1, 1, 2, 2, false},   {1, 6, 2, 2, false},  {6, 1, 2, 2, true},  {23, 17, 2, 2, false},
                        {40, 33, 2, 2, true},  {12, 10, 100, 100, false}, {30, 9, 60, 100, false},
                        {9, 30, 100, 20, true}, {1, 1, 2, 2, false, true}, {7, 1, 2, 2, false, true},
                        {1, 11, 2, 2, false, true}, {41, 41, 43, 43, false, true}, {41, 41, 45, 45, false},
                        {41, 41, 43, 45, true, true}, {37, 29, 100, 100, false, true}, {53, 47, 2, 2, false, true},
                        {600, 3, 2, 2, false}, {601, 2, 2, 2, false, true}, {599, 2, 2, 2, true}};
  uint32_t seed = 70;
  for (const Case& c : cases) {
    TQvImageProc proc;
    if (c.tricky)
      MakeTrickyRgb(*proc.Bitmap(), c.w, c.h, seed++);
    else
      MakeRandomRgb(*proc.Bitmap(), c.w, c.h, seed++);
    const auto src = Pixels(*proc.Bitmap());
    // The same five tone arguments as the filter call, so the only things that vary are size,
    // window and two-tone mode.
    const auto want = ReferenceWallis(src, c.w, c.h, c.pw, c.ph, 50, 50, 50, 10, 50, c.two);
    proc.WallisFilter(c.pw, c.ph, 50, 50, 50, 10, 50, c.two);
    ASSERT_EQ(Pixels(*proc.Bitmap()), want) << c.w << "x" << c.h << " " << c.pw << "/" << c.ph << (c.two ? " two-tone" : "")
                                            << (c.tricky ? " tricky" : "");
  }
  // Other arguments reach the spread limit and the weights.
  TQvImageProc proc;
  MakeRandomRgb(*proc.Bitmap(), 25, 22, 5);
  const auto src = Pixels(*proc.Bitmap());
  // Spread 120 and limit 5 give Sd = 3.6 and Smax = 0.3, which makes the cap on the local spread
  // take effect.
  const auto want = ReferenceWallis(src, 25, 22, 3, 5, 30, 120, 7, 60, 5, false);
  proc.WallisFilter(3, 5, 30, 120, 7, 60, 5, false);
  EXPECT_EQ(Pixels(*proc.Bitmap()), want);
}

// The result is written over the source rows; rows paged from a file must come out the same.
TEST(Wallis, FileLocatedImageMatchesTheStraightforwardForm) {
  // Puts the threshold back even when an ASSERT leaves the test early.
  struct Restore {
    int64_t saved = DefaultFileThreshold;
    ~Restore() { DefaultFileThreshold = saved; }
  } restore;
  // A threshold of 0 places every new bitmap in a temporary file, as the ASSERT below checks.
  DefaultFileThreshold = 0;
  struct Case {
    int w, h, pw, ph;
    bool two;
  };
  for (const Case& c : {Case{53, 47, 2, 2, false}, Case{41, 41, 45, 45, true}, Case{30, 9, 60, 100, false}}) {
    TQvImageProc proc;
    MakeRandomRgb(*proc.Bitmap(), c.w, c.h, 17);
    ASSERT_EQ(proc.Bitmap()->Location(), qvTempFile);
    const auto src = Pixels(*proc.Bitmap());
    const auto want = ReferenceWallis(src, c.w, c.h, c.pw, c.ph, 50, 50, 50, 10, 50, c.two);
    proc.WallisFilter(c.pw, c.ph, 50, 50, 50, 10, 50, c.two);
    EXPECT_EQ(Pixels(*proc.Bitmap()), want) << c.w << "x" << c.h;
  }
}

// The image is replaced by the filtered buffer, which is a new buffer even though the pixels are
// written in place.
TEST(Wallis, ResultHasTheStateOfANewBuffer) {
  TQvImageProc proc;
  TQvBitmap& img = *proc.Bitmap();
  // In an all-white image q is 510, so m = 1 and s = 1 (under the cap of 3), and v = 0.9 × 1 + 0.1
  // × 0.5 = 0.95, which becomes 242. That is why the centre pixel is no longer white.
  MakeUniform(img, 5, 4, Grey(255));
  img.AlphaPlane();
  img.AllWhite = true;
  img.MonoConversion = 0;
  proc.WallisFilter(2, 2, 50, 50, 50, 10, 50, false);
  EXPECT_FALSE(img.HasAlphaPlane());
  EXPECT_FALSE(img.AllWhite);
  EXPECT_EQ(img.MonoConversion, 1);
  EXPECT_NE(Px(img, 2, 2), Grey(255));
}

TEST(Wallis, ProgressStaysWithinRange) {
  TQvImageProc proc;
  MakeRandomRgb(*proc.Bitmap(), 20, 10, 2);
  int calls = 0;
  proc.OnProgress = [&](void*, int p) {
    EXPECT_GE(p, 1);
    EXPECT_LE(p, 100);
    ++calls;
  };
  proc.WallisFilter(2, 2, 50, 50, 50, 10, 50, false);
  // A 10-row image has 10 + 30 extended rows.
  EXPECT_EQ(calls, 10 + 30);  // one report before each extended row
}

}  // namespace
}  // namespace qv
