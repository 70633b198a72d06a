/*
 * Checks TQvBitmap pixel-format conversion and its colour reads and writes against hand-built
 * rows. Byte helpers build rows in each format: little-endian 16-bit words, host-order floats and
 * B-G-R triplets. WriteRow stores those rows through RowPointer, and after ConvertPixelFormat the
 * rows are read back the same way. A table of source and target pairs covers the grey formats,
 * Palette8, Rgb24 and Float32. Separate suites cover the two Mono1 routes chosen by MonoConversion
 * (0 ordered dither, 1 mean threshold), buffers kept in a temporary file, the alpha plane, and
 * GetPixelRgb and SetPixelRgb with the AllWhite flag.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "image/bitmap.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;

// TRGB is built blue first, so Rgb takes red, green and blue and reorders them; every byte helper
// below emits colours in that same B, G, R memory order.
constexpr TRGB Rgb(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }
constexpr TRGB kBlack = Rgb(0, 0, 0);
constexpr TRGB kWhite = Rgb(255, 255, 255);
constexpr TRGB kRed = Rgb(255, 0, 0);
constexpr TRGB kMixed = Rgb(10, 20, 30);  // luminance 18

Bytes G8(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(uint8_t(v));
  return out;
}
// Packs each value as a 16-bit little-endian word, low byte first: 51200 (0xC800) becomes the
// bytes 0x00, 0xC8.
Bytes W16(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  }
  return out;
}
// Copies each float's bytes as they lie in memory, so expected rows use the host's float layout,
// the same one the bitmap's Float32 rows are read with.
Bytes F32(std::initializer_list<float> values) {
  Bytes out;
  for (float v : values) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}
Bytes Bgr(std::initializer_list<TRGB> values) {
  Bytes out;
  for (TRGB c : values) out.insert(out.end(), {c.b, c.g, c.r});
  return out;
}
// Repeats each grey in all three channels, which is the Rgb24 row a grey source is expected to
// produce.
Bytes Greys(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.insert(out.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
  return out;
}

void WriteRow(TQvBitmap& bmp, int32_t y, const Bytes& bytes) {
  uint8_t* p = bmp.RowPointer(y);
  std::copy(bytes.begin(), bytes.end(), p);
}

// Returns only the first n bytes of row y; callers pass the bytes the pixels use, so row padding
// never enters a comparison.
Bytes ReadRow(TQvBitmap& bmp, int32_t y, size_t n) {
  const uint8_t* p = bmp.RowPointer(y);
  return Bytes(p, p + n);
}

// Reads pixel x of a Mono1 row at eight pixels per byte, most significant bit first, so x = 9 is
// bit 0x40 of byte 1; a set bit means white.
bool MonoWhite(TQvBitmap& bmp, int32_t x, int32_t y) {
  return (bmp.RowPointer(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
}

// The palette every Palette8 source below uses: three entries in use, the rest must read black.
void SetSourcePalette(TQvBitmap& bmp) {
  bmp.Palette()[0] = kRed;
  bmp.Palette()[1] = kWhite;
  bmp.Palette()[2] = kMixed;
  bmp.Palette()[7] = Rgb(90, 90, 90);  // beyond the count: must not show
  // A count of 3 puts index 7 out of range even though its entry holds a colour; the Palette8
  // cases expect black for that index.
  bmp.SetPaletteCount(3);
}

// None skips the palette check, BlackWhite checks entries 0 and 1 after Mono1 to Palette8, and
// GreyRamp checks 256 entries where entry i is grey i.
enum class PaletteCheck { None, BlackWhite, GreyRamp };

// One row of the conversion table: the source format, width and one row of pixels (written to both
// image rows), the target format, the exact bytes expected and which palette check applies.
struct ConvertCase {
  std::string name;
  PixelFormat from;
  int32_t width;
  Bytes pixels;
  PixelFormat to;
  Bytes expected;
  PaletteCheck palette = PaletteCheck::None;
};

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Mono1 source: 9 pixels W K W K K K K K W, spanning two bytes.
const Bytes kMonoPixels = {0xA0, 0x80};

// Grey values follow fixed shifts. Going down, Gray16 keeps its high byte, so 0x80FF gives 128 and
// 255 gives 0. Going up, Gray8 is shifted left by 8, so 200 gives 51200 and 255 gives 65280, not
// 65535. Floats divide by the full range: 51200 / 65535 ≈ 0.78126 and 200 / 255 ≈ 0.78431.
std::vector<ConvertCase> ConvertCases() {
  using PF = PixelFormat;
  // Worked float cases: 0.5 × 255 = 127.5 truncates to 127. 1.5 × 255 = 382.5 gives 382, whose low
  // byte is 126. −0.5 gives −127, whose low byte is 129. In 16 bits, 1.5 × 65535 truncates to
  // 98302, whose low word is 32766. For Mono1, 0xA0 read from the top bit is W K W K K K K K, and
  // 0x80 adds a ninth W.
  return {
      {"MonoToPalette", PF::Mono1, 9, kMonoPixels, PF::Palette8, G8({1, 0, 1, 0, 0, 0, 0, 0, 1}), PaletteCheck::BlackWhite},
      {"MonoToGray8", PF::Mono1, 9, kMonoPixels, PF::Gray8, G8({255, 0, 255, 0, 0, 0, 0, 0, 255})},
      {"MonoToGray16", PF::Mono1, 9, kMonoPixels, PF::Gray16, W16({65535, 0, 65535, 0, 0, 0, 0, 0, 65535})},
      {"MonoToRgb", PF::Mono1, 9, kMonoPixels, PF::Rgb24,
       Bgr({kWhite, kBlack, kWhite, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite})},
      {"MonoToFloat", PF::Mono1, 9, kMonoPixels, PF::Float32, F32({1, 0, 1, 0, 0, 0, 0, 0, 1})},

      {"RgbToGray8", PF::Rgb24, 3, Bgr({kWhite, kRed, kMixed}), PF::Gray8, G8({255, 53, 18})},
      {"RgbToGray16", PF::Rgb24, 3, Bgr({kWhite, kRed, kMixed}), PF::Gray16, W16({65280, 13839, 4769})},
      {"RgbToFloat", PF::Rgb24, 3, Bgr({kWhite, kRed, kMixed}), PF::Float32, F32({1.0f, 0.2126f, 0.07292549f})},

      {"PaletteToGray8", PF::Palette8, 4, G8({0, 1, 2, 7}), PF::Gray8, G8({53, 255, 18, 0})},
      {"PaletteToGray16", PF::Palette8, 4, G8({0, 1, 2, 7}), PF::Gray16, W16({13839, 65280, 4769, 0})},
      {"PaletteToFloat", PF::Palette8, 4, G8({0, 1, 2, 7}), PF::Float32, F32({0.2126f, 1.0f, 0.07292549f, 0})},
      {"PaletteToRgb", PF::Palette8, 4, G8({0, 1, 2, 7}), PF::Rgb24, Bgr({kRed, kWhite, kMixed, kBlack})},

      {"Gray8ToPalette", PF::Gray8, 3, G8({0, 200, 255}), PF::Palette8, G8({0, 200, 255}), PaletteCheck::GreyRamp},
      {"Gray8ToGray16", PF::Gray8, 3, G8({0, 200, 255}), PF::Gray16, W16({0, 51200, 65280})},
      {"Gray8ToRgb", PF::Gray8, 3, G8({0, 200, 255}), PF::Rgb24, Greys({0, 200, 255})},
      {"Gray8ToFloat", PF::Gray8, 3, G8({0, 200, 255}), PF::Float32, F32({0, 0.78431373f, 1.0f})},

      {"Gray16ToPalette", PF::Gray16, 4, W16({65535, 51200, 255, 0x80FF}), PF::Palette8, G8({255, 200, 0, 128}),
       PaletteCheck::GreyRamp},
      {"Gray16ToGray8", PF::Gray16, 4, W16({65535, 51200, 255, 0x80FF}), PF::Gray8, G8({255, 200, 0, 128})},
      {"Gray16ToRgb", PF::Gray16, 4, W16({65535, 51200, 255, 0x80FF}), PF::Rgb24, Greys({255, 200, 0, 128})},
      {"Gray16ToFloat", PF::Gray16, 4, W16({65535, 51200, 255, 0x80FF}), PF::Float32,
       F32({1.0f, 0.78126192f, 0.0038910506f, 0.50389868f})},

      // Out-of-range floats keep the low byte (word) of the truncated value; NaN reads as 0 and
      // infinity saturates before the low bits are taken.
      {"FloatToPalette", PF::Float32, 7, F32({1.0f, 0.5f, 0, 1.5f, -0.5f, kNan, kInf}), PF::Palette8,
       G8({255, 127, 0, 126, 129, 0, 255}), PaletteCheck::GreyRamp},
      {"FloatToGray8", PF::Float32, 7, F32({1.0f, 0.5f, 0, 1.5f, -0.5f, kNan, kInf}), PF::Gray8,
       G8({255, 127, 0, 126, 129, 0, 255})},
      {"FloatToGray16", PF::Float32, 7, F32({1.0f, 0.5f, 0, 1.5f, -0.5f, kNan, kInf}), PF::Gray16,
       W16({65535, 32767, 0, 32766, 32769, 0, 65535})},
      {"FloatToRgb", PF::Float32, 7, F32({1.0f, 0.5f, 0, 1.5f, -0.5f, kNan, kInf}), PF::Rgb24,
       Greys({255, 127, 0, 126, 129, 0, 255})},
  };
}

// gtest calls PrintTo to show a parameter; printing only the name keeps failure messages from
// dumping the byte vectors.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class ConvertPairs : public ::testing::TestWithParam<ConvertCase> {};

// Writes the case's row into both image rows so that row 1 also checks the conversion steps to the
// next row, then compares every converted row with the expected bytes.
TEST_P(ConvertPairs, GivesTheTableValues) {
  const ConvertCase& c = GetParam();
  TQvBitmap bmp;
  bmp.AllocateBuffer(c.width, 2, c.from);
  ASSERT_TRUE(bmp.HasPixels());
  // The palette must be set before any read, since the GetPixelRgb check below already looks
  // colours up in it.
  if (c.from == PixelFormat::Palette8) SetSourcePalette(bmp);
  WriteRow(bmp, 0, c.pixels);
  WriteRow(bmp, 1, c.pixels);

  // Reading a pixel as a colour follows the same rule as converting to Rgb24.
  if (c.to == PixelFormat::Rgb24) {
    for (int32_t x = 0; x < c.width; ++x) {
      // Expected Rgb24 bytes are B, G, R in memory, the TRGB field order, so three consecutive
      // bytes form the colour GetPixelRgb must return.
      const TRGB want{c.expected[3 * x], c.expected[3 * x + 1], c.expected[3 * x + 2]};
      EXPECT_EQ(bmp.GetPixelRgb(x, 1), want) << "GetPixelRgb at x=" << x;
    }
  }

  bmp.ConvertPixelFormat(c.to);
  ASSERT_EQ(bmp.PixelFormat(), c.to);
  ASSERT_EQ(bmp.Width(), c.width);
  ASSERT_EQ(bmp.Height(), 2);
  for (int32_t y = 0; y < 2; ++y) {
    const Bytes got = ReadRow(bmp, y, c.expected.size());
    // Float results are compared to within 1e-6 instead of bit for bit, because the expected
    // values are rounded decimals.
    if (c.to == PixelFormat::Float32) {
      for (size_t i = 0; i < got.size() / 4; ++i) {
        float g, e;
        std::memcpy(&g, &got[4 * i], 4);
        std::memcpy(&e, &c.expected[4 * i], 4);
        EXPECT_NEAR(g, e, 1e-6) << "row " << y << " pixel " << i;
      }
    } else {
      EXPECT_EQ(got, c.expected) << "row " << y;
    }
  }
  if (c.palette == PaletteCheck::BlackWhite) {
    EXPECT_EQ(bmp.Palette()[0], kBlack);
    EXPECT_EQ(bmp.Palette()[1], kWhite);
  } else if (c.palette == PaletteCheck::GreyRamp) {
    // A grey target gets a full 256-entry ramp whatever palette the source had, so each pixel byte
    // is also its grey level.
    EXPECT_EQ(bmp.PaletteCount(), 256);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(bmp.Palette()[i], Rgb(i, i, i)) << "entry " << i;
  }
}

// The name generator uses each case's name, so a failure reads as, for example,
// AllPairs/ConvertPairs.GivesTheTableValues/Gray16ToRgb.
INSTANTIATE_TEST_SUITE_P(AllPairs, ConvertPairs, ::testing::ValuesIn(ConvertCases()),
                         [](const auto& info) { return info.param.name; });

// Gray8 to Gray16 shifts left by 8 and the way back keeps the high byte, so 200 → 51200 → 200 and
// 255 → 65280 → 255.
TEST(ConvertPixelFormat, GreyRoundTripsKeepTheirValue) {
  TQvBitmap bmp;
  bmp.AllocateBuffer(2, 1, PixelFormat::Gray8);
  WriteRow(bmp, 0, G8({200, 255}));
  bmp.ConvertPixelFormat(PixelFormat::Gray16);
  EXPECT_EQ(ReadRow(bmp, 0, 4), W16({51200, 65280}));
  bmp.ConvertPixelFormat(PixelFormat::Gray8);
  EXPECT_EQ(ReadRow(bmp, 0, 2), G8({200, 255}));
}

// Converting to the format already held must keep both the pixels and the AllWhite flag that
// Fill(255) set.
TEST(ConvertPixelFormat, CurrentFormatIsLeftAlone) {
  TQvBitmap bmp;
  bmp.AllocateBuffer(3, 2, PixelFormat::Gray8);
  bmp.Fill(255);
  ASSERT_TRUE(bmp.AllWhite);
  bmp.ConvertPixelFormat(PixelFormat::Gray8);
  EXPECT_TRUE(bmp.AllWhite);
  EXPECT_EQ(ReadRow(bmp, 1, 3), G8({255, 255, 255}));
}

// Converting to None frees the pixel buffer; GetPixelRgb on a bitmap without pixels then reads
// black.
TEST(ConvertPixelFormat, ToNoneReleasesThePixels) {
  TQvBitmap bmp;
  bmp.AllocateBuffer(3, 2, PixelFormat::Rgb24);
  bmp.ConvertPixelFormat(PixelFormat::None);
  EXPECT_EQ(bmp.PixelFormat(), PixelFormat::None);
  EXPECT_FALSE(bmp.HasPixels());
  EXPECT_EQ(bmp.GetPixelRgb(0, 0), kBlack);
}

// The ordered-dither matrix, [column and 7][row and 7].
constexpr int kMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// Every pixel of the image gets the same bytes. The grey field is the 8-bit level the dither
// should derive from them: Gray16 0x8CFF keeps its high byte 0x8C = 140, and Float 0.55 × 255 =
// 140.25 gives 140.
struct DitherCase {
  std::string name;
  PixelFormat format;
  Bytes pixel;  // every pixel of the image
  int grey;     // the grey the dither compares against
};

void PrintTo(const DitherCase& c, std::ostream* os) { *os << c.name; }

class OrderedDither : public ::testing::TestWithParam<DitherCase> {};

// A pixel is white exactly when its matrix entry is below grey / 4. With grey 140 that means
// entries 0 to 34, so 35 pixels of each 8 × 8 block light up. For FloatAboveOne, 255 / 4 = 63
// lights every entry but 63.
TEST_P(OrderedDither, LightsThePositionsBelowAQuarterOfTheGrey) {
  const DitherCase& c = GetParam();
  // 10 × 9 covers every matrix position and shows the pattern repeating in both directions.
  const int32_t w = 10, h = 9;
  TQvBitmap bmp;
  bmp.AllocateBuffer(w, h, c.format);
  if (c.format == PixelFormat::Palette8) {
    bmp.Palette()[5] = Rgb(100, 160, 100);
    bmp.SetPaletteCount(6);
  }
  Bytes row;
  for (int32_t x = 0; x < w; ++x) row.insert(row.end(), c.pixel.begin(), c.pixel.end());
  for (int32_t y = 0; y < h; ++y) WriteRow(bmp, y, row);
  // MonoConversion 0 selects the ordered dither; 1, the default, selects the mean threshold tested
  // further down.
  bmp.MonoConversion = 0;
  bmp.ConvertPixelFormat(PixelFormat::Mono1);
  ASSERT_EQ(bmp.PixelFormat(), PixelFormat::Mono1);

  int lit_in_first_block = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const bool white = MonoWhite(bmp, x, y);
      EXPECT_EQ(white, kMatrix[x & 7][y & 7] < c.grey / 4) << "x=" << x << " y=" << y;
      if (x < 8 && y < 8 && white) ++lit_in_first_block;
    }
  }
  // The first full block must hold exactly grey / 4 white pixels, since the matrix holds each
  // value 0 to 63 once.
  EXPECT_EQ(lit_in_first_block, c.grey / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, OrderedDither,
    ::testing::Values(
        DitherCase{"Gray8Half", PixelFormat::Gray8, G8({128}), 128},
        // 140 lights position (0,5) (entry 34) but not (5,0) (entry 51): catches a transposed matrix.
        DitherCase{"Gray8", PixelFormat::Gray8, G8({140}), 140},
        DitherCase{"Gray16", PixelFormat::Gray16, W16({0x8CFF}), 140},
        DitherCase{"RgbByLuminance", PixelFormat::Rgb24, Bgr({Rgb(100, 160, 100)}), 142},
        DitherCase{"PaletteByLuminance", PixelFormat::Palette8, G8({5}), 142},
        DitherCase{"Float", PixelFormat::Float32, F32({0.55f}), 140},
        // Floats above 1 saturate to white instead of wrapping round to a dark grey.
        DitherCase{"FloatAboveOne", PixelFormat::Float32, F32({1.5f}), 255}),
    [](const auto& info) { return info.param.name; });

// Rows are listed separately because the threshold averages per-row means (see the truncation
// case). The white field gives the expected mono pixel for each position, in row-major order.
struct ThresholdCase {
  std::string name;
  PixelFormat format;
  int32_t width, height;
  std::vector<Bytes> rows;
  std::vector<int> white;  // expected, row by row
};

void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }

class MeanThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(MeanThreshold, WhiteAtOrAboveTheMeanLuminance) {
  const ThresholdCase& c = GetParam();
  TQvBitmap bmp;
  ASSERT_EQ(bmp.MonoConversion, 1);  // the default
  bmp.AllocateBuffer(c.width, c.height, c.format);
  if (c.format == PixelFormat::Palette8) {
    bmp.Palette()[0] = kBlack;
    bmp.Palette()[1] = kWhite;
    bmp.Palette()[2] = Rgb(0, 255, 0);
    bmp.SetPaletteCount(3);
  }
  for (int32_t y = 0; y < c.height; ++y) WriteRow(bmp, y, c.rows[size_t(y)]);
  bmp.ConvertPixelFormat(PixelFormat::Mono1);
  ASSERT_EQ(bmp.PixelFormat(), PixelFormat::Mono1);
  for (int32_t y = 0; y < c.height; ++y)
    for (int32_t x = 0; x < c.width; ++x)
      EXPECT_EQ(MonoWhite(bmp, x, y), c.white[size_t(y * c.width + x)] != 0) << "x=" << x << " y=" << y;
}

// In the Gray8 case the row means are 300 / 4 = 75 and 500 / 4 = 125, which average to the
// threshold 100.
INSTANTIATE_TEST_SUITE_P(
    Sources, MeanThreshold,
    ::testing::Values(
        // Mean 100; the pixel equal to it is white.
        ThresholdCase{"Gray8", PixelFormat::Gray8, 4, 2, {G8({0, 50, 100, 150}), G8({200, 250, 10, 40})},
                      {0, 0, 1, 1, 1, 1, 0, 0}},
        // Row means 7 div 4 = 1 and 9 div 4 = 2 average to 1 (the plain mean would be 2).
        ThresholdCase{"Gray8RowMeansTruncate", PixelFormat::Gray8, 4, 2, {G8({1, 2, 2, 2}), G8({2, 2, 2, 3})},
                      {1, 1, 1, 1, 1, 1, 1, 1}},
        // Means (63, 63, 63): only green (luminance 181) reaches 63.
        ThresholdCase{"Rgb", PixelFormat::Rgb24, 2, 2, {Bgr({kRed, Rgb(0, 255, 0)}), Bgr({Rgb(0, 0, 255), kBlack})},
                      {0, 1, 0, 0}},
        // Palette colours black, white, green, black: means (63, 127, 63), threshold 108.
        ThresholdCase{"Palette", PixelFormat::Palette8, 2, 2, {G8({0, 1}), G8({2, 0})}, {0, 1, 1, 0}},
        // Compared on the 8-bit scale (v shr 8 = 16, 16, 16, 18; mean 16): all white. On the raw
        // 16-bit scale only the last pixel would reach the mean.
        ThresholdCase{"Gray16", PixelFormat::Gray16, 4, 1, {W16({0x10FF, 0x10FF, 0x10FF, 0x1200})}, {1, 1, 1, 1}},
        // Floats saturate: −0.5 counts as black, so the mean is 153 div 4 = 38.
        ThresholdCase{"Float", PixelFormat::Float32, 4, 1, {F32({0, 0, 0.6f, -0.5f})}, {0, 0, 1, 0}}),
    [](const auto& info) { return info.param.name; });

// Deterministic content in any format; Palette8 gets a palette of 200 entries, so some pixels point
// past the count.
uint32_t Next(uint32_t& state) {
  // A fixed-seed linear congruential step, so two fills from the same seed produce identical
  // bytes; the low 8 bits, whose periods are short, are dropped.
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

void FillPseudoRandom(TQvBitmap& bmp, uint32_t seed) {
  uint32_t state = seed;
  if (bmp.PixelFormat() == PixelFormat::Palette8) {
    for (int i = 0; i < 256; ++i) {
      const uint32_t v = Next(state);
      bmp.Palette()[i] = TRGB{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
    }
    bmp.SetPaletteCount(200);
  }
  for (int32_t y = 0; y < bmp.Height(); ++y) {
    uint8_t* row = bmp.RowPointer(y);
    if (bmp.PixelFormat() == PixelFormat::Float32) {
      for (int32_t x = 0; x < bmp.Width(); ++x) {
        // Float values stay in 0 to 1 in steps of 0.001, so no pixel here needs the out-of-range
        // handling.
        const float v = float(Next(state) % 1001) / 1000.0f;
        std::memcpy(row + 4 * x, &v, 4);
      }
    } else {
      // (Width × BitCount + 7) / 8 rounds up to whole bytes: 40 Mono1 pixels take 5 bytes and 40
      // Gray16 pixels take 80.
      const int32_t bytes = (bmp.Width() * bmp.BitCount() + 7) / 8;
      for (int32_t i = 0; i < bytes; ++i) row[i] = uint8_t(Next(state));
    }
  }
}

const PixelFormat kFormats[] = {PixelFormat::Mono1, PixelFormat::Palette8, PixelFormat::Gray8,
                                PixelFormat::Gray16, PixelFormat::Rgb24, PixelFormat::Float32};

// Rows paged through a temporary file one at a time must convert exactly as rows in memory.
TEST(ConvertPixelFormat, FileLocatedBufferGivesTheSamePixelsAsMemory) {
  const int32_t w = 40, h = 30;  // 1200 colours: the quantizer has to merge
  for (PixelFormat from : kFormats) {
    for (PixelFormat to : kFormats) {
      if (from == to) continue;
      // MonoConversion only matters for a Mono1 target, so every other target runs once, with mono
      // 1.
      for (uint8_t mono : {0, 1}) {
        if (to != PixelFormat::Mono1 && mono == 0) continue;
        SCOPED_TRACE("from " + std::to_string(int(from)) + " to " + std::to_string(int(to)) + " mono " +
                     std::to_string(mono));
        TQvBitmap mem, file;
        // A threshold of the largest int64 keeps the buffer in memory, and 0 sends it to a
        // temporary file; the Location asserts confirm which one each bitmap got.
        mem.FileThreshold = std::numeric_limits<int64_t>::max();
        file.FileThreshold = 0;
        mem.AllocateBuffer(w, h, from);
        file.AllocateBuffer(w, h, from);
        ASSERT_EQ(mem.Location(), qvMemoryBlock);
        ASSERT_EQ(file.Location(), qvTempFile);
        FillPseudoRandom(mem, 12345);
        FillPseudoRandom(file, 12345);
        mem.MonoConversion = file.MonoConversion = mono;

        mem.ConvertPixelFormat(to);
        file.ConvertPixelFormat(to);
        // The file-backed bitmap must still live in a temporary file after conversion, not in
        // memory.
        ASSERT_EQ(file.Location(), qvTempFile);
        ASSERT_EQ(mem.PixelFormat(), to);
        ASSERT_EQ(file.PixelFormat(), to);
        // Only the bytes the pixels use are compared; row padding is left out.
        const size_t used = size_t((w * BitsPerPixel(to) + 7) / 8);
        for (int32_t y = 0; y < h; ++y) {
          const Bytes m = ReadRow(mem, y, used);
          ASSERT_EQ(ReadRow(file, y, used), m) << "row " << y;
        }
        // A Palette8 result also carries a palette, which must match entry for entry between the
        // two bitmaps.
        if (to == PixelFormat::Palette8) {
          ASSERT_EQ(file.PaletteCount(), mem.PaletteCount());
          for (int32_t i = 0; i < mem.PaletteCount(); ++i) EXPECT_EQ(file.Palette()[i], mem.Palette()[i]);
        }
      }
    }
  }
}

// Writes a known alpha plane, converts Rgb24 → Gray8 → Mono1, and expects the plane to keep its
// Gray8 format and its bytes, both in memory and in a temporary file.
TEST(ConvertPixelFormat, AlphaPlaneSurvives) {
  for (bool in_file : {false, true}) {
    SCOPED_TRACE(in_file ? "file" : "memory");
    TQvBitmap bmp;
    bmp.FileThreshold = in_file ? 0 : std::numeric_limits<int64_t>::max();
    bmp.AllocateBuffer(3, 2, PixelFormat::Rgb24);
    TQvBitmap& alpha = bmp.AlphaPlane();
    WriteRow(alpha, 0, G8({10, 20, 30}));
    WriteRow(alpha, 1, G8({40, 50, 60}));
    bmp.ConvertPixelFormat(PixelFormat::Gray8);
    bmp.ConvertPixelFormat(PixelFormat::Mono1);
    ASSERT_TRUE(bmp.HasAlphaPlane());
    EXPECT_EQ(bmp.AlphaPlane().PixelFormat(), PixelFormat::Gray8);
    EXPECT_EQ(ReadRow(bmp.AlphaPlane(), 0, 3), G8({10, 20, 30}));
    EXPECT_EQ(ReadRow(bmp.AlphaPlane(), 1, 3), G8({40, 50, 60}));
  }
}

// Fill(0xFFFFFF) on Rgb24 sets AllWhite. SetPixelRgb keeps the flag while white is written and
// clears it at the first other colour.
TEST(PixelRgb, ReadsAndWritesRgbPixels) {
  TQvBitmap bmp;
  bmp.AllocateBuffer(2, 2, PixelFormat::Rgb24);
  bmp.Fill(0xFFFFFF);
  ASSERT_TRUE(bmp.AllWhite);
  bmp.SetPixelRgb(1, 0, kWhite);
  EXPECT_TRUE(bmp.AllWhite);
  bmp.SetPixelRgb(1, 1, kMixed);
  EXPECT_FALSE(bmp.AllWhite);
  EXPECT_EQ(bmp.GetPixelRgb(1, 1), kMixed);
  EXPECT_EQ(ReadRow(bmp, 1, 6), Bgr({kWhite, kMixed}));
  // Outside the image nothing is written and black is read.
  bmp.SetPixelRgb(2, 0, kRed);
  bmp.SetPixelRgb(0, -1, kRed);
  EXPECT_EQ(bmp.GetPixelRgb(2, 0), kBlack);
  EXPECT_EQ(ReadRow(bmp, 0, 6), Bgr({kWhite, kWhite}));

  // Other formats are not written.
  TQvBitmap grey;
  grey.AllocateBuffer(1, 1, PixelFormat::Gray8);
  grey.Fill(255);
  grey.SetPixelRgb(0, 0, kRed);
  EXPECT_TRUE(grey.AllWhite);
  // GetPixelRgb still reads the Gray8 pixel, returning grey 255 as white.
  EXPECT_EQ(grey.GetPixelRgb(0, 0), kWhite);
}

}  // namespace
}  // namespace qv
