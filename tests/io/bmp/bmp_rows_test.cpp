// Bitmap files read row by row give what the whole load gives: files written by ImageMagick (and a
// few packed here, in layouts it does not write) are loaded whole and read as rows, and compared
// byte for byte, parameter set and damage included. The large ones take more than one band of
// stored rows, so that the backwards reading of a bottom-up file crosses band edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/image_io.h"
#include "tests/io/bmp/bmp_test_util.h"
#include "tests/io/row_source_check.h"
#include "tests/support/test_support.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

void Plain(TQvImageIO&) {}
void Native(TQvImageIO& io) { io.SetNativePixelFormat(true); }

// Turns a bottom-up file into a top-down one by negating its height (the rows then read the other
// way up, which does not matter here).
void MakeTopDown(const fs::path& file) {
  std::vector<uint8_t> bytes = ReadFileBytes(file);
  const int32_t h = static_cast<int32_t>(bytes[22] | bytes[23] << 8 | bytes[24] << 16 | uint32_t(bytes[25]) << 24);
  Put32(bytes, 22, static_cast<uint32_t>(-h));
  WriteFileBytes(file, bytes);
}

struct Case {
  const char* name;
  const char* args;  // between "convert <picture>" and the output file
  const char* picture = "rose:";
  bool topDown = false;
  void (*setup)(TQvImageIO&) = Plain;
};

// rose: is 70×46; the large pictures take about 1.2 MB of rows, more than one band.
constexpr const char* kLarge24 = "rose: -resize 1000x400!";
constexpr const char* kLarge32 = "rose: -resize 700x500!";
constexpr const char* kLarge8 = "rose: -resize 1300x900!";

class BmpRows : public ::testing::Test {
 protected:
  fs::path Make(const Case& c) {
    const fs::path file = dir_ / (std::string(c.name) + ".bmp");
    EXPECT_EQ(RunCommand("convert " + std::string(c.picture) + " " + c.args + Quoted(file)), 0) << c.name;
    if (c.topDown) MakeTopDown(file);
    return file;
  }
  TempDir dir_;
};

TEST_F(BmpRows, EveryLayoutReadAsRowsIsTheLoadsBuffer) {
  const char* palette8 = "-dither None -colors 200 -type palette -compress None BMP3:";
  const Case cases[] = {
      {"bmp3_24", "-compress None BMP3:"},
      {"bmp3_24_top_down", "-compress None BMP3:", "rose:", true},
      {"bmp3_32", "-alpha set -define bmp3:alpha=true -compress None BMP3:"},
      {"bmp3_8", palette8},
      {"bmp3_8_top_down", palette8, "rose:", true},
      {"bmp3_4", "-dither None -colors 16 -type palette -compress None BMP3:"},
      {"bmp3_1_coloured", "-dither None -colors 2 -type palette -compress None BMP3:"},
      {"os2_24", "BMP2:"},
      {"os2_8", "-dither None -colors 200 -type palette BMP2:"},
      {"v5_32_fields", "-alpha set BMP:"},
      {"v5_16_555", "-define bmp:subtype=RGB555 BMP:"},
      {"v5_16_565", "-define bmp:subtype=RGB565 BMP:"},
      {"v5_dpi", "-density 300x120 -units PixelsPerInch -compress None BMP3:"},
      // more than one band of stored rows, both ways up
      {"large_24", "-compress None BMP3:", kLarge24},
      {"large_24_top_down", "-compress None BMP3:", kLarge24, true},
      {"large_32", "-alpha set -define bmp3:alpha=true -compress None BMP3:", kLarge32},
      {"large_8", palette8, kLarge8},
      {"large_8_top_down", palette8, kLarge8, true},
  };
  for (const Case& c : cases) ExpectRowsAsLoaded(Make(c), kFileTypeBmp, c.setup, c.name);
}

// Layouts packed here: 16-bit masks after a 40-byte header, 32-bit masks in a version 2 header,
// and pixel data that starts after a gap (the header's data offset).
TEST_F(BmpRows, HandPackedLayoutsReadAsRowsAreTheLoadsBuffer) {
  std::vector<uint8_t> pixels16(8 * 5);
  for (size_t i = 0; i < pixels16.size(); ++i) pixels16[i] = static_cast<uint8_t>(i * 37 + 11);
  std::vector<uint8_t> pixels32(4 * 3 * 4);
  for (size_t i = 0; i < pixels32.size(); ++i) pixels32[i] = static_cast<uint8_t>(i * 53 + 7);
  std::vector<uint8_t> pixels24(12 * 3);
  for (size_t i = 0; i < pixels24.size(); ++i) pixels24[i] = static_cast<uint8_t>(i * 29 + 3);

  BmpRecipe fields16{.width = 3, .height = 5, .bitCount = 16, .compression = 3};
  fields16.masksAfter = {0xF800, 0x07E0, 0x001F};
  fields16.pixels = pixels16;
  BmpRecipe fields32{.headerSize = 52, .width = 3, .height = -4, .bitCount = 32, .compression = 3};
  fields32.headerMasks = {0x0000FF00, 0x00FF0000, 0xFF000000};
  fields32.pixels = pixels32;
  BmpRecipe gap{.width = 3, .height = 3, .bitCount = 24};
  gap.pixels.assign(16, 0xEE);  // what lies before the data offset
  gap.pixels.insert(gap.pixels.end(), pixels24.begin(), pixels24.end());
  gap.dataOffset = 14 + 40 + 16;

  const std::pair<const char*, BmpRecipe> files[] = {{"fields16", fields16}, {"fields32", fields32}, {"gap", gap}};
  for (const auto& [name, recipe] : files) {
    const fs::path file = dir_ / (std::string(name) + ".bmp");
    WriteFileBytes(file, MakeBmp(recipe));
    ExpectRowsAsLoaded(file, kFileTypeBmp, Plain, name);
  }
}

TEST_F(BmpRows, RunLengthBilevelAndIndexBuffersAreLoadedWhole) {
  const Case cases[] = {
      {"rle8", "-dither None -colors 200 -type palette -compress RLE BMP3:"},
      {"bilevel", "-dither None -monochrome -compress None BMP3:"},
      {"native_8", "-dither None -colors 200 -type palette -compress None BMP3:", "rose:", false, Native},
      {"native_4", "-dither None -colors 16 -type palette -compress None BMP3:", "rose:", false, Native},
  };
  for (const Case& c : cases) ExpectLoadedWhole(Make(c), kFileTypeBmp, c.setup, c.name);
}

// A file that ends early is the rows it holds, a partly present row with its missing pixels
// black, and the load's damage note; a row that lacks only its padding is no damage.
TEST_F(BmpRows, FileCutShortGivesTheRowsTheLoadGives) {
  struct Cut {
    const char* name;
    Case source;
    int64_t keep;  // bytes of the file kept, negative: counted from the end
    const char* note;
  };
  const Cut cuts[] = {
      {"bottom_up_across_bands", {"cut24", "-compress None BMP3:", kLarge24}, 54 + 3000 * 250 + 1234,
       "truncated BMP pixel data"},
      {"top_down_across_bands", {"cut24td", "-compress None BMP3:", kLarge24, true}, 54 + 3000 * 380 + 17,
       "truncated BMP pixel data"},
      {"palette_inside_a_row", {"cut8", "-dither None -colors 200 -type palette -compress None BMP3:"}, -100,
       "truncated BMP pixel data"},
      {"only_the_padding", {"cutpad", "-compress None BMP3:"}, -1, ""},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    const fs::path file = Make(cut.source);
    std::vector<uint8_t> bytes = ReadFileBytes(file);
    bytes.resize(static_cast<size_t>(cut.keep >= 0 ? cut.keep : int64_t(bytes.size()) + cut.keep));
    WriteFileBytes(file, bytes);
    TQvImageIO whole;
    whole.LoadFile(file);
    ASSERT_FALSE(whole.Aborting);
    ASSERT_EQ(whole.Damage, cut.note);  // the fixture is cut as meant
    ExpectRowsAsLoaded(file, kFileTypeBmp, Plain, cut.name);
  }

  // Less than one row of pixels: the load refuses the file, and so does the row reader.
  const fs::path file = Make({"stub", "-compress None BMP3:"});
  std::vector<uint8_t> bytes = ReadFileBytes(file);
  bytes.resize(54 + 100);
  WriteFileBytes(file, bytes);
  TQvImageIO whole;
  whole.LoadFile(file);
  ASSERT_TRUE(whole.Aborting);
  TQvImageIO io;
  EXPECT_EQ(io.OpenRowsFile(file), nullptr);
  EXPECT_TRUE(io.Aborting);
}

}  // namespace
}  // namespace qv::test
