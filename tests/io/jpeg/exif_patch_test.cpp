// Mending a photo's own EXIF block in place: the values that change, every other byte kept, and
// damaged structures left exactly as they came.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "io/jpeg/exif.h"
#include "io/jpeg/exif_patch.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;

// A camera-like block in either byte order: main directory (Orientation, a private tag the program
// does not know, the EXIF pointer), EXIF directory (PixelX/YDimension of type `sizeType`,
// ComponentsConfiguration), a thumbnail directory and ten thumbnail bytes closing the block.
struct Layout {
  bool big = false;
  uint16_t orientation = 6;
  uint16_t sizeType = 3;
  uint32_t x = 4000, y = 3000;
  uint8_t channels[4] = {1, 2, 3, 0};
  bool thumbnail = true;
};

class Writer {
 public:
  explicit Writer(bool big) : big_(big) { bytes = {'E', 'x', 'i', 'f', 0, 0}; }
  void U16(uint16_t v) {
    if (big_) bytes.insert(bytes.end(), {uint8_t(v >> 8), uint8_t(v)});
    else bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)});
  }
  void U32(uint32_t v) {
    if (big_) U16(uint16_t(v >> 16)), U16(uint16_t(v));
    else U16(uint16_t(v)), U16(uint16_t(v >> 16));
  }
  // An entry of one value standing in the entry itself.
  void Entry(uint16_t tag, uint16_t type, uint32_t value) {
    U16(tag), U16(type), U32(1);
    if (type == 3) U16(uint16_t(value)), U16(0);
    else U32(value);
  }
  Bytes bytes;

 private:
  bool big_;
};

Bytes Block(const Layout& l) {
  Writer w(l.big);
  w.bytes.insert(w.bytes.end(), {uint8_t(l.big ? 'M' : 'I'), uint8_t(l.big ? 'M' : 'I')});
  w.U16(42), w.U32(8);
  // Main directory at 8 (3 entries: 42 bytes), EXIF directory at 50 (3 entries), thumbnail
  // directory at 92 (2 entries: 30 bytes), thumbnail data at 122.
  w.U16(3);
  w.Entry(274, 3, l.orientation);
  w.Entry(34665, 4, 50);
  w.Entry(50000, 4, 0xDEADBEEF);  // a maker's tag: must survive as it is
  w.U32(l.thumbnail ? 92 : 0);
  w.U16(3);
  w.U16(37121), w.U16(7), w.U32(4);
  w.bytes.insert(w.bytes.end(), l.channels, l.channels + 4);
  w.Entry(40962, l.sizeType, l.x);
  w.Entry(40963, l.sizeType, l.y);
  w.U32(0);
  if (!l.thumbnail) return w.bytes;
  w.U16(2);
  w.Entry(513, 4, 122);
  w.Entry(514, 4, 10);
  w.U32(0);
  for (int i = 0; i < 10; ++i) w.bytes.push_back(uint8_t(0xA0 + i));
  return w.bytes;
}

TEST(ExifPatch, ChangesOnlyTheValuesItIsAskedToInBothByteOrders) {
  for (bool big : {false, true}) {
    Layout source;
    source.big = big;
    Bytes block = Block(source);
    TExifPatch patch;
    patch.width = 1600;
    patch.height = 1200;
    patch.orientation = 1;
    patch.channels = std::string("\4\5\6\0", 4);
    ASSERT_TRUE(PatchExifBlock(block, patch)) << big;
    Layout want = source;
    want.orientation = 1, want.x = 1600, want.y = 1200;
    const uint8_t rgb[4] = {4, 5, 6, 0};
    std::memcpy(want.channels, rgb, 4);
    // The thumbnail directory is unlinked and the thumbnail's bytes, which closed the block, cut;
    // the directory's own bytes stay unreferenced.
    want.thumbnail = false;
    Bytes expected = Block(want);
    const Bytes withDirectory = Block(source);
    expected.insert(expected.end(), withDirectory.begin() + 6 + 92, withDirectory.begin() + 6 + 122);
    EXPECT_EQ(block, expected) << (big ? "big-endian" : "little-endian");

    TIOParamsVals params;
    ASSERT_TRUE(ParseExifBlock(block, params));
    EXPECT_EQ(params.ExifPixelXDimension, 1600);
    EXPECT_EQ(params.TiffOrientation(), 1);
  }
}

TEST(ExifPatch, ASizeBeyondSixteenBitsTurnsItsEntryIntoALong) {
  Bytes block = Block({});
  TExifPatch patch;
  patch.width = 70000;
  patch.height = 500;
  patch.dropThumbnail = false;
  ASSERT_TRUE(PatchExifBlock(block, patch));
  Layout want;
  want.x = 70000;
  want.y = 500;
  Bytes expected = Block(want);
  // Only the PixelXDimension entry's type (at 6 + 50 + 2 + 12 + 2) is LONG; PixelY stays SHORT.
  expected[6 + 66] = 4;
  expected[6 + 68] = 1, expected[6 + 70] = 0;  // the count is 1 (unchanged)
  const size_t value = 6 + 64 + 8;
  expected[value] = uint8_t(70000), expected[value + 1] = uint8_t(70000 >> 8), expected[value + 2] = uint8_t(70000 >> 16);
  expected[value + 3] = 0;
  EXPECT_EQ(block, expected);
  TIOParamsVals params;
  ASSERT_TRUE(ParseExifBlock(block, params));
  EXPECT_EQ(params.ExifPixelXDimension, 70000);
  EXPECT_EQ(params.ExifPixelYDimension, 500);
}

TEST(ExifPatch, DamagedBlocksAreLeftAsTheyCame) {
  const Bytes good = Block({});
  struct Case {
    const char* what;
    Bytes block;
  } cases[] = {
      {"not EXIF", Bytes{'X', 'M', 'P', 0, 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0}},
      {"header only", Bytes(good.begin(), good.begin() + 10)},
      {"main directory past the end", [&] { Bytes b = good; b[6 + 4] = 0xF0; return b; }()},
      {"entry count past the end", [&] { Bytes b = good; b[6 + 8] = 0xFF; b[6 + 9] = 0x7F; return b; }()},
      {"byte order unknown", [&] { Bytes b = good; b[6] = 'X'; return b; }()},
      {"cut inside the main directory", Bytes(good.begin(), good.begin() + 6 + 30)},
  };
  TExifPatch patch;
  patch.width = 10;
  patch.orientation = 1;
  for (const Case& c : cases) {
    Bytes block = c.block;
    EXPECT_FALSE(PatchExifBlock(block, patch)) << c.what;
    EXPECT_EQ(block, c.block) << c.what;
  }
  // A sub-directory that cannot be walked keeps its values; the main directory is still mended.
  Bytes block = good;
  block[6 + 8 + 2 + 12 + 8] = 0xF0;  // the EXIF pointer's value
  const Bytes before = block;
  ASSERT_TRUE(PatchExifBlock(block, patch));
  EXPECT_EQ(block.size(), 6u + 122u);
  EXPECT_EQ(block[6 + 18], 1) << "orientation";
  EXPECT_TRUE(std::equal(block.begin() + 6 + 50, block.end(), before.begin() + 6 + 50)) << "EXIF directory untouched";
}

}  // namespace
}  // namespace qv
