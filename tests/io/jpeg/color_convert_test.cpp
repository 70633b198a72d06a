#include "io/jpeg/color_convert.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace qv {
namespace {

TEST(ConvertColorRow, DefaultIsInstalled) { EXPECT_EQ(ConvertColorRow, &DefaultConvertColorRow); }

TEST(ConvertColorRow, CmykToBgrReadsInvertedCmyk) {
  struct Case {
    std::array<uint8_t, 4> cmyk;
    std::array<uint8_t, 3> bgr;
  };
  const Case cases[] = {
      {{255, 255, 255, 255}, {255, 255, 255}},  // no ink: white
      {{0, 0, 0, 0}, {0, 0, 0}},
      {{255, 255, 255, 0}, {0, 0, 0}},          // full black
      {{255, 0, 128, 200}, {100, 0, 200}},      // red = 255·200/255, blue = 128·200/255 truncated
      {{17, 33, 254, 254}, {253, 32, 16}},
  };
  std::vector<uint8_t> src, dst(std::size(cases) * 3 + 1, 0xCC);
  for (const auto& c : cases) src.insert(src.end(), c.cmyk.begin(), c.cmyk.end());
  ConvertColorRow(src.data(), csCMYK, dst.data(), csBGR, static_cast<int32_t>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(dst[i * 3 + 0], cases[i].bgr[0]) << i;
    EXPECT_EQ(dst[i * 3 + 1], cases[i].bgr[1]) << i;
    EXPECT_EQ(dst[i * 3 + 2], cases[i].bgr[2]) << i;
  }
  EXPECT_EQ(dst.back(), 0xCC);  // nothing past the last pixel
}

TEST(ConvertColorRow, BgrToCmykTakesTheBrightestChannelAsBlack) {
  struct Case {
    std::array<uint8_t, 3> bgr;
    std::array<uint8_t, 4> cmyk;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0, 1}},            // black stores k = 1
      {{255, 255, 255}, {255, 255, 255, 255}},
      {{40, 20, 10}, {63, 127, 255, 40}},   // r 10, g 20, b 40
      {{0, 0, 200}, {255, 0, 0, 200}},
  };
  for (const auto& c : cases) {
    std::array<uint8_t, 4> out{};
    ConvertColorRow(c.bgr.data(), csBGR, out.data(), csCMYK, 1);
    EXPECT_EQ(out, c.cmyk);
    // Reading it back gives the colour again (up to truncation).
    std::array<uint8_t, 3> back{};
    ConvertColorRow(out.data(), csCMYK, back.data(), csBGR, 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c.bgr[i], 1);
  }
}

TEST(ConvertColorRow, LabToBgr) {
  // L, a, b with a and b as signed bytes; D50 L*a*b* to sRGB.
  const uint8_t lab[] = {0, 0, 0, 255, 0, 0, 128, 0, 0, 128, 0x7F, 0, 128, 0x80, 0};
  uint8_t bgr[15] = {};
  ConvertColorRow(lab, csCIELab, bgr, csBGR, 5);
  // Neutral stays neutral: black, white, and L* 50.2 is sRGB 119.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bgr[i], 0) << i;
    EXPECT_EQ(bgr[3 + i], 255) << i;
    EXPECT_EQ(bgr[6 + i], 119) << i;
  }
  // a = +127 is red (a magenta-red: blue above green); the byte 0x80 is a = −128, green.
  EXPECT_GT(bgr[11], 200);
  EXPECT_LT(bgr[10], 60);
  EXPECT_GT(bgr[13], bgr[14]);
  EXPECT_GT(bgr[13], bgr[12]);
}

TEST(ConvertColorRow, OtherPairsLeaveTheDestination) {
  const std::pair<int32_t, int32_t> pairs[] = {{0, 0}, {1, 1}, {2, 1}, {1, 2}, {3, 0}, {0, 2}};
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto [from, to] : pairs) {
    uint8_t dst[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    ConvertColorRow(src, from, dst, to, 2);
    for (uint8_t v : dst) EXPECT_EQ(v, 9) << from << "->" << to;
  }
}

}  // namespace
}  // namespace qv
