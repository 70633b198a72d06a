// Mirroring, flipping, right-angle turns and turns by any other angle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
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
  b.AlphaPlane();
  RotateImage(b, false, 30, TRGB{});
  EXPECT_FALSE(b.HasAlphaPlane());
}

// Size rule of a non-right-angle turn: the smallest canvas that holds the whole turned image with
// its centre on the canvas centre, i.e. W·|cos θ| + H·|sin θ| rounded up to the parity of W (and
// W·|sin θ| + H·|cos θ| to the parity of H).
TEST(RotateImage, CanvasHoldsTheTurnedImageAndTheBackgroundFillsTheCorners) {
  struct Case {
    int w, h;
    double angle;
    int want_w, want_h;
  };
  const Case cases[] = {
      {10, 10, 30, 14, 14},   // 13.66 both ways
      {20, 10, 30, 24, 20},   // 22.32 → 23 → even 24; 18.66 → 19 → even 20
      {7, 4, 30, 9, 8},       // 8.06 → 9; 6.96 → 7 → even 8
      {7, 4, -30, 9, 8},      // the sign does not change the canvas
      {5, 3, 120, 7, 7},      // a quarter turn to 3 × 5, then 30: 5.10 → 7, 5.83 → 7
  };
  const TRGB fill{200, 100, 50}, bg{1, 2, 3};
  for (const Case& c : cases) {
    for (bool antialias : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.angle << (antialias ? " blended" : ""));
      TQvBitmap b;
      test::MakeUniform(b, c.w, c.h, fill);
      RotateImage(b, antialias, c.angle, bg);
      ASSERT_EQ(b.PixelFormat(), PixelFormat::Rgb24);
      ASSERT_EQ(b.Width(), c.want_w);
      ASSERT_EQ(b.Height(), c.want_h);
      const int W = b.Width() - 1, H = b.Height() - 1;
      for (auto [x, y] : {std::pair{0, 0}, {W, 0}, {0, H}, {W, H}}) EXPECT_EQ(Px(b, x, y), bg) << x << "," << y;
      // Blending equal neighbours must give the same colour back: no bias in the fixed-point weights.
      EXPECT_EQ(Px(b, W / 2, H / 2), fill);
    }
  }
}

TEST(RotateImage, TurningBackRestoresThePixels) {
  struct Case {
    int w, h;
    double angle;
  };
  const Case cases[] = {{9, 7, 30}, {8, 6, -17.5}, {11, 4, 45}, {6, 9, 2.25}, {10, 12, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.angle);
    TQvBitmap original, b;
    MakeRandomRgb(original, c.w, c.h, 7);
    MakeRandomRgb(b, c.w, c.h, 7);
    RotateImage(b, false, c.angle, TRGB{9, 9, 9});
    RotateImage(b, false, -c.angle, TRGB{9, 9, 9});
    ASSERT_GE(b.Width(), c.w);
    ASSERT_GE(b.Height(), c.h);
    // Canvas and image share their centre, so the image sits a whole number of pixels in.
    ASSERT_EQ((b.Width() - c.w) % 2, 0);
    ASSERT_EQ((b.Height() - c.h) % 2, 0);
    const int ox = (b.Width() - c.w) / 2, oy = (b.Height() - c.h) / 2;
    for (int y = 1; y < c.h - 1; ++y)
      for (int x = 1; x < c.w - 1; ++x) ASSERT_EQ(Px(b, ox + x, oy + y), Px(original, x, y)) << x << "," << y;
  }
}

TEST(RotateImage, APixelMovesWhereTheRotationPutsIt) {
  // Black 21 × 15 with one white pixel 5 right of and 3 above the centre (10, 7).
  const int W = 21, H = 15, px = 15, py = 4;
  for (double angle : {30.0, -25.0, 45.0, 100.0, -160.0}) {
    SCOPED_TRACE(angle);
    TQvBitmap b;
    MakeRgb(b, W, H, [&](int x, int y) { return x == px && y == py ? TRGB{255, 255, 255} : TRGB{}; });
    RotateImage(b, false, angle, TRGB{});
    // Counter-clockwise on screen, rows counted downwards: x′ = x cos θ + y sin θ, y′ = −x sin θ + y cos θ.
    const double t = angle * std::numbers::pi / 180, u = px - (W - 1) / 2.0, v = py - (H - 1) / 2.0;
    const double want_x = (b.Width() - 1) / 2.0 + u * std::cos(t) + v * std::sin(t);
    const double want_y = (b.Height() - 1) / 2.0 - u * std::sin(t) + v * std::cos(t);
    int found_x = -1, found_y = -1;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x)
        if (Px(b, x, y).g == 255) {
          EXPECT_EQ(found_x, -1) << "a second white pixel at " << x << "," << y;
          found_x = x, found_y = y;
        }
    EXPECT_LE(std::fabs(found_x - want_x), 1.0) << found_x << " vs " << want_x;
    EXPECT_LE(std::fabs(found_y - want_y), 1.0) << found_y << " vs " << want_y;
  }
}

TEST(RotateImage, AntialiasBlendsAcrossAnEdge) {
  // Black left half, white right half: the middle row of a 10° turn crosses the edge.
  auto middle_row_has_blend = [](bool antialias) {
    TQvBitmap b;
    MakeRgb(b, 20, 20, [](int x, int) { return x < 10 ? TRGB{} : TRGB{255, 255, 255}; });
    RotateImage(b, antialias, 10, TRGB{});
    const int y = b.Height() / 2;
    bool blended = false;
    for (int x = 1; x + 1 < b.Width(); ++x) {
      const int l = Px(b, x - 1, y).g, m = Px(b, x, y).g, r = Px(b, x + 1, y).g;
      if (!antialias) {
        EXPECT_TRUE(m == 0 || m == 255) << x << ": " << m;
      }
      if (l < m && m < r) blended = true;
    }
    return blended;
  };
  EXPECT_TRUE(middle_row_has_blend(true));
  EXPECT_FALSE(middle_row_has_blend(false));
}

TEST(RotateImage, BlendWeightsAreTwelveBitFixedPoint) {
  // A 3 × 1 row turned by 1°: the vertical shear lifts the right pixel and lowers the left one by
  // sin 1° = 0.01745 of a pixel, so the middle row keeps 1 − 0.01745 of each, blended with the black
  // background: weight round(0.98255 × 4096) = 4025, and (v × 4025 + 2048) >> 12 gives 86 → 85 and
  // 255 → 251 (exact blending would give 84.50 → 84; a truncated weight or sum 84).
  TQvBitmap b;
  const TRGB left{86, 0, 255}, mid{10, 20, 30}, right{255, 86, 0};
  MakeRgb(b, 3, 1, [&](int x, int) { return x == 0 ? left : x == 1 ? mid : right; });
  RotateImage(b, true, 1, TRGB{});
  ASSERT_EQ(b.Width(), 5);   // 3.02 → 5, odd like 3
  ASSERT_EQ(b.Height(), 3);  // 1.05 → 3, odd like 1
  EXPECT_EQ(Px(b, 1, 1), (TRGB{85, 0, 251}));
  EXPECT_EQ(Px(b, 2, 1), mid);
  EXPECT_EQ(Px(b, 3, 1), (TRGB{251, 85, 0}));
}

TEST(RotateImage, MonoFreeTurnFillsWithWhiteOnlyWhenEveryChannelIsSet) {
  struct Case {
    TRGB background;
    bool image_white, outside_white;
  };
  const Case cases[] = {
      {TRGB{255, 255, 255}, false, true},
      {TRGB{1, 1, 1}, false, true},
      {TRGB{255, 255, 0}, true, false},
      {TRGB{}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.background.b) << "," << int(c.background.g) << "," << int(c.background.r));
    TQvBitmap b;
    b.AllocateBuffer(16, 10, PixelFormat::Mono1);
    b.Fill(c.image_white ? 1 : 0);
    RotateImage(b, false, 30, c.background);
    ASSERT_EQ(b.PixelFormat(), PixelFormat::Mono1);
    ASSERT_EQ(b.Width(), 20);  // 18.86 → 19 → even
    ASSERT_EQ(b.Height(), 18);  // 16.66 → 17 → even
    const int W = b.Width() - 1, H = b.Height() - 1;
    for (auto [x, y] : {std::pair{0, 0}, {W, 0}, {0, H}, {W, H}}) EXPECT_EQ(MonoBit(b, x, y), c.outside_white);
    EXPECT_EQ(MonoBit(b, W / 2, H / 2), c.image_white);
    // Bits beyond the width stay clear (20 pixels: the last 4 bits of byte 2).
    for (int y = 0; y < b.Height(); ++y) EXPECT_EQ(b.RowPointer(y)[2] & 0x0F, 0) << y;
  }
}

TEST(RotateImage, OtherFormatsFillWithTheirOwnWhiteOrBlack) {
  struct Case {
    PixelFormat format;
    TRGB background;
    uint8_t outside;  // first byte of an uncovered pixel
  };
  // Palette: 0 mid grey, 1 dark, 2 light, 3 the darkest.
  const TRGB palette[4] = {{128, 128, 128}, {20, 20, 20}, {250, 240, 245}, {0, 0, 5}};
  const Case cases[] = {
      {PixelFormat::Gray8, TRGB{255, 255, 255}, 255}, {PixelFormat::Gray8, TRGB{0, 9, 9}, 0},
      {PixelFormat::Palette8, TRGB{9, 9, 9}, 2},      {PixelFormat::Palette8, TRGB{}, 3},
  };
  for (const Case& c : cases) {
    TQvBitmap b;
    b.AllocateBuffer(8, 6, c.format);
    if (c.format == PixelFormat::Palette8) {
      for (int i = 0; i < 4; ++i) b.Palette()[i] = palette[i];
      b.SetPaletteCount(4);
    }
    b.Fill(0x40);
    RotateImage(b, true, 30, c.background);
    ASSERT_EQ(b.PixelFormat(), c.format);
    ASSERT_EQ(b.Width(), 10);  // 9.93 → 10
    ASSERT_EQ(b.Height(), 10);  // 9.20 → 10
    EXPECT_EQ(b.RowPointer(0)[0], c.outside);
    EXPECT_EQ(b.RowPointer(9)[9], c.outside);
    EXPECT_EQ(b.RowPointer(4)[4], 0x40);  // no blending outside Rgb24
  }
}

TEST(RotateImage, OnePixelWideImagesTurn) {
  const TRGB red{0, 0, 255};
  for (auto [w, h] : {std::pair{1, 1}, {1, 9}, {9, 1}}) {
    for (double angle : {30.0, -45.0, 0.5, 135.0}) {
      for (bool antialias : {false, true}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " at " << angle << (antialias ? " blended" : ""));
        TQvBitmap b;
        test::MakeUniform(b, w, h, red);
        RotateImage(b, antialias, angle, TRGB{});
        ASSERT_TRUE(b.HasPixels());
        // Odd sides keep a centre pixel, which the image's centre lands on.
        EXPECT_EQ(Px(b, b.Width() / 2, b.Height() / 2), red) << b.Width() << "x" << b.Height();

        TQvBitmap m;
        m.AllocateBuffer(w, h, PixelFormat::Mono1);
        m.Fill(1);
        RotateImage(m, false, angle, TRGB{});
        ASSERT_TRUE(m.HasPixels());
        EXPECT_TRUE(MonoBit(m, m.Width() / 2, m.Height() / 2));
      }
    }
  }
}

TEST(RotateImage, ProgressClimbsToAHundred) {
  for (PixelFormat format : {PixelFormat::Rgb24, PixelFormat::Mono1}) {
    TQvBitmap b;
    b.AllocateBuffer(30, 20, format);
    std::vector<int> seen;
    int tag = 0;
    void* sender = nullptr;
    RotateImage(b, true, 30, TRGB{}, [&](void* s, int percent) {
      sender = s;
      seen.push_back(percent);
    }, &tag);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(sender, &tag);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
  }
}

TEST(RotateImage, ACanvasNoMachineCouldHoldIsRefused) {
  // One pixel wide and 2^20 high: a 45° turn would need a canvas of about 741 000² pixels. The 135°
  // turn must not make its quarter turn either.
  for (PixelFormat format : {PixelFormat::Rgb24, PixelFormat::Mono1}) {
    for (double angle : {45.0, 135.0}) {
      TQvBitmap b;
      b.AllocateBuffer(1, 1 << 20, format);
      RotateImage(b, false, angle, TRGB{});
      EXPECT_EQ(b.Width(), 1);
      EXPECT_EQ(b.Height(), 1 << 20);
      EXPECT_EQ(b.PixelFormat(), format);
    }
  }
}

TEST(RotateImage, MonoTurnsMatchTheColourTurns) {
  // The same pattern as bits and as black/white colour: every turn must agree.
  const int W = 11, H = 6;
  auto on = [](int x, int y) { return (x * 3 + y * 5) % 7 < 3; };
  // Beyond the exact right angles the bits take the same nearest-pixel turn as the colours.
  for (double angle : {90.0, -90.0, 270.0, 180.0, -180.0, 30.0, -100.0, 200.5, 450.0}) {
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
