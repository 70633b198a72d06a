// Mirroring, flipping and right-angle turns.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "proc/flip_rotate.h"
#include "proc_test_util.h"

namespace qv {
namespace {

using test::MakeRandomRgb;
using test::MakeRgb;
using test::MonoBit;
using test::Px;

// Pixel letters a..f as greys 1..6.
TRGB L(char c) { return TRGB{uint8_t(c - 'a' + 1), uint8_t(c - 'a' + 1), uint8_t(c - 'a' + 1)}; }

void MakeAbcDef(TQvBitmap& b) {
  const char* rows[2] = {"abc", "def"};
  MakeRgb(b, 3, 2, [&](int x, int y) { return L(rows[y][x]); });
}

void ExpectLetters(TQvBitmap& b, std::vector<const char*> rows) {
  ASSERT_EQ(b.Height(), int(rows.size()));
  ASSERT_EQ(b.Width(), int(std::strlen(rows[0])));
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) EXPECT_EQ(Px(b, x, y), L(rows[size_t(y)][x])) << x << "," << y;
}

TEST(RotateImage, QuarterTurnsOfThreeByTwo) {
  TQvBitmap b;
  MakeAbcDef(b);
  RotateImage(b, false, 90, TRGB{});
  ExpectLetters(b, {"cf", "be", "ad"});

  MakeAbcDef(b);
  RotateImage(b, false, -90, TRGB{});
  ExpectLetters(b, {"da", "eb", "fc"});

  struct Case {
    double angle;
    std::vector<const char*> rows;
  };
  const Case cases[] = {
      {180, {"fed", "cba"}},  {270, {"da", "eb", "fc"}}, {-270, {"cf", "be", "ad"}},
      {90.0004, {"cf", "be", "ad"}}, {-180, {"fed", "cba"}}, {450, {"cf", "be", "ad"}},
      {360, {"abc", "def"}},  {0, {"abc", "def"}},
  };
  for (const Case& c : cases) {
    MakeAbcDef(b);
    RotateImage(b, false, c.angle, TRGB{});
    SCOPED_TRACE(c.angle);
    ExpectLetters(b, c.rows);
  }
}

TEST(RotateImage, TurnsRestoreTheImage) {
  TQvBitmap b;
  MakeRandomRgb(b, 7, 5, 1);
  const auto original = test::PixelBytes(b);
  for (int i = 0; i < 4; ++i) RotateImage(b, false, 90, TRGB{});
  EXPECT_EQ(test::PixelBytes(b), original);
  RotateImage(b, false, 90, TRGB{});
  RotateImage(b, false, -90, TRGB{});
  EXPECT_EQ(test::PixelBytes(b), original);
}

TEST(RotateImage, AlphaPlaneGoesWithATurnButNotWithAFullCircle) {
  TQvBitmap b;
  MakeRandomRgb(b, 4, 3, 2);
  b.AlphaPlane();
  RotateImage(b, false, 360, TRGB{});
  EXPECT_TRUE(b.HasAlphaPlane());
  RotateImage(b, false, 90, TRGB{});
  EXPECT_FALSE(b.HasAlphaPlane());
}

TEST(RotateImage, NonRightAnglesLeaveTheImage) {
  TQvBitmap b;
  MakeRandomRgb(b, 4, 3, 2);
  const auto original = test::PixelBytes(b);
  for (double a : {30.0, -100.0, 280.0}) {
    RotateImage(b, false, a, TRGB{});
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(test::PixelBytes(b), original) << a;
  }
}

TEST(RotateImage, MonoTurnsMatchTheColourTurns) {
  // The same pattern as bits and as black/white colour: every turn must agree.
  const int W = 11, H = 6;
  auto on = [](int x, int y) { return (x * 3 + y * 5) % 7 < 3; };
  for (double angle : {90.0, -90.0, 270.0, 180.0, -180.0}) {
    TQvBitmap mono, rgb;
    mono.AllocateBuffer(W, H, PixelFormat::Mono1);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) test::SetMonoBit(mono, x, y, on(x, y));
    MakeRgb(rgb, W, H, [&](int x, int y) { return on(x, y) ? TRGB{255, 255, 255} : TRGB{}; });
    RotateImage(mono, false, angle, TRGB{});
    RotateImage(rgb, false, angle, TRGB{});
    ASSERT_EQ(mono.PixelFormat(), PixelFormat::Mono1);
    ASSERT_EQ(mono.Width(), rgb.Width());
    ASSERT_EQ(mono.Height(), rgb.Height());
    for (int y = 0; y < mono.Height(); ++y)
      for (int x = 0; x < mono.Width(); ++x)
        ASSERT_EQ(MonoBit(mono, x, y), Px(rgb, x, y).g == 255) << angle << " at " << x << "," << y;
  }
}

TEST(RotateImage, OtherFormatsKeepTheirFormat) {
  TQvBitmap b;
  b.AllocateBuffer(3, 2, PixelFormat::Palette8);
  b.Palette()[5] = TRGB{9, 8, 7};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) b.RowPointer(y)[x] = uint8_t(1 + x + 3 * y);  // 1 2 3 / 4 5 6
  RotateImage(b, false, 90, TRGB{});
  ASSERT_EQ(b.PixelFormat(), PixelFormat::Palette8);
  ASSERT_EQ(b.Width(), 2);
  const uint8_t want[3][2] = {{3, 6}, {2, 5}, {1, 4}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(b.RowPointer(y)[x], want[y][x]);
  EXPECT_EQ(b.Palette()[5], (TRGB{9, 8, 7}));
}

TEST(FlipImage, MirrorAndFlipRgb) {
  TQvBitmap b;
  MakeAbcDef(b);
  b.AlphaPlane();
  FlipImage(b, 0);
  ExpectLetters(b, {"cba", "fed"});
  EXPECT_FALSE(b.HasAlphaPlane());
  FlipImage(b, 1);
  ExpectLetters(b, {"fed", "cba"});
}

TEST(FlipImage, MonoMirrorMovesThePaddingOut) {
  for (int W : {10, 8, 1, 17}) {
    TQvBitmap b;
    b.AllocateBuffer(W, 2, PixelFormat::Mono1);
    // Row 0: the first two pixels white; row 1: every third pixel white.
    for (int x = 0; x < W; ++x) {
      test::SetMonoBit(b, x, 0, x < 2);
      test::SetMonoBit(b, x, 1, x % 3 == 0);
    }
    FlipImage(b, 0);
    for (int x = 0; x < W; ++x) {
      EXPECT_EQ(MonoBit(b, x, 0), W - 1 - x < 2) << W << " at " << x;
      EXPECT_EQ(MonoBit(b, x, 1), (W - 1 - x) % 3 == 0) << W << " at " << x;
    }
    // Bits beyond the width stay clear.
    if (W % 8) {
      EXPECT_EQ(b.RowPointer(0)[(W - 1) / 8] & (0xFF >> (W % 8)), 0);
    }
  }
}

TEST(FlipImage, OtherFormatsAreLeftAlone) {
  TQvBitmap b;
  b.AllocateBuffer(3, 2, PixelFormat::Gray8);
  b.RowPointer(0)[0] = 1;
  b.RowPointer(1)[2] = 9;
  FlipImage(b, 0);
  FlipImage(b, 1);
  EXPECT_EQ(b.RowPointer(0)[0], 1);
  EXPECT_EQ(b.RowPointer(1)[2], 9);
}

}  // namespace
}  // namespace qv
