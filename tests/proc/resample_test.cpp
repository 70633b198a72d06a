// Resampling: the target-size rule, the operation on the processing component, and the methods
// other than the area method (nearest stretch, kernel method, fast linear, mono methods).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "proc/image_proc.h"
#include "proc/resample.h"
#include "proc/resample_methods.h"
#include "proc_test_util.h"

namespace qv {
namespace {

using test::MakeRandomRgb;
using test::MakeRgb;
using test::MonoBit;
using test::Px;

TRGB Grey(uint8_t v) { return TRGB{v, v, v}; }

void Row(TQvBitmap& b, std::initializer_list<uint8_t> greys) {
  std::vector<uint8_t> g(greys);
  MakeRgb(b, int32_t(g.size()), 1, [&](int x, int) { return Grey(g[size_t(x)]); });
}

// Reads row y of an Rgb24 image as greys, failing the expectation for any pixel whose channels
// differ.
std::vector<uint8_t> GreyRow(TQvBitmap& b, int y = 0) {
  std::vector<uint8_t> out;
  for (int x = 0; x < b.Width(); ++x) {
    TRGB c = Px(b, x, y);
    EXPECT_TRUE(c.r == c.g && c.g == c.b);
    out.push_back(c.g);
  }
  return out;
}

void ResampleTo(TQvBitmap& src, TQvBitmap& dst, int w, int h, TResampleFilter f) {
  dst.AllocateBuffer(w, h, src.PixelFormat());
  ResampleBuffer(src, dst, f);
}

TEST(ResampleTargetSize, Rule) {
  struct Case {
    int W, H, nw, nh, w, h;
  };
  // Worked from the cases: -1 derives a side from the other request by the aspect ratio,
  // truncated, so 1024 wide gives 2000 × 1024 / 3000 = 682.67 → 682, and 768 high gives 3000 × 768
  // / 2000 = 1152. A derived 0 or 0.67 becomes 1, other negatives are taken by magnitude, and 0 on
  // both sides keeps the source size.
  const Case cases[] = {
      {3000, 2000, 1024, -1, 1024, 682}, {3000, 2000, -1, 768, 1152, 768}, {3000, 2000, -1, 0, 1, 2000},
      {3000, 2000, -5, 100, 5, 100},     {3000, 2000, 0, 0, 3000, 2000},   {3000, 2000, 0, -1, 3000, 2000},
      {3000, 2000, 1, -1, 1, 1},         {3000, 2000, 500, -7, 500, 7},
      // W × nh overflows 32 bits; the 64-bit product gives the right width.
      {60000, 50000, -1, 40000, 48000, 40000},
  };
  for (const Case& c : cases) {
    TResampleSize s = ResampleTargetSize(c.W, c.H, c.nw, c.nh);
    EXPECT_EQ(s.width, c.w) << c.W << "x" << c.H << " (" << c.nw << "," << c.nh << ")";
    EXPECT_EQ(s.height, c.h) << c.W << "x" << c.H << " (" << c.nw << "," << c.nh << ")";
  }
  // A derived width of 2 × 2000000000 = 4000000000 does not fit a 32-bit side, so the rule throws.
  EXPECT_THROW(ResampleTargetSize(2, 1, -1, 2000000000), EQvImageTooLarge);
}

// The aspect gives 200 × 102 / 300 = 68. The undo entry keeps the 300-wide bitmap, with a caption
// built from the arguments as passed.
TEST(Resample, OperationKeepsAspectAndRecordsItsCaption) {
  TQvImageProc proc;
  MakeRandomRgb(*proc.Bitmap(), 300, 200, 1);
  proc.Resample(102, -1, rfBicubic);
  EXPECT_EQ(proc.Bitmap()->Width(), 102);
  EXPECT_EQ(proc.Bitmap()->Height(), 68);
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoCaption(0), "Resample 102,-1");
  EXPECT_EQ(proc.UndoBitmap(0)->Width(), 300);

  proc.Resample(-1, 0, rfBicubic);  // keeps the height, width from a height of 0
  EXPECT_EQ(proc.Bitmap()->Width(), 1);
  EXPECT_EQ(proc.Bitmap()->Height(), 68);
  EXPECT_EQ(proc.UndoCaption(0), "Resample -1,0");
}

// With -1 on both sides nothing is derived and the pixels stay as they were, yet an undo entry is
// still recorded.
TEST(Resample, BothSidesNegativeKeepsTheImageButRecordsUndo) {
  TQvImageProc proc;
  MakeRandomRgb(*proc.Bitmap(), 9, 7, 2);
  auto before = test::PixelBytes(*proc.Bitmap());
  proc.Resample(-1, -1, rfBicubic);
  EXPECT_EQ(proc.Bitmap()->Width(), 9);
  EXPECT_EQ(test::PixelBytes(*proc.Bitmap()), before);
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoCaption(0), "Resample -1,-1");
}

TEST(Resample, EmptyImageDoesNothing) {
  TQvImageProc proc;
  proc.Resample(100, -1, rfBicubic);
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_EQ(proc.Bitmap()->Width(), 0);
}

// ---- Nearest stretch: every format, palette kept ----

TEST(NearestStretch, EveryFormatPicksTheTruncatedSourcePosition) {
  // rfNone copies, for any pixel format, the source pixel at the truncated position x × W / w, y ×
  // H / h. For a width of 11, column 10 takes int(10 × 5 / 11) = int(4.55) = 4.
  for (PixelFormat fmt : {PixelFormat::Mono1, PixelFormat::Palette8, PixelFormat::Gray8, PixelFormat::Gray16,
                          PixelFormat::Rgb24, PixelFormat::Float32}) {
    TQvBitmap src, dst;
    src.AllocateBuffer(5, 3, fmt);
    const int bits = src.BitCount();
    // Each source pixel gets a distinct value (Mono1: a pattern).
    for (int y = 0; y < 3; ++y) {
      uint8_t* r = src.RowPointer(y);
      for (int x = 0; x < 5; ++x) {
        if (bits == 1) {
          if ((x + 2 * y) % 3 == 0) r[0] |= uint8_t(0x80 >> x);
        } else {
          // The first byte of each pixel, 16y + 3x + 1, differs across all 15 pixels, so a wrong
          // pick shows.
          for (int b = 0; b < bits / 8; ++b) r[x * bits / 8 + b] = uint8_t(16 * y + 3 * x + b + 1);
        }
      }
    }
    if (fmt == PixelFormat::Palette8) src.Palette()[7] = TRGB{1, 2, 3};
    for (auto [w, h] : {std::pair{11, 7}, {2, 2}}) {
      dst.AllocateBuffer(w, h, fmt);
      ResampleBuffer(src, dst, rfNone);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int sx = int(x * (5.0 / w)), sy = int(y * (3.0 / h));
          if (bits == 1) {
            ASSERT_EQ(MonoBit(dst, x, y), MonoBit(src, sx, sy)) << x << "," << y;
          } else {
            const int n = bits / 8;
            ASSERT_EQ(0, std::memcmp(dst.RowPointer(y) + x * n, src.RowPointer(sy) + sx * n, size_t(n)))
                << int(fmt) << " " << x << "," << y;
          }
        }
      EXPECT_EQ(dst.PixelFormat(), fmt);
      if (fmt == PixelFormat::Palette8) {
        EXPECT_EQ(dst.Palette()[7], (TRGB{1, 2, 3}));
      }
    }
  }
}

// ---- Kernel method ----

TEST(KernelMethod, KernelValues) {
  // Worked values: triangle 1 - 0.25 = 0.75; Hermite 2·0.25³ - 3·0.25² + 1 = 0.84375; Bell 0.75 -
  // 0.25² = 0.6875, and 0.5·(1.5 - 1)² = 0.125 at 1; B-spline 2/3 at 0 and 0.5³/6 at 1.5; Lanczos3
  // is 1 at 0 and 0 at whole numbers; nearest counts 0.5 inside and -0.5 outside.
  struct Case {
    TResampleFilter f;
    double x, want;
  };
  const Case cases[] = {
      {rfTriangle, 0.25, 0.75},     {rfTriangle, -1, 0},          {rfLinear, 0.5, 0.5},
      {rfHermite, 0.5, 0.5},        {rfHermite, 0.25, 0.84375},   {rfBell, 0.25, 0.6875},
      {rfBell, 1, 0.125},           {rfBSpline, 0, 2.0 / 3},      {rfBSpline, 1.5, 0.125 / 6},
      {rfLanczos3, 0, 1},           {rfLanczos3, 1, 0},           {rfLanczos3, 3, 0},
      {rfMitchell, 0, 16.0 / 18},   {rfMitchell, 1.5, (-(7.0 / 3) * 3.375 + 27 - 30 + 32.0 / 3) / 6},
      {rfNearest, 0.5, 1},          {rfNearest, -0.5, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(resample_detail::KernelValue(c.f, c.x), c.want, 1e-12) << int(c.f) << " at " << c.x;
  EXPECT_NEAR(resample_detail::KernelValue(rfLanczos3, 0.5), (2 / M_PI) * (3 / M_PI), 1e-12);  // sinc(1/2) sinc(1/6)
}

// For 2 → 3, the middle output lies halfway between 0 and 255, at 127.5, and is stored as 127.
TEST(KernelMethod, TriangleEnlargementAndMirroredReduction) {
  TQvBitmap src, dst;
  Row(src, {0, 255});
  ResampleTo(src, dst, 3, 1, rfTriangle);
  EXPECT_EQ(GreyRow(dst), (std::vector<uint8_t>{0, 127, 255}));

  // 4 → 2: weights 85, 57, 28 on either side, folded back at the edges.
  Row(src, {0, 60, 120, 180});
  ResampleTo(src, dst, 2, 1, rfTriangle);
  EXPECT_EQ(GreyRow(dst), (std::vector<uint8_t>{53, 146}));
}

// From 13 × 11, the 3 × 2 target reduces both axes, 29 × 31 enlarges both and 1 × 5 collapses to
// one column; the flat colour must come back exactly each time.
TEST(KernelMethod, UniformImageStaysUniformUnderEveryKernel) {
  for (TResampleFilter f : {rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest, rfLinear}) {
    for (auto [w, h] : {std::pair{3, 2}, {29, 31}, {1, 5}}) {
      TQvBitmap src, dst;
      test::MakeUniform(src, 13, 11, TRGB{17, 128, 250});
      ResampleTo(src, dst, w, h, f);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(Px(dst, x, y), (TRGB{17, 128, 250})) << int(f) << " " << w << "x" << h;
    }
  }
}

TEST(KernelMethod, SinglePixelSourceFillsTheDestination) {
  TQvBitmap src, dst;
  test::MakeUniform(src, 1, 1, TRGB{9, 99, 199});
  ResampleTo(src, dst, 4, 3, rfLanczos3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Px(dst, x, y), (TRGB{9, 99, 199}));
}

// 0x40 sets the second bit from the top, so pixel 0 is 0 and pixel 1 is 1. The kernel method
// outputs Rgb24 with mono 0 and 1 as 0 and 255, giving the same 127 midpoint as the grey case.
TEST(KernelMethod, MonoSourceGivesGreyRgb) {
  TQvBitmap src, dst;
  src.AllocateBuffer(2, 1, PixelFormat::Mono1);
  src.RowPointer(0)[0] = 0x40;  // black, white
  ResampleTo(src, dst, 3, 1, rfTriangle);
  ASSERT_EQ(dst.PixelFormat(), PixelFormat::Rgb24);
  EXPECT_EQ(GreyRow(dst), (std::vector<uint8_t>{0, 127, 255}));
}

// ---- Fast linear ----

TEST(FastLinear, InterpolatesUpAndAveragesDown) {
  TQvBitmap src, dst;
  Row(src, {0, 255});
  // For 2 → 4, outputs 0 and 127 are interpolated; the last two fall at or past the last source
  // pixel and hold 255.
  ResampleTo(src, dst, 4, 1, rfFastLinear);
  EXPECT_EQ(GreyRow(dst), (std::vector<uint8_t>{0, 127, 255, 255}));

  // Reduction: column i averages left(i)..right(i); the last column takes its left pixel only.
  Row(src, {0, 60, 120, 180});
  ResampleTo(src, dst, 2, 1, rfFastLinear);
  EXPECT_EQ(GreyRow(dst), (std::vector<uint8_t>{60, 120}));

  // Vertical interpolation between rows.
  MakeRgb(src, 1, 2, [](int, int y) { return Grey(y ? 200 : 100); });
  // For 1 × 2 → 1 × 4, row 1 lies halfway between 100 and 200, and row 3, past the last source
  // row, holds 200.
  ResampleTo(src, dst, 1, 4, rfFastLinear);
  EXPECT_EQ(Px(dst, 0, 1), Grey(150));
  EXPECT_EQ(Px(dst, 0, 3), Grey(200));
}

// ---- Mono methods ----

TEST(MonoFast, ThirdReductionCountsWhitePixelsInEachWindow) {
  TQvImageProc proc;
  TQvBitmap& img = *proc.Bitmap();
  img.AllocateBuffer(6, 6, PixelFormat::Mono1);
  img.Fill(1);
  test::SetMonoBit(img, 0, 0, false);  // in the window of (0, 0): rows 0..1, columns 0..1
  test::SetMonoBit(img, 4, 4, false);  // in the window of (1, 1): rows 1..4, columns 1..4
  test::SetMonoBit(img, 5, 5, false);  // in no window
  // A Mono1 image comes out as Rgb24 grey, each output being 255 times the white share of its
  // window. Worked: 3 of 4 white gives 255 × 3 / 4 = 191, and 15 of 16 gives 239.
  proc.Resample(2, 2, rfBicubic);
  ASSERT_EQ(img.PixelFormat(), PixelFormat::Rgb24);
  EXPECT_EQ(Px(img, 0, 0), Grey(255 * 3 / 4));
  EXPECT_EQ(Px(img, 1, 1), Grey(255 * 15 / 16));
  EXPECT_EQ(Px(img, 1, 0), Grey(255));  // rows 0..1, columns 1..4: all white
}

// At the same size a Mono1 image stays mono with its bits unchanged; 0xA5 gives a mixed pattern to
// compare.
TEST(MonoFast, SameSizeStaysMonoAndEnlargementInterpolates) {
  TQvImageProc proc;
  TQvBitmap& img = *proc.Bitmap();
  img.AllocateBuffer(10, 3, PixelFormat::Mono1);
  img.RowPointer(1)[0] = 0xA5;
  auto before = test::PixelBytes(img);
  proc.Resample(10, 3, rfBicubic);
  EXPECT_EQ(img.PixelFormat(), PixelFormat::Mono1);
  EXPECT_EQ(test::PixelBytes(img), before);

  // Enlarging 2 → 4 switches to Rgb24 and interpolates, with 0 and 1 becoming 0 and 255.
  img.AllocateBuffer(2, 1, PixelFormat::Mono1);
  img.RowPointer(0)[0] = 0x40;
  proc.Resample(4, 1, rfBilinear);
  ASSERT_EQ(img.PixelFormat(), PixelFormat::Rgb24);
  EXPECT_EQ(GreyRow(img), (std::vector<uint8_t>{0, 127, 255, 255}));
}

// ---- Other formats, alpha plane ----

TEST(Resample, OtherFormatsGoThroughRgb) {
  TQvBitmap src, dst;
  src.AllocateBuffer(4, 4, PixelFormat::Gray8);
  src.Fill(100);
  ResampleTo(src, dst, 2, 2, rfBicubic);
  ASSERT_EQ(dst.PixelFormat(), PixelFormat::Rgb24);
  EXPECT_EQ(Px(dst, 1, 1), Grey(100));
  EXPECT_EQ(src.PixelFormat(), PixelFormat::Gray8);  // the source itself is left as it was
}

TEST(Resample, AlphaPlaneTravelsAlong) {
  TQvBitmap src, dst;
  MakeRgb(src, 4, 4, [](int, int) { return TRGB{10, 20, 30}; });
  TQvBitmap& a = src.AlphaPlane();
  // Columns 0 and 1 are hidden (alpha 0) and columns 2 and 3 are shown.
  for (int y = 0; y < 4; ++y) {
    uint8_t* r = a.RowPointer(y);
    r[0] = r[1] = 0;
    r[2] = r[3] = 255;
  }
  a.AllWhite = false;
  ResampleTo(src, dst, 2, 2, rfBicubic);
  // Hidden pixels turn grey before filtering.
  EXPECT_EQ(Px(src, 0, 0), Grey(128));
  EXPECT_EQ(Px(src, 3, 0), (TRGB{10, 20, 30}));
  ASSERT_TRUE(dst.HasAlphaPlane());
  // The plane goes through fast linear: column 0 averages 0, 0, 255; column 1 takes 255.
  EXPECT_EQ(dst.AlphaPlane().RowPointer(0)[0], 85);
  EXPECT_EQ(dst.AlphaPlane().RowPointer(1)[1], 255);
  EXPECT_FALSE(dst.AlphaPlane().AllWhite);

  // In a nearest stretch of 4 → 8, column 3 maps to int(3 × 4 / 8) = 1, which is hidden, and
  // column 4 maps to 2, which is shown.
  ResampleTo(src, dst, 8, 8, rfNone);
  ASSERT_TRUE(dst.HasAlphaPlane());
  EXPECT_EQ(dst.AlphaPlane().RowPointer(5)[3], 0);
  EXPECT_EQ(dst.AlphaPlane().RowPointer(5)[4], 255);
}

// ---- File-located buffers give the same bytes as memory ----

TEST(Resample, FileLocatedBuffersGiveTheSameResult) {
  struct Case {
    TResampleFilter f;
    PixelFormat fmt;
    int w, h;
  };
  const Case cases[] = {
      {rfBicubic, PixelFormat::Rgb24, 13, 9},  {rfBicubic, PixelFormat::Rgb24, 71, 50},
      {rfBilinear, PixelFormat::Rgb24, 60, 7}, {rfLanczos3, PixelFormat::Rgb24, 20, 61},
      {rfFastLinear, PixelFormat::Rgb24, 70, 11}, {rfNone, PixelFormat::Rgb24, 50, 50},
      {rfBicubic, PixelFormat::Mono1, 11, 9},  {rfBicubic, PixelFormat::Mono1, 90, 70},
      {rfMitchell, PixelFormat::Mono1, 30, 30},
  };
  // DefaultFileThreshold is global, so it is saved here and restored at the end.
  const int64_t saved = DefaultFileThreshold;
  for (const Case& c : cases) {
    std::vector<uint8_t> results[2];
    for (int file = 0; file < 2; ++file) {
      // A threshold of 0 places new buffers in a temporary file and -1 keeps them in memory, as
      // the Location check confirms.
      DefaultFileThreshold = file ? 0 : -1;
      TQvBitmap src, dst;
      if (c.fmt == PixelFormat::Rgb24) {
        MakeRandomRgb(src, 37, 29, 99);
      } else {
        src.AllocateBuffer(37, 29, PixelFormat::Mono1);
        for (int y = 0; y < 29; ++y)
          for (int x = 0; x < 37; ++x) test::SetMonoBit(src, x, y, (x * 7 + y * 3) % 5 < 2);
      }
      ASSERT_EQ(src.Location(), file ? qvTempFile : qvMemoryBlock);
      ResampleTo(src, dst, c.w, c.h, c.f);
      results[file] = test::PixelBytes(dst);
    }
    EXPECT_EQ(results[0], results[1]) << int(c.f) << " " << c.w << "x" << c.h;
  }
  DefaultFileThreshold = saved;
}

}  // namespace
}  // namespace qv
