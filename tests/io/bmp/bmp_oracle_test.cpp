// Files written by ImageMagick decode to what ImageMagick itself reads back from them.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "io/image_io.h"
#include "tests/io/bmp/bmp_test_util.h"
#include "tests/support/test_support.h"

namespace qv::test {
namespace {

// How our pixels relate to ImageMagick's decode of the same file.
enum class Reference {
  Same,         // byte for byte
  Fields555,    // 16-bit channels keep only their top 5 bits here (ImageMagick scales them up)
  Fields565,    // ... top 5, 6, 5 bits
};

// version, bitsPerSample and samplesPerPixel are the values expected in the decoder's params, and
// format is the pixel format the decoded bitmap must have.
struct OracleCase {
  const char* name;
  const char* args;  // between "convert rose:" and the output file
  bool topDown;      // negate the height field after writing
  int version;
  int bitsPerSample;
  int samplesPerPixel;
  PixelFormat format;
  Reference reference;
};

// BMP3: output is expected to report version 1, BMP2: version 2 and BMP: version 0. Palette files
// decode to Rgb24, and only the pure black-and-white file decodes to Mono1; a two-colour file in
// other colours becomes Rgb24.
const OracleCase kCases[] = {
    {"bmp3_24", "-compress None BMP3:", false, 1, 8, 3, PixelFormat::Rgb24, Reference::Same},
    {"bmp3_24_top_down", "-compress None BMP3:", true, 1, 8, 3, PixelFormat::Rgb24, Reference::Same},
    {"bmp3_32", "-alpha set -define bmp3:alpha=true -compress None BMP3:", false, 1, 8, 3, PixelFormat::Rgb24,
     Reference::Same},
    {"bmp3_8", "-dither None -colors 200 -type palette -compress None BMP3:", false, 1, 8, 1, PixelFormat::Rgb24, Reference::Same},
    {"bmp3_8_top_down", "-dither None -colors 200 -type palette -compress None BMP3:", true, 1, 8, 1, PixelFormat::Rgb24,
     Reference::Same},
    {"bmp3_4", "-dither None -colors 16 -type palette -compress None BMP3:", false, 1, 4, 1, PixelFormat::Rgb24, Reference::Same},
    {"bmp3_1_white_black", "-dither None -monochrome -compress None BMP3:", false, 1, 1, 1, PixelFormat::Mono1, Reference::Same},
    {"bmp3_1_coloured", "-dither None -colors 2 -type palette -compress None BMP3:", false, 1, 1, 1, PixelFormat::Rgb24,
     Reference::Same},
    {"bmp3_rle8", "-dither None -colors 200 -type palette -compress RLE BMP3:", false, 1, 8, 1, PixelFormat::Rgb24,
     Reference::Same},
    {"os2_24", "BMP2:", false, 2, 8, 3, PixelFormat::Rgb24, Reference::Same},
    {"os2_8", "-dither None -colors 200 -type palette BMP2:", false, 2, 8, 1, PixelFormat::Rgb24, Reference::Same},
    {"os2_4", "-dither None -colors 16 -type palette BMP2:", false, 2, 4, 1, PixelFormat::Rgb24, Reference::Same},
    {"v5_8", "-dither None -colors 200 -type palette -compress None BMP:", false, 0, 8, 1, PixelFormat::Rgb24, Reference::Same},
    {"v5_rle8", "-dither None -colors 200 -type palette -compress RLE BMP:", false, 0, 8, 1, PixelFormat::Rgb24, Reference::Same},
    {"v5_32_fields", "-alpha set BMP:", false, 0, 8, 3, PixelFormat::Rgb24, Reference::Same},
    {"v5_16_555", "-define bmp:subtype=RGB555 BMP:", false, 0, 5, 3, PixelFormat::Rgb24, Reference::Fields555},
    {"v5_16_565", "-define bmp:subtype=RGB565 BMP:", false, 0, 5, 3, PixelFormat::Rgb24, Reference::Fields565},
};

class BmpOracleTest : public testing::TestWithParam<OracleCase> {};

TEST_P(BmpOracleTest, DecodesLikeImageMagick) {
  const OracleCase& c = GetParam();
  TempDir dir;
  const auto file = dir / "in.bmp";
  // args ends in a format prefix such as BMP3:, so the quoted path follows it directly, as in
  // BMP3:'path'.
  ASSERT_EQ(RunCommand("convert rose: " + std::string(c.args) + "'" + file.string() + "'"), 0);
  std::vector<uint8_t> bytes = ReadFileBytes(file);
  // At least a 14-byte file header and a 40-byte info header must be present before the height
  // field is read below.
  ASSERT_GT(bytes.size(), 54u);
  if (c.topDown) {
    // Bytes 22 to 25 hold the little-endian signed height. Negating it marks the rows as top down
    // without moving them, and the reference is taken from this rewritten file, so both decoders
    // see the same flipped image.
    int32_t h = static_cast<int32_t>(bytes[22] | bytes[23] << 8 | bytes[24] << 16 | uint32_t(bytes[25]) << 24);
    Put32(bytes, 22, static_cast<uint32_t>(-h));
    WriteFileBytes(file, bytes);
  }
  // -depth 8 with rgb: writes headerless 8-bit R, G, B triplets, the layout compared against RgbOf
  // below.
  ASSERT_EQ(RunCommand("convert '" + file.string() + "' -depth 8 'rgb:" + (dir / "ref.rgb").string() + "'"), 0);
  std::vector<uint8_t> expected = ReadFileBytes(dir / "ref.rgb");

  Loaded l;
  l.Decode(bytes);
  ASSERT_FALSE(l.aborting);
  EXPECT_EQ(l.params.BmpVersion, c.version);
  EXPECT_EQ(l.params.BitsPerSample, c.bitsPerSample);
  EXPECT_EQ(l.params.SamplesPerPixel, c.samplesPerPixel);
  EXPECT_EQ(l.params.Width, 70);
  EXPECT_EQ(l.params.Height, 46);
  ASSERT_EQ(l.bitmap.PixelFormat(), c.format);
  ASSERT_EQ(l.bitmap.Width(), 70);
  ASSERT_EQ(l.bitmap.Height(), 46);

  // For the 16-bit files only each channel's top bits are compared: 0xF8 keeps 5 bits, and 0xFC
  // keeps 6 for green (i % 3 == 1) in the 565 layout.
  switch (c.reference) {
    case Reference::Same: break;
    case Reference::Fields555:
    case Reference::Fields565:
      for (size_t i = 0; i < expected.size(); ++i)
        expected[i] &= c.reference == Reference::Fields565 && i % 3 == 1 ? 0xFC : 0xF8;
      break;
  }
  const std::vector<uint8_t> got = RgbOf(l.bitmap);
  ASSERT_EQ(got.size(), expected.size());
  // Every differing byte is counted, but only the first five are reported, so a wholly wrong
  // decode does not flood the log.
  size_t diffs = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != expected[i] && diffs++ < 5)
      ADD_FAILURE() << "pixel " << i / 3 << " channel " << i % 3 << ": " << int(got[i]) << " vs " << int(expected[i]);
  EXPECT_EQ(diffs, 0u);
}

INSTANTIATE_TEST_SUITE_P(BmpImageMagickFiles, BmpOracleTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OracleCase>& i) { return std::string(i.param.name); });

// Bit-field files packed here, in layouts ImageMagick does not write, decode as ImageMagick reads
// them: 32-bit pixels by their masks whatever the channel order, and 16-bit masks found before a
// palette that follows them.
struct MaskCase {
  const char* name;
  uint32_t headerSize;  // 40: masks after the header; 52 and more: in it
  uint16_t bitCount;
  std::array<uint32_t, 3> masks;  // red, green, blue
  uint32_t paletteSize;           // entries after the masks
  Reference reference;
};

const MaskCase kMaskCases[] = {
    {"xbgr_32", 40, 32, {0x000000FF, 0x0000FF00, 0x00FF0000}, 0, Reference::Same},
    {"rgbx_32", 40, 32, {0xFF000000, 0x00FF0000, 0x0000FF00}, 0, Reference::Same},
    {"abgr_32_v4", 108, 32, {0x000000FF, 0x0000FF00, 0x00FF0000}, 0, Reference::Same},
    {"rgba_32_v5", 124, 32, {0xFF000000, 0x00FF0000, 0x0000FF00}, 0, Reference::Same},
    {"bgrx_32_with_palette", 40, 32, {0x00FF0000, 0x0000FF00, 0x000000FF}, 4, Reference::Same},
    {"rgb565_with_palette", 40, 16, {0xF800, 0x07E0, 0x001F}, 2, Reference::Fields565},
    {"rgb555_with_palette", 40, 16, {0x7C00, 0x03E0, 0x001F}, 16, Reference::Fields555},
};

class BmpMaskOracleTest : public testing::TestWithParam<MaskCase> {};

TEST_P(BmpMaskOracleTest, DecodesLikeImageMagick) {
  const MaskCase& c = GetParam();
  // Compression 3 is the bit-field method, so the masks decide where each channel sits in a pixel.
  BmpRecipe s;
  s.headerSize = c.headerSize;
  s.width = 7;
  s.height = 3;
  s.bitCount = c.bitCount;
  s.compression = 3;
  // Headers of 52 bytes or more carry the masks inside them. A 40-byte header has the masks as
  // three words after it, written ahead of the palette.
  if (c.headerSize >= 52) {
    s.headerMasks = c.masks;
  } else {
    s.masksAfter = {c.masks[0], c.masks[1], c.masks[2]};
    s.masksFirst = true;
  }
  s.coloursUsed = c.paletteSize;
  for (uint32_t i = 0; i < c.paletteSize; ++i) s.palette.push_back({uint8_t(40 * i), 200, 0});
  // Rows pad to a multiple of 4 bytes: 7 pixels × 32 bits make 28 bytes, and 7 × 16 bits = 112
  // bits round up to 16 bytes.
  const size_t rowBytes = (size_t{7} * c.bitCount + 31) / 32 * 4;
  uint32_t state = 7;
  for (size_t i = 0; i < rowBytes * 3; ++i) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte of each generator step, filling the pixel bytes and the row padding
    // alike.
    s.pixels.push_back(static_cast<uint8_t>(state >> 24));
  }
  TempDir dir;
  const auto file = dir / "in.bmp";
  WriteFileBytes(file, MakeBmp(s));
  ASSERT_EQ(RunCommand("convert '" + file.string() + "' -depth 8 'rgb:" + (dir / "ref.rgb").string() + "'"), 0);
  std::vector<uint8_t> expected = ReadFileBytes(dir / "ref.rgb");
  if (c.reference != Reference::Same)
    for (size_t i = 0; i < expected.size(); ++i)
      expected[i] &= c.reference == Reference::Fields565 && i % 3 == 1 ? 0xFC : 0xF8;

  Loaded l;
  l.Decode(ReadFileBytes(file));
  ASSERT_FALSE(l.aborting);
  // An empty Damage string means the load found nothing to note.
  EXPECT_EQ(l.damage, "");
  EXPECT_EQ(RgbOf(l.bitmap), expected);
}

INSTANTIATE_TEST_SUITE_P(BmpMaskFiles, BmpMaskOracleTest, testing::ValuesIn(kMaskCases),
                         [](const testing::TestParamInfo<MaskCase>& i) { return std::string(i.param.name); });

// A file cut inside its pixel data still loads, and the load carries a note of the damage.
TEST(BmpOracleDamage, TruncatedFileIsNoted) {
  TempDir dir;
  const auto whole = dir / "whole.bmp", cut = dir / "cut.bmp";
  ASSERT_EQ(RunCommand("convert rose: -compress None BMP3:'" + whole.string() + "'"), 0);
  std::vector<uint8_t> bytes = ReadFileBytes(whole);
  // The uncompressed 70 × 46 24-bit file holds 212 bytes per row, so dropping 1000 bytes cuts well
  // inside the pixel rows.
  bytes.resize(bytes.size() - 1000);
  WriteFileBytes(cut, bytes);
  TQvImageIO io;
  io.LoadBmpFile(cut);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Damage, "truncated BMP pixel data");
  EXPECT_TRUE(io.Bitmap()->HasPixels());
  // Loading the whole file with the same TQvImageIO must clear the earlier damage note.
  io.LoadBmpFile(whole);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Damage, "");
}

// The 16-bit references above would pass with channels that are merely close; these pin the
// stored values: a full 5-bit channel is 0xF8, a full 6-bit green 0xFC.
TEST(BmpOracleFields, FullChannelsKeepLowBitsZero) {
  TempDir dir;
  const auto f555 = dir / "w555.bmp", f565 = dir / "w565.bmp";
  // A pure white 2 × 1 image sets every field bit, so the decoded bytes show exactly what a full
  // channel becomes.
  ASSERT_EQ(RunCommand("convert -size 2x1 xc:white -define bmp:subtype=RGB555 BMP:'" + f555.string() + "'"), 0);
  ASSERT_EQ(RunCommand("convert -size 2x1 xc:white -define bmp:subtype=RGB565 BMP:'" + f565.string() + "'"), 0);
  Loaded a, b;
  a.Decode(ReadFileBytes(f555));
  b.Decode(ReadFileBytes(f565));
  ASSERT_FALSE(a.aborting);
  ASSERT_FALSE(b.aborting);
  EXPECT_EQ(RgbOf(a.bitmap), (std::vector<uint8_t>{0xF8, 0xF8, 0xF8, 0xF8, 0xF8, 0xF8}));
  EXPECT_EQ(RgbOf(b.bitmap), (std::vector<uint8_t>{0xF8, 0xFC, 0xF8, 0xF8, 0xFC, 0xF8}));
}

}  // namespace
}  // namespace qv::test
