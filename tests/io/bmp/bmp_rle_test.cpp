// Run-length coded bitmaps, command by command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/io/bmp/bmp_test_util.h"

namespace qv::test {
namespace {

struct RleCase {
  const char* name;
  int bits;  // 8: RLE8, 4: RLE4
  int32_t width;
  int32_t height;  // negative: top-down
  std::vector<uint8_t> data;
  std::vector<uint8_t> indices;  // expected, top row first
  bool damaged = false;          // the data runs out before the picture is complete
};

const RleCase kCases[] = {
    // Encoded run, end of line on the last row, end of bitmap.
    {"run_then_end", 8, 3, 1, {0x03, 0x05, 0x00, 0x00, 0x00, 0x01}, {5, 5, 5}},
    // The absolute run's odd byte count is padded; the pad must not be read as the next command.
    {"absolute_run_pad_consumed", 8, 5, 1, {0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x02, 0x07, 0x00, 0x01},
     {1, 2, 3, 7, 7}},
    // Delta: 2 right and one stored row on (bottom-up: one row up).
    {"delta", 8, 4, 2, {0x01, 0x09, 0x00, 0x02, 0x02, 0x01, 0x01, 0x08, 0x00, 0x01}, {0, 0, 0, 8, 9, 0, 0, 0}},
    // End of line leaves the rest of the row unpainted and restarts at column 0.
    {"end_of_line", 8, 3, 2, {0x02, 0x04, 0x00, 0x00, 0x01, 0x05, 0x00, 0x01}, {5, 0, 0, 4, 4, 0}},
    {"end_of_bitmap_stops", 8, 2, 1, {0x01, 0x03, 0x00, 0x01, 0x01, 0x04}, {3, 0}},
    {"top_down", 8, 2, -2, {0x01, 0x05, 0x00, 0x00, 0x01, 0x06, 0x00, 0x01}, {5, 0, 6, 0}},
    // Pixels past the right edge (row padding coded as pixels) never land in the image.
    {"rle8_run_past_row_end", 8, 3, 1, {0x03, 0x01, 0x02, 0x02, 0x00, 0x01}, {1, 1, 1}},
    {"rle8_absolute_past_row_end", 8, 2, 1, {0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x01}, {1, 2}},
    {"rle4_run_past_row_end", 4, 3, 1, {0x05, 0x12, 0x00, 0x01}, {1, 2, 1}},
    {"rle4_run_alternates_nibbles", 4, 5, 1, {0x05, 0x12, 0x00, 0x01}, {1, 2, 1, 2, 1}},
    // 5 nibbles take 3 bytes: padded; 4 nibbles take 2: not padded.
    {"rle4_absolute_odd_bytes_padded", 4, 6, 1, {0x00, 0x05, 0x12, 0x34, 0x50, 0x00, 0x01, 0x70, 0x00, 0x01},
     {1, 2, 3, 4, 5, 7}},
    {"rle4_absolute_even_bytes", 4, 5, 1, {0x00, 0x04, 0x12, 0x34, 0x01, 0xF0, 0x00, 0x01}, {1, 2, 3, 4, 15}},
    // Commands that leave the image or the data end the decode.
    {"delta_past_last_row", 8, 2, 2, {0x00, 0x02, 0x00, 0x05, 0x01, 0x07}, {0, 0, 0, 0}},
    {"end_of_line_past_last_row", 8, 1, 1, {0x00, 0x00, 0x01, 0x07}, {0}},
    {"absolute_run_cut_short", 8, 4, 1, {0x01, 0x09, 0x00, 0x04, 0x01, 0x02}, {9, 0, 0, 0}, true},
    {"delta_cut_short", 8, 3, 1, {0x01, 0x03, 0x00, 0x02, 0x01}, {3, 0, 0}, true},
    {"odd_trailing_byte", 8, 3, 1, {0x02, 0x06, 0x07}, {6, 6, 0}, true},
    {"no_end_marker", 8, 2, 2, {0x02, 0x06}, {0, 0, 6, 6}, true},
    // The last row complete, the end-of-bitmap left out: nothing is missing.
    {"last_row_complete_without_end_marker", 8, 2, 2, {0x02, 0x06, 0x00, 0x00, 0x02, 0x07}, {7, 7, 6, 6}},
};

std::vector<uint8_t> RleFile(int bits, int32_t width, int32_t height, const std::vector<uint8_t>& data,
                             std::vector<TRGB> palette) {
  BmpRecipe s;
  s.width = width;
  s.height = height;
  s.bitCount = static_cast<uint16_t>(bits);
  s.compression = bits == 8 ? 1 : 2;
  s.imageSize = static_cast<uint32_t>(data.size());
  s.coloursUsed = static_cast<uint32_t>(palette.size());
  s.palette = std::move(palette);
  s.pixels = data;
  return MakeBmp(s);
}

std::vector<TRGB> Grey(int n) {
  std::vector<TRGB> p;
  for (int i = 0; i < n; ++i) p.push_back({uint8_t(i * 10), uint8_t(i * 10), uint8_t(i * 10)});
  return p;
}

class BmpRleCommandTest : public testing::TestWithParam<RleCase> {};

TEST_P(BmpRleCommandTest, Indices) {
  const RleCase& c = GetParam();
  Loaded l;
  l.params.NativePixelFormat = true;
  l.Decode(RleFile(c.bits, c.width, c.height, c.data, Grey(1 << c.bits)));
  ASSERT_FALSE(l.aborting);
  ASSERT_EQ(l.bitmap.PixelFormat(), PixelFormat::Palette8);
  EXPECT_EQ(l.params.BmpCompression, 1);
  EXPECT_EQ(IndicesOf(l.bitmap), c.indices);
  EXPECT_EQ(l.damage, c.damaged ? "truncated BMP RLE data" : "");
}

INSTANTIATE_TEST_SUITE_P(BmpCommands, BmpRleCommandTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RleCase>& i) { return std::string(i.param.name); });

// Without NativePixelFormat each index becomes its palette colour; an index the palette does not
// cover is black, not whatever lies behind the palette.
TEST(BmpRleColours, IndexBeyondPaletteIsBlack) {
  for (int bits : {8, 4}) {
    SCOPED_TRACE(bits);
    const std::vector<TRGB> palette = {{1, 2, 3}, {40, 50, 60}};
    const std::vector<uint8_t> data = bits == 8 ? std::vector<uint8_t>{0x01, 0x01, 0x01, 0x05, 0x00, 0x01}
                                                : std::vector<uint8_t>{0x02, 0x15, 0x00, 0x01};
    Loaded l;
    l.Decode(RleFile(bits, 2, 1, data, palette));
    ASSERT_FALSE(l.aborting);
    ASSERT_EQ(l.bitmap.PixelFormat(), PixelFormat::Rgb24);
    EXPECT_EQ(RgbOf(l.bitmap), (std::vector<uint8_t>{60, 50, 40, 0, 0, 0}));
  }
}

// End of line reports (height − y) × PercentPerRow and stops when the handler aborts.
TEST(BmpRleProgress, AbortAtEndOfLineStopsTheDecode) {
  const std::vector<uint8_t> data = {0x01, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01};
  std::vector<int> seen;
  Loaded l;
  l.params.NativePixelFormat = true;
  l.progress.OnProgress = [&](void*, int percent) {
    seen.push_back(percent);
    l.aborting = true;
  };
  l.Decode(RleFile(8, 1, 4, data, Grey(4)));
  EXPECT_TRUE(l.aborting);
  EXPECT_EQ(seen, (std::vector<int>{50}));
  EXPECT_EQ(IndicesOf(l.bitmap), (std::vector<uint8_t>{0, 0, 0, 1}));

  std::vector<int> all;
  Loaded m;
  m.params.NativePixelFormat = true;
  m.progress.OnProgress = [&](void*, int percent) { all.push_back(percent); };
  m.Decode(RleFile(8, 1, 4, data, Grey(4)));
  EXPECT_FALSE(m.aborting);
  EXPECT_EQ(all, (std::vector<int>{50, 75}));
  EXPECT_EQ(IndicesOf(m.bitmap), (std::vector<uint8_t>{0, 3, 2, 1}));
}

// A buffer that lives in a temporary file hands out one row at a time: a delta that changes row,
// and rows revisited, must still end up in the right place.
TEST(BmpRleFileBuffer, SameResultAsInMemory) {
  const std::vector<uint8_t> data = {0x02, 0x01, 0x00, 0x02, 0x01, 0x02, 0x02, 0x03,
                                     0x00, 0x00, 0x01, 0x04, 0x00, 0x01};
  const auto file = RleFile(8, 4, 4, data, Grey(5));
  Loaded inMemory, inFile;
  inMemory.params.NativePixelFormat = inFile.params.NativePixelFormat = true;
  inFile.bitmap.FileThreshold = 0;
  inMemory.Decode(file);
  inFile.Decode(file);
  ASSERT_EQ(inFile.bitmap.Location(), qvTempFile);
  EXPECT_EQ(IndicesOf(inMemory.bitmap),
            (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(IndicesOf(inFile.bitmap), IndicesOf(inMemory.bitmap));
}

}  // namespace
}  // namespace qv::test
