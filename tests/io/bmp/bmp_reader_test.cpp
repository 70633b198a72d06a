// Headers, palettes, bit fields, resolution, and what the reader does with files that do not add up.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/io/bmp/bmp_test_util.h"

namespace qv::test {
namespace {

std::vector<TRGB> Ramp(int n) {
  std::vector<TRGB> p;
  for (int i = 0; i < n; ++i) p.push_back({uint8_t(i), uint8_t(100 + i), uint8_t(200 + i)});
  return p;
}

// ---------------------------------------------------------------------------------------------
// Header kinds: the version reported, and the palette read from right after the header whatever
// its length (a 4-bit 2 × 2 image: stored rows 0x12 and 0xF0).

struct HeaderCase {
  uint32_t size;
  int version;
};

class BmpHeaderSizeTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(BmpHeaderSizeTest, PaletteFollowsTheHeader) {
  BmpRecipe s;
  s.headerSize = GetParam().size;
  s.width = 2;
  s.height = 2;
  s.bitCount = 4;
  s.palette = Ramp(16);
  s.pixels = {0x12, 0, 0, 0, 0xF0, 0, 0, 0};
  Loaded l;
  l.params.NativePixelFormat = true;
  l.Decode(MakeBmp(s));
  ASSERT_FALSE(l.aborting);
  EXPECT_EQ(l.params.BmpVersion, GetParam().version);
  EXPECT_EQ(l.params.PaletteCount, 16);
  EXPECT_EQ(l.params.Palette, Ramp(16));
  ASSERT_EQ(l.bitmap.PixelFormat(), PixelFormat::Palette8);
  EXPECT_EQ(l.bitmap.PaletteCount(), 16);
  EXPECT_EQ(std::vector<TRGB>(l.bitmap.Palette(), l.bitmap.Palette() + 16), Ramp(16));
  EXPECT_EQ(IndicesOf(l.bitmap), (std::vector<uint8_t>{15, 0, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(BmpSizes, BmpHeaderSizeTest,
                         testing::Values(HeaderCase{12, 2}, HeaderCase{40, 1}, HeaderCase{64, 3},
                                         HeaderCase{108, 0}, HeaderCase{124, 0}, HeaderCase{16, 0}),
                         [](const testing::TestParamInfo<HeaderCase>& i) { return std::to_string(i.param.size); });

// 3 × 2, 24 bits, row length 12: the first stored row is the bottom row, or the top one when the
// height is negative.
TEST(BmpRowOrder, BottomUpAndTopDown) {
  const std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
  for (int32_t height : {2, -2}) {
    BmpRecipe s;
    s.width = 3;
    s.height = height;
    s.pixels = rows;
    Loaded l;
    l.Decode(MakeBmp(s));
    ASSERT_FALSE(l.aborting);
    EXPECT_EQ(l.params.Height, 2);
    ASSERT_EQ(l.bitmap.Height(), 2);
    const uint8_t* top = l.bitmap.RowPointer(0);
    EXPECT_EQ(top[0], height > 0 ? 11 : 1) << height;
    EXPECT_EQ(std::memcmp(l.bitmap.RowPointer(1), rows.data() + (height > 0 ? 0 : 12), 9), 0) << height;
  }
}

// ---------------------------------------------------------------------------------------------
// 1 bit: a black and white palette gives Mono1 (which takes 1 as white, so [white, black] flips
// the bits); any other palette gives its colours.

TEST(BmpOneBit, PaletteDecidesBilevelOrColour) {
  const TRGB white{255, 255, 255}, black{0, 0, 0}, red{0, 0, 255}, blue{255, 0, 0};
  struct Case {
    std::vector<TRGB> palette;
    PixelFormat format;
    uint8_t mono;             // the Mono1 byte
    std::vector<TRGB> first;  // or the first pixels' colours
  } cases[] = {
      {{white, black}, PixelFormat::Mono1, 0x4F, {}},
      {{black, white}, PixelFormat::Mono1, 0xB0, {}},
      {{white, black, red}, PixelFormat::Mono1, 0x4F, {}},  // entries past the first two never show
      {{red, blue}, PixelFormat::Rgb24, 0, {blue, red, blue, blue}},
      {{black, red}, PixelFormat::Rgb24, 0, {red, black, red, red}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.palette.size() << " entries, first " << int(c.palette[0].r));
    BmpRecipe s;
    s.width = 8;
    s.bitCount = 1;
    s.coloursUsed = static_cast<uint32_t>(c.palette.size());
    s.palette = c.palette;
    s.pixels = {0xB0, 0, 0, 0};
    Loaded l;
    l.Decode(MakeBmp(s));
    ASSERT_FALSE(l.aborting);
    ASSERT_EQ(l.bitmap.PixelFormat(), c.format);
    EXPECT_EQ(l.params.BitsPerSample, 1);
    if (c.format == PixelFormat::Mono1) {
      EXPECT_EQ(l.bitmap.RowPointer(0)[0], c.mono);
    } else {
      for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(l.bitmap.GetPixelRgb(x, 0), c.first[size_t(x)]) << x;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// 8 bits through the palette: an index the palette does not reach reads as black.

TEST(BmpEightBit, IndexBeyondPaletteIsBlack) {
  BmpRecipe s;
  s.width = 3;
  s.bitCount = 8;
  s.coloursUsed = 2;
  s.palette = {{1, 2, 3}, {4, 5, 6}};
  s.pixels = {1, 0, 200, 0};
  Loaded l;
  l.Decode(MakeBmp(s));
  ASSERT_FALSE(l.aborting);
  EXPECT_EQ(l.params.PaletteCount, 2);
  EXPECT_EQ(RgbOf(l.bitmap), (std::vector<uint8_t>{6, 5, 4, 3, 2, 1, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// 16 bits: channel = (v and mask) moved so that its top bit is bit 7; the low bits stay 0.

struct FieldCase {
  const char* name;
  uint32_t headerSize;
  uint32_t compression;
  std::array<uint32_t, 3> masks;  // red, green, blue
  uint16_t value;
  std::array<uint8_t, 3> rgb;
};

const FieldCase kFieldCases[] = {
    {"plain_555_full", 40, 0, {}, 0x7FFF, {0xF8, 0xF8, 0xF8}},
    {"plain_555_mid", 40, 0, {}, 0x4210, {0x80, 0x80, 0x80}},
    {"plain_555_ignores_top_bit", 40, 0, {}, 0x8000, {0, 0, 0}},
    {"masks_after_header_565", 40, 3, {0xF800, 0x07E0, 0x001F}, 0xFFFF, {0xF8, 0xFC, 0xF8}},
    {"masks_after_header_565_low", 40, 3, {0xF800, 0x07E0, 0x001F}, 0x0841, {0x08, 0x08, 0x08}},
    {"masks_in_v3_header", 56, 3, {0xF800, 0x07E0, 0x001F}, 0x0841, {0x08, 0x08, 0x08}},
    {"masks_in_v4_header", 108, 3, {0x7C00, 0x03E0, 0x001F}, 0x7FFF, {0xF8, 0xF8, 0xF8}},
    // Narrow channels need left shifts.
    {"two_bit_channels", 40, 3, {0x30, 0x0C, 0x03}, 0x24, {0x80, 0x40, 0x00}},
    // An empty mask is a channel of 0 (and counts 0 bits in the others' shifts).
    {"zero_green_mask", 40, 3, {0xF800, 0, 0x001F}, 0xFFFF, {0x00, 0x00, 0xF8}},
    // Shifts of 32 and more give 0 rather than undefined results.
    {"full_width_masks", 40, 3, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0xFFFF, {0, 0, 0}},
};

class BmpFieldTest : public testing::TestWithParam<FieldCase> {};

TEST_P(BmpFieldTest, Channels) {
  const FieldCase& c = GetParam();
  BmpRecipe s;
  s.headerSize = c.headerSize;
  s.bitCount = 16;
  s.compression = c.compression;
  if (c.compression == 3) {
    if (c.headerSize >= 52)
      s.headerMasks = c.masks;
    else
      s.masksAfter = {c.masks[0], c.masks[1], c.masks[2]};
  }
  s.pixels = {uint8_t(c.value), uint8_t(c.value >> 8), 0, 0};
  Loaded l;
  l.Decode(MakeBmp(s));
  ASSERT_FALSE(l.aborting);
  EXPECT_EQ(l.params.BitsPerSample, 5);
  EXPECT_EQ(l.params.SamplesPerPixel, 3);
  EXPECT_EQ(l.params.BmpCompression, 0);
  EXPECT_EQ(RgbOf(l.bitmap), (std::vector<uint8_t>{c.rgb[0], c.rgb[1], c.rgb[2]}));
}

INSTANTIATE_TEST_SUITE_P(BmpMasks, BmpFieldTest, testing::ValuesIn(kFieldCases),
                         [](const testing::TestParamInfo<FieldCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// Resolution: pixels per metre / 100 × 2.54, halves to even; 0 means the default 300.

TEST(BmpResolution, PixelsPerMetreToDpi) {
  struct Case {
    int32_t ppm;
    int32_t dpi;
  } cases[] = {{2835, 72}, {0, 300}, {3937, 100}, {7500, 190}, {11811, 300}, {10, 300}, {-2835, -72}};
  for (const Case& c : cases) {
    BmpRecipe s;
    s.xPixelsPerMetre = c.ppm;
    s.yPixelsPerMetre = 2835;
    s.pixels = {0, 0, 0, 0};
    Loaded l;
    l.Decode(MakeBmp(s), true);
    ASSERT_FALSE(l.aborting);
    EXPECT_EQ(l.params.DpiX(), c.dpi) << c.ppm;
    EXPECT_EQ(l.params.DpiY(), 72);
  }
  BmpRecipe os2;
  os2.headerSize = 12;
  os2.pixels = {0, 0, 0, 0};
  Loaded l;
  l.Decode(MakeBmp(os2), true);
  EXPECT_EQ(l.params.DpiX(), 300);
  EXPECT_EQ(l.params.DpiY(), 300);
}

// ---------------------------------------------------------------------------------------------
// Files that are refused: Aborting is set and the buffer keeps what it held.

std::vector<uint8_t> Huge(uint16_t bits, uint32_t compression) {
  BmpRecipe s;
  s.width = 60000;
  s.height = 60000;
  s.bitCount = bits;
  s.compression = compression;
  s.pixels.assign(100 - 54, 0x11);
  return MakeBmp(s);
}

struct RefusedCase {
  const char* name;
  std::vector<uint8_t> file;
};

std::vector<RefusedCase> RefusedCases() {
  std::vector<RefusedCase> v;
  BmpRecipe ba;
  ba.type[1] = 'A';
  ba.pixels = {1, 2, 3, 0};
  v.push_back({"type_BA", MakeBmp(ba)});
  v.push_back({"huge_24_bit_in_100_bytes", Huge(24, 0)});
  v.push_back({"huge_1_bit_in_100_bytes", Huge(1, 0)});
  v.push_back({"huge_rle8_in_100_bytes", Huge(8, 1)});
  v.push_back({"huge_no_decoder_in_100_bytes", Huge(2, 0)});
  BmpRecipe negative;
  negative.width = -3;
  negative.pixels.assign(12, 0);
  v.push_back({"negative_width", MakeBmp(negative)});
  BmpRecipe minHeight;
  minHeight.height = std::numeric_limits<int32_t>::min();
  minHeight.pixels.assign(12, 0);
  v.push_back({"height_minus_2_pow_31", MakeBmp(minHeight)});
  BmpRecipe noData;
  noData.width = 2;
  v.push_back({"no_pixel_data", MakeBmp(noData)});
  BmpRecipe partRow;  // 4 pixels need 12 bytes; 11 are there
  partRow.width = 4;
  partRow.pixels.assign(11, 7);
  v.push_back({"less_than_one_row", MakeBmp(partRow)});
  std::vector<uint8_t> ok = MakeBmp(BmpRecipe{});
  v.push_back({"cut_in_file_header", std::vector<uint8_t>(ok.begin(), ok.begin() + 10)});
  v.push_back({"cut_in_size_field", std::vector<uint8_t>(ok.begin(), ok.begin() + 16)});
  v.push_back({"cut_in_info_header", std::vector<uint8_t>(ok.begin(), ok.begin() + 40)});
  BmpRecipe core;
  core.headerSize = 12;
  std::vector<uint8_t> coreFile = MakeBmp(core);
  v.push_back({"cut_in_core_header", std::vector<uint8_t>(coreFile.begin(), coreFile.begin() + 20)});
  return v;
}

TEST(BmpRefused, AbortingAndBufferUntouched) {
  for (const RefusedCase& c : RefusedCases()) {
    SCOPED_TRACE(c.name);
    Loaded l;
    l.bitmap.AllocateBuffer(2, 2, PixelFormat::Rgb24);
    l.bitmap.RowPointer(0)[0] = 99;
    l.Decode(c.file);
    EXPECT_TRUE(l.aborting);
    EXPECT_EQ(l.bitmap.Width(), 2);
    EXPECT_EQ(l.bitmap.Height(), 2);
    EXPECT_EQ(l.bitmap.RowPointer(0)[0], 99);
  }
}

TEST(BmpRefused, NotBmLeavesTheParametersAlone) {
  BmpRecipe s;
  s.type[0] = 'X';
  s.width = 5;
  s.pixels.assign(16, 0);
  Loaded l;
  l.params.Width = 1234;
  l.params.Palette = {{1, 1, 1}};
  l.params.PaletteCount = 1;
  l.Decode(MakeBmp(s));
  EXPECT_TRUE(l.aborting);
  EXPECT_EQ(l.params.Width, 1234);
  EXPECT_EQ(l.params.PaletteCount, 1);
}

// ---------------------------------------------------------------------------------------------
// Parameters only: a zero width or height, or headerOnly. No failure, and the buffer is not
// touched.

TEST(BmpParametersOnly, ZeroSizeAndHeaderOnly) {
  struct Case {
    const char* name;
    int32_t width, height;
    bool headerOnly;
  } cases[] = {{"zero_width", 0, 4, false}, {"zero_height", 4, 0, false}, {"header_only", 4, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpRecipe s;
    s.width = c.width;
    s.height = c.height;
    s.bitCount = 8;
    s.coloursUsed = 3;
    s.palette = Ramp(3);
    s.xPixelsPerMetre = s.yPixelsPerMetre = 2835;
    s.pixels.assign(12, 1);
    Loaded l;
    l.bitmap.AllocateBuffer(2, 2, PixelFormat::Mono1);
    l.Decode(MakeBmp(s), c.headerOnly);
    EXPECT_FALSE(l.aborting);
    EXPECT_EQ(l.params.Width, c.width);
    EXPECT_EQ(l.params.Height, c.height);
    EXPECT_EQ(l.params.BitsPerSample, 8);
    EXPECT_EQ(l.params.SamplesPerPixel, 1);
    EXPECT_EQ(l.params.DpiX(), 72);
    EXPECT_EQ(l.params.Palette, Ramp(3));
    EXPECT_EQ(l.bitmap.PixelFormat(), PixelFormat::Mono1);
    EXPECT_EQ(l.bitmap.Width(), 2);
  }
}

// ---------------------------------------------------------------------------------------------
// Data that ends early: the image is cut to the stored rows present; the pixels of a partly
// present row that the file does not hold stay black.

TEST(BmpShortData, CutToTheRowsPresent) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 42; ++i) data.push_back(static_cast<uint8_t>(i + 1));  // 3.5 rows of 12 bytes
  for (int32_t height : {10, -10}) {
    SCOPED_TRACE(height);
    BmpRecipe s;
    s.width = 4;
    s.height = height;
    s.pixels = data;
    Loaded l;
    l.Decode(MakeBmp(s));
    ASSERT_FALSE(l.aborting);
    EXPECT_EQ(l.damage, "truncated BMP pixel data");
    EXPECT_EQ(l.params.Height, 4);
    ASSERT_EQ(l.bitmap.Height(), 4);
    // Stored row 3 (bytes 36..41 present) is the top row bottom-up, the bottom row top-down.
    const uint8_t* partial = l.bitmap.RowPointer(height > 0 ? 0 : 3);
    EXPECT_EQ(partial[0], 37);
    EXPECT_EQ(partial[5], 42);
    EXPECT_EQ(partial[6], 0);
    EXPECT_EQ(partial[11], 0);
    EXPECT_EQ(l.bitmap.RowPointer(height > 0 ? 3 : 0)[0], 1);
  }
}

// The last row's padding may be missing: the pixels are all there.
TEST(BmpShortData, MissingFinalPaddingIsFine) {
  BmpRecipe s;
  s.pixels = {10, 20, 30};
  Loaded l;
  l.Decode(MakeBmp(s));
  ASSERT_FALSE(l.aborting);
  EXPECT_EQ(l.damage, "");
  EXPECT_EQ(RgbOf(l.bitmap), (std::vector<uint8_t>{30, 20, 10}));
}

// ---------------------------------------------------------------------------------------------
// Bit count and compression that do not fit: refused (a blank picture would be written as if it
// were the photo), the buffer left alone; reading only the header still works.

TEST(BmpNoDecoder, RefusedButHeaderReadable) {
  struct Case {
    const char* name;
    uint16_t bits;
    uint32_t compression;
    int32_t bitsPerSample;  // what the parameter set holds afterwards (5 before the call)
  } cases[] = {{"two_bits", 2, 0, 5},          {"one_bit_rle8", 1, 1, 1},   {"four_bit_rle8", 4, 1, 4},
               {"eight_bit_rle4", 8, 2, 8},     {"sixteen_rle8", 16, 1, 5},  {"twenty_four_jpeg", 24, 4, 8},
               {"twenty_four_png", 24, 5, 8},   {"thirty_two_png", 32, 5, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpRecipe s;
    s.width = 2;
    s.height = 2;
    s.bitCount = c.bits;
    s.compression = c.compression;
    s.coloursUsed = 2;
    s.palette = {{9, 9, 9}, {8, 8, 8}};
    s.pixels.assign(16, 0xFF);
    Loaded l;
    l.bitmap.AllocateBuffer(5, 3, PixelFormat::Gray8);
    l.params.BitsPerSample = 5;
    l.Decode(MakeBmp(s));
    EXPECT_TRUE(l.aborting);
    EXPECT_EQ(l.params.BitsPerSample, c.bitsPerSample);
    EXPECT_EQ(l.bitmap.Width(), 5);
    EXPECT_EQ(l.bitmap.PixelFormat(), PixelFormat::Gray8);

    Loaded header;
    header.Decode(MakeBmp(s), true);
    EXPECT_FALSE(header.aborting);
    EXPECT_EQ(header.params.Width, 2);
  }
}

// ---------------------------------------------------------------------------------------------
// Without a file header the stream starts at the information header and the pixels follow the
// palette; the stream need not start at position 0.

TEST(BmpNoFileHeader, PixelsFollowThePalette) {
  BmpRecipe s;
  s.width = 2;
  s.bitCount = 8;
  s.coloursUsed = 2;
  s.palette = {{1, 2, 3}, {4, 5, 6}};
  s.pixels = {1, 0, 0, 0};
  std::vector<uint8_t> file = MakeBmp(s);
  std::vector<uint8_t> bytes = {0xEE, 0xEE, 0xEE};  // something before the bitmap
  bytes.insert(bytes.end(), file.begin() + 14, file.end());
  sys::MemoryStream stream(bytes);
  stream.Seek(3);
  Loaded l;
  DecodeBmpStream(stream, l.bitmap, 0, false, false, l.progress, l.params);
  ASSERT_FALSE(l.aborting);
  EXPECT_EQ(RgbOf(l.bitmap), (std::vector<uint8_t>{6, 5, 4, 3, 2, 1}));
}

// ---------------------------------------------------------------------------------------------
// Progress before each stored row, truncated; an abort stops before the next row.

TEST(BmpProgress, AbortStopsBeforeTheNextRow) {
  BmpRecipe s;
  s.height = 4;
  s.bitCount = 8;
  s.coloursUsed = 10;
  s.palette = Ramp(10);
  s.pixels = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  std::vector<int> seen;
  Loaded l;
  l.params.NativePixelFormat = true;
  l.progress.OnProgress = [&](void*, int percent) {
    seen.push_back(percent);
    if (percent >= 25) l.aborting = true;
  };
  l.Decode(MakeBmp(s));
  EXPECT_TRUE(l.aborting);
  EXPECT_EQ(seen, (std::vector<int>{0, 25}));
  EXPECT_EQ(IndicesOf(l.bitmap), (std::vector<uint8_t>{0, 0, 0, 1}));
}

// Rows written one at a time into a file-located buffer land where they belong.
TEST(BmpFileBuffer, UncompressedRowsInATemporaryFile) {
  BmpRecipe s;
  s.width = 3;
  s.height = 3;
  s.bitCount = 32;
  for (int i = 0; i < 36; ++i) s.pixels.push_back(static_cast<uint8_t>(i));
  Loaded inMemory, inFile;
  inFile.bitmap.FileThreshold = 0;
  inMemory.Decode(MakeBmp(s));
  inFile.Decode(MakeBmp(s));
  ASSERT_EQ(inFile.bitmap.Location(), qvTempFile);
  const std::vector<uint8_t> expected = {26, 25, 24, 30, 29, 28, 34, 33, 32, 14, 13, 12, 18, 17, 16,
                                         22, 21, 20, 2,  1,  0,  6,  5,  4,  10, 9,  8};
  EXPECT_EQ(RgbOf(inMemory.bitmap), expected);
  EXPECT_EQ(RgbOf(inFile.bitmap), expected);
}

// ---------------------------------------------------------------------------------------------
// Every single-byte change and every truncation of small valid files: no crash or hang (the
// sanitizers watch the reads and writes), a truncated header fails, and no image is ever larger
// than its data could paint.

TEST(BmpRobustness, FlippedBytesAndTruncations) {
  std::vector<std::vector<uint8_t>> files;
  {
    BmpRecipe s;  // RLE8 with every command kind
    s.width = 5;
    s.height = 3;
    s.bitCount = 8;
    s.compression = 1;
    s.coloursUsed = 4;
    s.palette = Ramp(4);
    s.pixels = {0x03, 0x01, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01, 0x02, 0x02, 0x00, 0x01};
    files.push_back(MakeBmp(s));
    s.bitCount = 4;  // the same bytes as RLE4
    s.compression = 2;
    files.push_back(MakeBmp(s));
  }
  {
    BmpRecipe s;  // 16-bit bit fields after a 40-byte header
    s.width = 3;
    s.height = 2;
    s.bitCount = 16;
    s.compression = 3;
    s.masksAfter = {0xF800, 0x07E0, 0x001F};
    s.pixels.assign(16, 0x5A);
    files.push_back(MakeBmp(s));
  }
  {
    BmpRecipe s;  // OS/2 1-bit
    s.headerSize = 12;
    s.width = 9;
    s.height = 2;
    s.bitCount = 1;
    s.palette = {{255, 255, 255}, {0, 0, 0}};
    s.pixels.assign(8, 0xA5);
    files.push_back(MakeBmp(s));
  }
  const uint8_t values[] = {0x00, 0xFF, 0x80, 0x7F, 0x01};
  for (const std::vector<uint8_t>& file : files) {
    const size_t headerEnd = 14 + (file[14] | file[15] << 8);
    auto check = [&](const std::vector<uint8_t>& bytes, bool mustFail) {
      Loaded l;
      l.Decode(bytes);
      if (mustFail) {
        EXPECT_TRUE(l.aborting) << bytes.size() << " bytes";
      }
      if (!l.aborting && l.bitmap.HasPixels()) {
        EXPECT_LE(int64_t{l.bitmap.Width()} * l.bitmap.Height(), 255 * int64_t(bytes.size()));
      }
    };
    for (size_t n = 0; n < file.size(); ++n)
      check(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)), n < headerEnd);
    for (size_t i = 0; i < file.size(); ++i)
      for (uint8_t v : values) {
        std::vector<uint8_t> bytes = file;
        bytes[i] = v;
        check(bytes, false);
      }
  }
}

}  // namespace
}  // namespace qv::test
