#include "image/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace qv {
namespace {

std::vector<uint8_t> FileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A buffer forced into a temporary file (threshold 0) or into memory (threshold huge).
void Allocate(TQvBitmap& b, bool in_file, int32_t w, int32_t h, PixelFormat f) {
  b.FileThreshold = in_file ? 0 : (int64_t(1) << 40);
  b.AllocateBuffer(w, h, f);
  ASSERT_EQ(b.Location(), in_file ? qvTempFile : qvMemoryBlock);
}

// Writes a distinct byte pattern into every row: byte i of row y = y * 31 + i.
void Pattern(TQvBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.RowPointer(y);
    for (int32_t i = 0; i < b.RowLen(); ++i) r[i] = static_cast<uint8_t>(y * 31 + i);
  }
  b.RowPointer(0);  // releases the last row on a file-located buffer
}

void ExpectPattern(TQvBitmap& b, int32_t bytes_per_row) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.RowPointer(y);
    for (int32_t i = 0; i < bytes_per_row; ++i) ASSERT_EQ(r[i], static_cast<uint8_t>(y * 31 + i)) << "row " << y << " byte " << i;
  }
}

TEST(RowLength, PadsEveryRowToFourBytes) {
  struct Case { PixelFormat f; int32_t w; int32_t len; } cases[] = {
      {PixelFormat::Rgb24, 1, 4},  {PixelFormat::Mono1, 33, 8},  {PixelFormat::Gray16, 3, 8},
      {PixelFormat::Mono1, 1, 4},  {PixelFormat::Mono1, 32, 4},  {PixelFormat::Gray8, 5, 8},
      {PixelFormat::Rgb24, 4, 12}, {PixelFormat::Float32, 3, 12}, {PixelFormat::Palette8, 4, 4},
  };
  for (const auto& c : cases) {
    TQvBitmap b;
    b.AllocateBuffer(c.w, 2, c.f);
    EXPECT_EQ(b.RowLen(), c.len) << "format " << int(c.f) << " width " << c.w;
    EXPECT_EQ(b.BitCount(), BitsPerPixel(c.f));
  }
  EXPECT_EQ(BitsPerPixel(PixelFormat::Float32), 32);
}

TEST(RowLength, ImpossibleRowIsAnErrorNotAWrappedSize) {
  EXPECT_THROW(RowLength(0x7FFFFFFF, 32), EQvImageTooLarge);
  TQvBitmap b;
  EXPECT_THROW(b.AllocateBuffer(0x7FFFFFFF, 1, PixelFormat::Rgb24), EQvImageTooLarge);
}

TEST(AllocateBuffer, EmptySizeOrFormatHasNoPixelsButKeepsTheSize) {
  struct Case { int32_t w, h; PixelFormat f; } cases[] = {
      {0, 5, PixelFormat::Rgb24}, {5, 0, PixelFormat::Gray8}, {4, 4, PixelFormat::None}, {-3, 2, PixelFormat::Rgb24}};
  for (const auto& c : cases) {
    TQvBitmap b;
    b.AllocateBuffer(c.w, c.h, c.f);
    EXPECT_FALSE(b.HasPixels());
    EXPECT_EQ(b.Width(), c.w);
    EXPECT_EQ(b.Height(), c.h);
  }
}

TEST(AllocateBuffer, PixelsAndPaletteStartZeroed) {
  for (bool in_file : {false, true}) {
    TQvBitmap b;
    Allocate(b, in_file, 7, 5, PixelFormat::Palette8);
    EXPECT_EQ(b.PaletteCount(), 256);
    EXPECT_EQ(b.GetPaletteEntry(255), TRGB{});
    for (int32_t y = 0; y < 5; ++y) {
      const uint8_t* r = b.RowPointer(y);
      for (int32_t i = 0; i < b.RowLen(); ++i) ASSERT_EQ(r[i], 0);
    }
  }
}

TEST(Storage, MemoryRowsAreBottomUp) {
  TQvBitmap b;
  Allocate(b, false, 3, 4, PixelFormat::Rgb24);
  // Row 0 is the last RowLen bytes of the block; the bottom row is the first.
  EXPECT_EQ(b.RowPointer(0) - b.RowPointer(3), 3 * b.RowLen());
  EXPECT_EQ(b.RowPointer(1) - b.RowPointer(2), b.RowLen());
}

TEST(Storage, FileRowsAreTopDownAndPagedOnRelease) {
  TQvBitmap b;
  Allocate(b, true, 4, 8, PixelFormat::Gray8);
  const auto name = b.FileStore().FileName();
  ASSERT_TRUE(std::filesystem::exists(name));
  EXPECT_EQ(std::filesystem::file_size(name), 32u);

  std::memset(b.RowPointer(5), 0xAB, 4);
  EXPECT_EQ(FileBytes(name)[20], 0) << "row 5 is written back only when released";
  b.RowPointer(6);
  auto bytes = FileBytes(name);
  for (int i = 20; i < 24; ++i) EXPECT_EQ(bytes[i], 0xAB);  // row 5 sits at offset 5 × RowLen
  EXPECT_EQ(bytes[24], 0);

  // Read-only access: changes to a fetched row are dropped.
  b.RowAccess = kAccessRead;
  std::memset(b.RowPointer(1), 0x11, 4);
  b.RowPointer(2);
  EXPECT_EQ(FileBytes(name)[4], 0);
  // Write-only access: the row is not read, so it comes back without the file's content.
  b.RowAccess = kAccessReadWrite;
  EXPECT_EQ(b.RowPointer(5)[0], 0xAB);

  b.FreeStorage();
  EXPECT_FALSE(std::filesystem::exists(name)) << "the temporary file goes with its buffer";
}

TEST(Storage, LockedRowsLiveSideBySide) {
  TQvBitmap b;
  Allocate(b, true, 4, 4, PixelFormat::Gray8);
  uint8_t* r1 = b.LockRow(1);
  uint8_t* r2 = b.LockRow(2);
  std::memset(r1, 1, 4);
  std::memset(r2, 2, 4);
  b.UnlockRow(0);
  b.UnlockRow(1);
  EXPECT_EQ(b.RowPointer(1)[3], 1);
  EXPECT_EQ(b.RowPointer(2)[0], 2);
}

TEST(Storage, ThresholdDecidesThePlaceAndEqualityKeepsIt) {
  // A 4 × 4 Gray8 image has 16 bytes of pixels.
  struct Case { TQvLocation before; int64_t threshold; TQvLocation after; } cases[] = {
      {qvTempFile, 17, qvMemoryBlock},    {qvTempFile, 16, qvTempFile},    {qvTempFile, 15, qvTempFile},
      {qvMemoryBlock, 16, qvMemoryBlock}, {qvMemoryBlock, 15, qvTempFile}, {qvMemoryBlock, 100, qvMemoryBlock},
  };
  for (const auto& c : cases) {
    TQvBitmap b;
    b.FileThreshold = c.before == qvTempFile ? 0 : 1 << 20;
    b.AllocateBuffer(1, 1, PixelFormat::Gray8);
    ASSERT_EQ(b.Location(), c.before);
    b.FileThreshold = c.threshold;
    b.AllocateBuffer(4, 4, PixelFormat::Gray8);
    EXPECT_EQ(b.Location(), c.after) << "threshold " << c.threshold;
  }
}

TEST(Storage, DefaultThresholdIsHalfTheAvailableMemoryIn64Bits) {
  TQvBitmap b;
  EXPECT_GT(b.FileThreshold, 0);
  EXPECT_EQ(b.FileThreshold, ComputeFileThreshold()) << "may differ by what the system freed meanwhile";
}

TEST(Storage, AssignAndSetLocationKeepPixelsEverywhere) {
  for (bool src_file : {false, true}) {
    for (bool dst_file : {false, true}) {
      TQvBitmap src;
      Allocate(src, src_file, 5, 6, PixelFormat::Rgb24);
      Pattern(src);
      src.AlphaPlane().FillRect(0, 0, 1, 1, 7);
      TQvBitmap dst;
      dst.FileThreshold = dst_file ? 0 : (int64_t(1) << 40);
      dst.Assign(&src);
      EXPECT_EQ(dst.Location(), dst_file ? qvTempFile : qvMemoryBlock);
      ExpectPattern(dst, 15);
      ASSERT_TRUE(dst.HasAlphaPlane());
      EXPECT_EQ(dst.AlphaPlane().RowPointer(1)[1], 7);
      EXPECT_EQ(dst.AlphaPlane().RowPointer(2)[2], 255);

      dst.FileThreshold = 96;  // 6 rows × 16 bytes: at the threshold either place is kept as asked
      dst.SetLocation(dst_file ? qvMemoryBlock : qvTempFile);
      EXPECT_EQ(dst.Location(), dst_file ? qvMemoryBlock : qvTempFile);
      ExpectPattern(dst, 15);
      EXPECT_TRUE(dst.HasAlphaPlane());
    }
  }
}

// A copy from memory into a file goes out in batches of rows; a row that lands in the wrong batch
// or at the wrong offset shows as a wrong row number.
TEST(Storage, TallMemoryImageCopiedIntoAFileKeepsEveryRowInPlace) {
  for (int32_t h : {1, 1023, 1024, 1025, 2500}) {
    TQvBitmap src;
    Allocate(src, false, 7, h, PixelFormat::Rgb24);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* r = src.RowPointer(y);
      r[0] = uint8_t(y), r[1] = uint8_t(y >> 8), r[20] = uint8_t(y * 7);
    }
    TQvBitmap dst;
    dst.FileThreshold = 0;
    dst.Assign(&src);
    ASSERT_EQ(dst.Location(), qvTempFile);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* r = dst.RowPointer(y);
      ASSERT_EQ(r[0] | (r[1] << 8), y) << "height " << h;
      ASSERT_EQ(r[20], uint8_t(y * 7)) << "height " << h << " row " << y;
    }
  }
}

TEST(Storage, AssignCopiesPaletteAsItsOwn) {
  TQvBitmap src;
  src.AllocateBuffer(2, 2, PixelFormat::Palette8);
  src.SetPaletteEntry(3, TRGB{1, 2, 3});
  src.MonoConversion = 0;
  TQvBitmap dst;
  dst.Assign(&src);
  EXPECT_EQ(dst.GetPaletteEntry(3), (TRGB{1, 2, 3}));
  src.SetPaletteEntry(3, TRGB{9, 9, 9});
  EXPECT_EQ(dst.GetPaletteEntry(3), (TRGB{1, 2, 3}));
  EXPECT_EQ(dst.MonoConversion, 0);
  // Indexes outside the used entries are ignored both ways.
  dst.SetPaletteCount(4);
  dst.SetPaletteEntry(4, TRGB{5, 5, 5});
  EXPECT_EQ(dst.GetPaletteEntry(4), TRGB{});
  EXPECT_EQ(dst.GetPaletteEntry(-1), TRGB{});
}

TEST(Fill, SetsEverySampleAndAllWhiteOnlyAtTheMaximum) {
  struct Case { PixelFormat f; double value; bool all_white; std::vector<uint8_t> first_pixel; } cases[] = {
      {PixelFormat::Gray8, 255, true, {255}},          {PixelFormat::Gray8, 254, false, {254}},
      {PixelFormat::Gray16, 65535, true, {255, 255}},  {PixelFormat::Gray16, 258, false, {2, 1}},
      {PixelFormat::Rgb24, 0xFFFFFF, true, {255, 255, 255}},
      {PixelFormat::Rgb24, 0x0000FF, false, {0, 0, 255}},  // red in the low byte, stored b, g, r
      {PixelFormat::Mono1, 1, true, {0xFF}},           {PixelFormat::Mono1, 0, false, {0}},
      {PixelFormat::Palette8, 255.9, true, {255}},
  };
  for (bool in_file : {false, true}) {
    for (const auto& c : cases) {
      TQvBitmap b;
      Allocate(b, in_file, 9, 3, c.f);
      b.Fill(c.value);
      EXPECT_EQ(b.AllWhite, c.all_white) << int(c.f) << " " << c.value;
      const uint8_t* r = b.RowPointer(2);
      for (size_t i = 0; i < c.first_pixel.size(); ++i) EXPECT_EQ(r[i], c.first_pixel[i]) << int(c.f);
      // The last pixel of the row too.
      if (c.f == PixelFormat::Rgb24) EXPECT_EQ(r[24], c.first_pixel[0]);
    }
  }
  TQvBitmap f;
  f.AllocateBuffer(2, 2, PixelFormat::Float32);
  f.Fill(1.0);
  EXPECT_TRUE(f.AllWhite);
  f.Fill(0.5);
  float v;
  std::memcpy(&v, f.RowPointer(1) + 4, 4);
  EXPECT_EQ(v, 0.5f);
  EXPECT_FALSE(f.AllWhite);
}

TEST(Fill, RectIsClippedAndLeavesAllWhiteAlone) {
  TQvBitmap b;
  b.AllocateBuffer(4, 3, PixelFormat::Gray8);
  b.Fill(255);
  b.FillRect(-5, 1, 1, 9, 10);
  EXPECT_TRUE(b.AllWhite);
  EXPECT_EQ(b.RowPointer(0)[0], 255);
  EXPECT_EQ(b.RowPointer(1)[0], 10);
  EXPECT_EQ(b.RowPointer(2)[1], 10);
  EXPECT_EQ(b.RowPointer(2)[2], 255);
  b.UpdateAllWhite();
  EXPECT_FALSE(b.AllWhite);
}

TEST(Geometry, SetWidthKeepsTopLeftAndTheAlphaPlaneFollows) {
  for (bool in_file : {false, true}) {
    TQvBitmap b;
    Allocate(b, in_file, 4, 3, PixelFormat::Gray8);
    Pattern(b);
    b.AlphaPlane();
    b.SetWidth(2);
    b.SetHeight(5);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.Height(), 5);
    EXPECT_EQ(b.RowPointer(2)[1], static_cast<uint8_t>(2 * 31 + 1));
    EXPECT_EQ(b.RowPointer(4)[0], 0);
    ASSERT_TRUE(b.HasAlphaPlane());
    EXPECT_EQ(b.AlphaPlane().Width(), 2);
    EXPECT_EQ(b.AlphaPlane().Height(), 5);
    EXPECT_FALSE(b.AllWhite);
  }
}

TEST(Geometry, ResizeCanvasPlacesTheOldImageAndFillsTheRest) {
  // 2 × 1 image (10, 20) on a 6 × 1 canvas.
  struct Case { int align; std::vector<uint8_t> row; std::vector<uint8_t> alpha; } grow[] = {
      {0, {10, 20, 99, 99, 99, 99}, {255, 255, 0, 0, 0, 0}},
      {1, {99, 99, 10, 20, 99, 99}, {0, 0, 255, 255, 0, 0}},
      {2, {99, 99, 99, 99, 10, 20}, {0, 0, 0, 0, 255, 255}},
  };
  for (const auto& c : grow) {
    TQvBitmap b;
    b.AllocateBuffer(2, 1, PixelFormat::Gray8);
    b.RowPointer(0)[0] = 10;
    b.RowPointer(0)[1] = 20;
    b.AlphaPlane();
    b.ResizeCanvas(6, 1, 99, 0, c.align, 0);
    ASSERT_EQ(b.Width(), 6);
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(b.RowPointer(0)[x], c.row[x]) << "align " << c.align << " x " << x;
      EXPECT_EQ(b.AlphaPlane().RowPointer(0)[x], c.alpha[x]) << "align " << c.align << " x " << x;
    }
  }
  // Shrinking 5 rows to 3 keeps the top, centre or bottom strip.
  for (int align : {0, 1, 2}) {
    TQvBitmap b;
    b.AllocateBuffer(1, 5, PixelFormat::Gray8);
    for (int y = 0; y < 5; ++y) b.RowPointer(y)[0] = static_cast<uint8_t>(y);
    b.ResizeCanvas(1, 3, 0, 0, 0, align);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(b.RowPointer(y)[0], y + align) << "align " << align;
  }
}

TEST(Geometry, CopyRectClipsAndShiftsForNegativeTargets) {
  TQvBitmap src, dst;
  src.AllocateBuffer(4, 4, PixelFormat::Gray8);
  Pattern(src);
  dst.AllocateBuffer(3, 3, PixelFormat::Gray8);
  src.CopyRectTo(dst, 1, 1, -1, 0, 10, 10);
  // destX −1 shifts the source origin to x = 2; width cut to what fits.
  EXPECT_EQ(dst.RowPointer(0)[0], static_cast<uint8_t>(1 * 31 + 2));
  EXPECT_EQ(dst.RowPointer(0)[1], static_cast<uint8_t>(1 * 31 + 3));
  EXPECT_EQ(dst.RowPointer(0)[2], 0);
  EXPECT_EQ(dst.RowPointer(2)[0], static_cast<uint8_t>(3 * 31 + 2));

  // Mono1 bits land at any bit offset; Mono1 into Rgb24 becomes black and white.
  TQvBitmap mono, mono_dst, rgb;
  mono.AllocateBuffer(10, 1, PixelFormat::Mono1);
  mono.RowPointer(0)[0] = 0b10110000;
  mono_dst.AllocateBuffer(12, 1, PixelFormat::Mono1);
  mono.CopyRectTo(mono_dst, 0, 0, 3, 0, 4, 1);
  EXPECT_EQ(mono_dst.RowPointer(0)[0], 0b00010110);
  rgb.AllocateBuffer(4, 1, PixelFormat::Rgb24);
  mono.CopyRectTo(rgb, 0, 0, 0, 0, 4, 1);
  const uint8_t want[] = {255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(std::memcmp(rgb.RowPointer(0), want, 12), 0);
}

// A buffer with a format but a zero side has no pixels; giving it the missing side must allocate
// rows of the right length (or keep it without pixels), never report pixels with a row length of 0
// that the next row access writes past.
TEST(Geometry, EmptyBufferWithAFormatGetsRealPixelsWhenItGrows) {
  for (bool in_file : {false, true}) {
    const char* where = in_file ? "file" : "memory";
    TQvBitmap grow_width;
    grow_width.FileThreshold = in_file ? 0 : (int64_t(1) << 40);
    grow_width.AllocateBuffer(0, 3, PixelFormat::Rgb24);
    ASSERT_FALSE(grow_width.HasPixels()) << where;
    grow_width.SetWidth(4);
    ASSERT_TRUE(grow_width.HasPixels()) << where;
    ASSERT_EQ(grow_width.RowLen(), 12) << where;
    EXPECT_EQ(grow_width.Location(), in_file ? qvTempFile : qvMemoryBlock) << where;
    for (int32_t y = 0; y < 3; ++y) std::memset(grow_width.RowPointer(y), 0x5A, 12);
    EXPECT_EQ(grow_width.RowPointer(2)[11], 0x5A) << where;

    TQvBitmap grow_height;
    grow_height.FileThreshold = grow_width.FileThreshold;
    grow_height.AllocateBuffer(0, 0, PixelFormat::Gray8);
    grow_height.SetWidth(5);  // still no height: only the value is kept
    EXPECT_FALSE(grow_height.HasPixels()) << where;
    EXPECT_EQ(grow_height.Width(), 5) << where;
    grow_height.SetHeight(2);
    ASSERT_TRUE(grow_height.HasPixels()) << where;
    ASSERT_EQ(grow_height.RowLen(), 8) << where;
    std::memset(grow_height.RowPointer(1), 1, 8);

    // ResizeCanvas of an empty buffer: the whole canvas is new area, filled with `fill`.
    TQvBitmap canvas;
    canvas.FileThreshold = grow_width.FileThreshold;
    canvas.AllocateBuffer(0, 0, PixelFormat::Gray8);
    canvas.ResizeCanvas(3, 2, 77, 0, 1, 1);
    ASSERT_TRUE(canvas.HasPixels()) << where;
    ASSERT_EQ(canvas.RowLen(), 4) << where;
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(canvas.RowPointer(y)[x], 77) << where << " " << x << "," << y;

    // Without a format nothing is allocated, whatever the sizes.
    TQvBitmap none;
    none.SetWidth(4);
    none.SetHeight(4);
    none.ResizeCanvas(6, 6, 0, 0, 0, 0);
    EXPECT_FALSE(none.HasPixels()) << where;
    EXPECT_EQ(none.Width(), 6) << where;
  }
}

// Copying a rectangle within one buffer: the rows written must reach the file when the buffer lives
// there, and a copy downwards over itself must read every source row before it is overwritten.
TEST(Geometry, CopyRectWithinOneBufferKeepsItsWrites) {
  for (bool in_file : {false, true}) {
    TQvBitmap b;
    Allocate(b, in_file, 4, 4, PixelFormat::Gray8);
    Pattern(b);
    b.CopyRectTo(b, 0, 0, 1, 1, 3, 3);  // rows 0..2, columns 0..2 to one step down and right
    for (int32_t y = 1; y < 4; ++y)
      for (int32_t x = 1; x < 4; ++x)
        EXPECT_EQ(b.RowPointer(y)[x], static_cast<uint8_t>((y - 1) * 31 + (x - 1)))
            << (in_file ? "file" : "memory") << " " << x << "," << y;
    EXPECT_EQ(b.RowPointer(0)[3], static_cast<uint8_t>(3));  // outside the target: untouched
    EXPECT_EQ(b.RowPointer(3)[0], static_cast<uint8_t>(3 * 31));
  }
}

TEST(AlphaPlane, IsOpaqueGray8OfTheSameSize) {
  TQvBitmap b;
  b.AllocateBuffer(3, 2, PixelFormat::Rgb24);
  EXPECT_FALSE(b.HasAlphaPlane());
  TQvBitmap& a = b.AlphaPlane();
  EXPECT_TRUE(a.IsAlphaPlane);
  EXPECT_EQ(a.PixelFormat(), PixelFormat::Gray8);
  EXPECT_EQ(a.Width(), 3);
  EXPECT_TRUE(a.AllWhite);
  b.DropAlphaPlane();
  EXPECT_FALSE(b.HasAlphaPlane());
}

TEST(Mask, RoundTripsThroughABuffer) {
  TQvMask m;
  m.Allocate(10, 4, 1);
  m.SetPixel(2, 1, 5);
  m.SetPixel(7, 3, 1);
  m.SetPixel(11, 0, 1);  // outside: ignored
  EXPECT_EQ(m.GetPixel(2, 1), 1);
  EXPECT_EQ(m.left, 2);
  EXPECT_EQ(m.bottom, 3);
  TQvBitmap b;
  b.CopyFromMask(&m);
  EXPECT_EQ(b.PixelFormat(), PixelFormat::Mono1);
  EXPECT_EQ(b.RowPointer(1)[0], 0x20);
  TQvMask back;
  b.CopyToMask(back);
  EXPECT_EQ(back.GetPixel(7, 3), 1);
  EXPECT_EQ(back.GetPixel(6, 3), 0);
  EXPECT_EQ(back.right, 7);

  TQvMask eight;
  eight.Allocate(2, 2, 8);
  eight.Fill(255);
  EXPECT_TRUE(eight.Full);
  eight.SetPixel(0, 0, 128);
  EXPECT_FALSE(eight.Full);
}

TEST(Misc, IsGreyAndSwapRedBlue) {
  TQvBitmap b;
  b.AllocateBuffer(2, 1, PixelFormat::Rgb24);
  EXPECT_TRUE(b.IsGrey());
  b.RowPointer(0)[5] = 1;
  EXPECT_FALSE(b.IsGrey());
  uint8_t px[] = {1, 2, 3, 4, 5, 6};
  SwapRedBlue(px, 2);
  EXPECT_EQ(px[0], 3);
  EXPECT_EQ(px[5], 4);
}

}  // namespace
}  // namespace qv
