// The area method (rfBicubic, rfBilinear): the worked examples, and the tabled implementation
// against a straightforward walk that evaluates every piece afresh.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "proc/image_proc.h"
#include "proc/resample.h"
#include "proc/resample_methods.h"
#include "proc_test_util.h"

namespace qv {
namespace {

using test::MakeRandomRgb;
using test::MakeRgb;
using test::Px;

// ---- The straightforward form: one walk per vertical piece, every sample computed in place. ----

double W1(double t) { return t * t * t - 2 * t * t + 1; }
double W2(double t) { return -t * t * t + 5 * t * t - 8 * t + 4; }
// Cubic interpolation between p0 and p1 at offset s past p0, with the four taps weighted by their
// distances s+1, s, s-1 and s-2. At s = 0 it gives p0 and at s = 1 it gives p1; any overshoot in
// between is clamped to 0..255 but not rounded.
double C(double pm1, double p0, double p1, double p2, double s) {
  double v = pm1 * W2(std::fabs(s + 1)) + p0 * W1(std::fabs(s)) + p1 * W1(std::fabs(s - 1)) +
             p2 * W2(std::fabs(s - 2));
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

// src: W × H × 3 bytes, top row first. Returns w × h × 3 bytes.
std::vector<uint8_t> ReferenceArea(const std::vector<uint8_t>& src, int W, int H, int w, int h, bool cubic) {
  const double gx = double(W) / w, gy = double(H) / h;
  // Mode 0 enlarges both axes, 1 only the horizontal, 2 only the vertical, and 3 neither, a ratio
  // of exactly 1 counting as a reduction. Only enlarged axes are interpolated; a reduced axis uses
  // the plain source value.
  const int mode = (gx < 1 && gy < 1) ? 0 : (gx < 1) ? 1 : (gy < 1) ? 2 : 3;
  // Widths of the horizontal pieces, with the axis cut at every source column edge (integers) and
  // every destination edge (multiples of gx). When two edges coincide, the destination edge is
  // taken first and a zero-width piece follows, which keeps the inner walk below in step with this
  // table.
  std::vector<double> piece(size_t(W + w));
  double B = 0, D = 0;
  int n = 1;
  for (auto& p : piece) {
    // The 0.0001 margin lets a destination edge that should land on an integer count as reached
    // despite rounding in D.
    if (n + 0.0001 >= D + gx) {
      D += gx;
      p = D - B;
    } else {
      p = n - B;
      n++;
    }
    B += p;
  }
  auto at = [&](int row, int x, int c) -> double { return src[(size_t(row) * W + x) * 3 + c]; };
  std::vector<uint8_t> out(size_t(w) * h * 3);
  std::vector<double> acc(size_t(w) * 3, 0);
  int j = 0, done = 0;
  double Y = 0, E = 0;
  while (done < h) {
    bool complete;
    double height, sy;
    // The vertical piece follows the same rule. If the next destination row edge comes first, the
    // piece ends there, sy is that edge's offset inside row j and the destination row completes.
    // Otherwise the piece runs to the bottom of row j with sy = 1. Either way the sample sits at
    // the piece's far end.
    if (j + 1 + 0.0001 >= E + gy) {
      E += gy;
      height = E - Y;
      sy = E - j;
      complete = true;
    } else {
      height = j + 1 - Y;
      sy = 1.0;
      complete = false;
    }
    Y += height;
    // Neighbour rows are clamped to the image: the row above falls back to j at the top, and the
    // rows below fall back towards the last row.
    const int ra = j - 1 >= 0 ? j - 1 : j, rc = j + 1 < H ? j + 1 : j, rd = j + 2 < H ? j + 2 : rc;
    // x is the source column, k the destination column and m the piece index; m advances on every
    // step, so the edge choices must match those made for the table.
    int x = 0, k = 0, m = 0;
    double F = 0;
    while (k < w) {
      bool colc;
      double sx;
      if (x + 1 + 0.0001 >= F + gx) {
        F += gx;
        sx = F - x;
        colc = true;
      } else {
        sx = 1.0;
        colc = false;
      }
      // Each patch adds its area times one sample. The areas under one destination pixel sum to gx
      // × gy, the divisor used when the row completes.
      const double area = piece[size_t(m)] * height;
      m++;
      const int xm1 = x == 0 ? x : x - 1, xp1 = x == W - 1 ? x : x + 1, xp2 = x + 1 >= W - 1 ? xp1 : x + 2;
      for (int c = 0; c < 3; ++c) {
        double v;
        auto hsample = [&](int r) { return C(at(r, xm1, c), at(r, x, c), at(r, xp1, c), at(r, xp2, c), sx); };
        // With both axes reduced the patch takes the source pixel itself, so the output is the
        // exact area mean, truncated.
        if (mode == 3) {
          v = at(j, x, c);
        } else if (cubic) {
          // With both axes enlarged, four horizontal cubic samples are each truncated to a whole
          // number before the vertical cubic combines them.
          if (mode == 0)
            v = C(std::trunc(hsample(ra)), std::trunc(hsample(j)), std::trunc(hsample(rc)), std::trunc(hsample(rd)), sy);
          else if (mode == 1)
            v = hsample(j);
          else
            v = C(at(ra, x, c), at(j, x, c), at(rc, x, c), at(rd, x, c), sy);
        } else {
          if (mode == 0)
            v = (1 - sy) * ((1 - sx) * at(j, x, c) + sx * at(j, xp1, c)) +
                sy * ((1 - sx) * at(rc, x, c) + sx * at(rc, xp1, c));
          else if (mode == 1)
            v = (1 - sx) * at(j, x, c) + sx * at(j, xp1, c);
          else
            v = (1 - sy) * at(j, x, c) + sy * at(rc, x, c);
        }
        acc[size_t(k) * 3 + c] += area * v;
      }
      if (colc)
        k++;
      else
        x++;
    }
    // Divide by the full area of one destination pixel and truncate. For 2 × 2 → 1, a channel
    // summing to 47 gives 47 / 4 = 11.75, stored as 11.
    if (complete) {
      for (size_t i = 0; i < acc.size(); ++i) {
        out[size_t(done) * w * 3 + i] = uint8_t(std::trunc(acc[i] / (gx * gy)));
        acc[i] = 0;
      }
      done++;
    } else {
      // Only a piece that ended at the bottom of row j moves on; a completed destination row may
      // end inside j, and the next piece continues from there.
      j++;
    }
  }
  return out;
}

std::vector<uint8_t> Bytes(TQvBitmap& b) { return test::PixelBytes(b); }

void Resample(TQvBitmap& src, TQvBitmap& dst, int w, int h, TResampleFilter f) {
  dst.AllocateBuffer(w, h, src.PixelFormat());
  ResampleBuffer(src, dst, f);
}

// ---- Worked examples ----

TEST(AreaResample, PhotoReductionIsTheTruncatedAreaMean) {
  TQvImageProc proc;
  MakeRandomRgb(*proc.Bitmap(), 3000, 2000, 7);
  std::vector<uint8_t> src = Bytes(*proc.Bitmap());
  // A height of -1 keeps the aspect: 2000 × 1024 / 3000 = 682.67, truncated to 682.
  proc.Resample(1024, -1, rfBicubic);
  TQvBitmap& out = *proc.Bitmap();
  ASSERT_EQ(out.Width(), 1024);
  ASSERT_EQ(out.Height(), 682);
  ASSERT_EQ(out.PixelFormat(), PixelFormat::Rgb24);
  // Exact mean of the source under each output pixel, with fractional coverage at the edges.
  const double gx = 3000.0 / 1024, gy = 2000.0 / 682;
  for (auto [ox, oy] : {std::pair{0, 0}, {1, 1}, {511, 300}, {1023, 681}, {700, 13}}) {
    const double x0 = ox * gx, x1 = (ox + 1) * gx, y0 = oy * gy, y1 = (oy + 1) * gy;
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      // Every source pixel touched by the span [x0, x1) × [y0, y1), clipped at the image edge,
      // weighted by its overlap.
      for (int y = int(y0); y < std::min(2000, int(std::ceil(y1))); ++y)
        for (int x = int(x0); x < std::min(3000, int(std::ceil(x1))); ++x) {
          const double cover = (std::min(x1, x + 1.0) - std::max(x0, double(x))) *
                               (std::min(y1, y + 1.0) - std::max(y0, double(y)));
          sum += cover * src[(size_t(y) * 3000 + x) * 3 + c];
        }
      const double mean = sum / (gx * gy);
      const int got = test::Ch(Px(out, ox, oy), c);
      // Truncated, so the result sits at or just below the exact mean.
      EXPECT_LE(got, mean + 1e-6) << ox << "," << oy << " c" << c;
      EXPECT_GT(got, mean - 1 - 1e-6) << ox << "," << oy << " c" << c;
    }
  }
}

TEST(AreaResample, TwoByTwoToOneIsTheTruncatedMean) {
  TQvBitmap src, dst;
  const TRGB px[4] = {{10, 0, 255}, {11, 1, 255}, {12, 2, 254}, {14, 3, 254}};
  MakeRgb(src, 2, 2, [&](int x, int y) { return px[y * 2 + x]; });
  Resample(src, dst, 1, 1, rfBicubic);
  EXPECT_EQ(Px(dst, 0, 0), (TRGB{11, 1, 254}));  // 47/4, 6/4, 1018/4, truncated
}

// With gx = gy = 3, each destination pixel is one whole 3 × 3 block, so truncating the mean equals
// integer division of the block sum.
TEST(AreaResample, IntegerReductionIsTheBlockSumDivNine) {
  TQvBitmap src, dst;
  MakeRandomRgb(src, 3000, 3, 11);
  Resample(src, dst, 1000, 1, rfBicubic);
  for (int ox = 0; ox < 1000; ++ox)
    for (int c = 0; c < 3; ++c) {
      int sum = 0;
      for (int y = 0; y < 3; ++y)
        for (int x = 3 * ox; x < 3 * ox + 3; ++x) sum += test::Ch(Px(src, x, y), c);
      ASSERT_EQ(test::Ch(Px(dst, ox, 0), c), sum / 9) << ox;
    }
}

TEST(AreaResample, UniformImageKeepsItsValueUnderIntegerReduction) {
  TQvBitmap src, dst;
  test::MakeUniform(src, 3000, 3, TRGB{77, 128, 201});
  Resample(src, dst, 1000, 1, rfBicubic);
  for (int x = 0; x < 1000; ++x) ASSERT_EQ(Px(dst, x, 0), (TRGB{77, 128, 201}));
}

// With gx = gy = 1, every piece is one whole pixel of area 1 and mode 3 samples the pixel itself,
// for both filters.
TEST(AreaResample, SameSizeReturnsTheImage) {
  for (TResampleFilter f : {rfBicubic, rfBilinear}) {
    TQvBitmap src, dst;
    MakeRandomRgb(src, 37, 23, 5);
    Resample(src, dst, 37, 23, f);
    EXPECT_EQ(Bytes(dst), Bytes(src)) << int(f);
  }
}

// gx = 0.5 and gy = 1, so only the horizontal axis is interpolated. Output 0 covers source x 0 to
// 0.5 and is sampled at 0.5: the cubic through 0, 0, 255, 255 gives 255 × (0.625 - 0.125) = 127.5,
// and area 0.5 over divisor 0.5 keeps it, truncated to 127. Output 1 is sampled at 1.0, the white
// pixel, and output 2 overshoots and is clamped.
TEST(AreaResample, BicubicEnlargementSamplesAtTheFarEndOfEachPiece) {
  TQvBitmap src, dst;
  MakeRgb(src, 2, 1, [](int x, int) { return x == 0 ? TRGB{0, 0, 0} : TRGB{255, 255, 255}; });
  Resample(src, dst, 4, 1, rfBicubic);
  const uint8_t want[4] = {127, 255, 255, 255};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(Px(dst, x, 0), (TRGB{want[x], want[x], want[x]})) << x;
}

// ---- Tabled form against the straightforward walk ----

TEST(AreaResample, MatchesTheStraightforwardWalkOnAwkwardSizes) {
  struct Case {
    int W, H, w, h;
  };
  const Case cases[] = {
      {1, 1, 1, 1},     {1, 1, 5, 3},      {1, 9, 1, 4},     {9, 1, 4, 1},    {1, 7, 3, 13},
      {13, 1, 29, 2},   {2, 2, 1, 1},      {17, 13, 5, 7},   {17, 13, 41, 29}, {31, 7, 97, 3},
      {7, 31, 3, 97},   {101, 103, 37, 61}, {37, 61, 101, 103}, {64, 48, 48, 64}, {97, 89, 96, 90},
      {3, 5, 1000, 2},  {640, 480, 211, 157},
  };
  uint32_t seed = 1;
  for (const Case& k : cases) {
    for (bool cubic : {true, false}) {
      TQvBitmap src;
      MakeRandomRgb(src, k.W, k.H, seed++);
      const auto want = ReferenceArea(Bytes(src), k.W, k.H, k.w, k.h, cubic);
      // Both the wide-vector and the baseline accumulation of reductions.
      for (bool wide : {true, false}) {
        // A global switch between the two accumulations. It is set back to true after each case so
        // that later cases and tests see that setting.
        resample_detail::AreaUseWideVectors = wide;
        TQvBitmap dst;
        Resample(src, dst, k.w, k.h, cubic ? rfBicubic : rfBilinear);
        ASSERT_EQ(Bytes(dst), want) << k.W << "x" << k.H << " -> " << k.w << "x" << k.h
                                    << (cubic ? " cubic" : " linear") << (wide ? " wide" : "");
        // The same walk over rows handed out one at a time.
        TBitmapRows rows(src);
        TResampledRows resampled(rows, k.w, k.h, cubic);
        std::vector<uint8_t> got;
        while (const uint8_t* row = resampled.NextRow()) got.insert(got.end(), row, row + size_t(k.w) * 3);
        ASSERT_FALSE(resampled.Failed());
        ASSERT_EQ(got, want) << "rows: " << k.W << "x" << k.H << " -> " << k.w << "x" << k.h
                             << (cubic ? " cubic" : " linear") << (wide ? " wide" : "");
      }
      resample_detail::AreaUseWideVectors = true;
    }
  }
}

// A source that gives out part-way: the resampled rows end there too and say so, and a stop
// ends them between rows.
class ShortRows final : public TRowSource {
 public:
  ShortRows(TQvBitmap& b, int32_t give) : rows_(b), give_(give) {}
  int32_t Width() const override { return rows_.Width(); }
  int32_t Height() const override { return rows_.Height(); }
  const uint8_t* NextRow() override {
    if (given_ == give_) {
      failed_ = true;
      return nullptr;
    }
    ++given_;
    return rows_.NextRow();
  }
  bool Failed() const override { return failed_; }

 private:
  TBitmapRows rows_;
  int32_t give_, given_ = 0;
  bool failed_ = false;
};

TEST(AreaResampleRows, ASourceThatGivesOutOrAStopEndsTheRows) {
  TQvBitmap src;
  MakeRandomRgb(src, 64, 64, 7);
  {
    // The source stops after 40 of its 64 rows. Each output row spans 4 source rows, so the rows
    // given cover the first 10 output rows; the run must yield at least 9, end short of 16 and
    // report failure.
    ShortRows shortRows(src, 40);
    TResampledRows resampled(shortRows, 16, 16, true);
    int32_t given = 0;
    while (resampled.NextRow()) ++given;
    EXPECT_TRUE(resampled.Failed());
    EXPECT_LT(given, 16);
    EXPECT_GE(given, 9);  // the rows the source did give were used
  }
  {
    TBitmapRows rows(src);
    std::atomic<bool> cancel{false};
    // The stop check holds a pointer to the flag; raising it after the first row makes the next
    // NextRow return null and mark the walk failed.
    TResampledRows resampled(rows, 16, 16, true, TQvStopCheck{&cancel, nullptr});
    ASSERT_NE(resampled.NextRow(), nullptr);
    cancel = true;
    EXPECT_EQ(resampled.NextRow(), nullptr);
    EXPECT_TRUE(resampled.Failed());
  }
}

TEST(AreaResample, ProgressReachesOneHundredAndStaysInRange) {
  TQvImageProc proc;
  MakeRandomRgb(*proc.Bitmap(), 50, 40, 3);
  std::vector<int> seen;
  proc.OnProgress = [&](void* sender, int p) {
    EXPECT_EQ(sender, &proc);
    seen.push_back(p);
  };
  proc.Resample(20, 16, rfBicubic);
  ASSERT_EQ(seen.size(), 16u);  // one report per destination row
  EXPECT_EQ(seen.back(), 100);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
}

}  // namespace
}  // namespace qv
