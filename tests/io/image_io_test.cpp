// The I/O front end: dispatch by extension, content detection, header reads and the JPEG save.
#include "io/image_io.h"

#include <gtest/gtest.h>

#include <cctype>

#include "io/image_view.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

void Make(const fs::path& file, const std::string& what) {
  // A trailing upper-case "FORMAT:" in `what` is the output's format prefix (not an input like "plasma:").
  std::string args = what, prefix;
  if (!args.empty() && args.back() == ':' && std::isupper(static_cast<unsigned char>(args[args.rfind(' ') + 1]))) {
    const size_t space = args.rfind(' ');
    prefix = args.substr(space + 1);
    args.erase(space);
  }
  ASSERT_EQ(test::RunCommand("convert " + args + " '" + prefix + file.string() + "'"), 0) << what;
}

class FrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    Make(dir / "photo.jpg", "-size 24x16 -seed 1 plasma:");
    Make(dir / "photo.bmp", "-size 10x6 -seed 2 plasma: -type TrueColor BMP3:");
  }
  void CopyAs(const std::string& from, const std::string& to) { fs::copy_file(dir / from, dir / to); }
  test::TempDir dir;
  TQvImageIO io;
};

TEST_F(FrontEnd, DispatchesByExtensionInAnyCase) {
  struct Case { const char* copy_of; const char* name; int32_t type; bool ok; int32_t width; } cases[] = {
      {"photo.jpg", "PHOTO.JPG", 3, true, 24}, {"photo.jpg", "photo.Jpeg", 3, true, 24},
      {"photo.jpg", "photo.jpe", 3, true, 24}, {"photo.bmp", "photo.dib", 5, true, 10},
      {"photo.bmp", "photo.RLE", 5, true, 10}, {"photo.jpg", "photo.fax", 1, false, 0},
      // PIX is listed with Targa in the registry but not in the dispatch: it reaches a record
      // without a reader of its own, fails, and clears the type.
      {"photo.jpg", "photo.pix", 0, false, 0}, {"photo.jpg", "photo.JFIF", 3, true, 24},
      // A JPEG named .png reaches the PNG reader, which refuses it.
      {"photo.jpg", "photo.png", 8, false, 0},
  };
  for (const auto& c : cases) {
    CopyAs(c.copy_of, c.name);
    io.Bitmap()->FreeStorage();
    io.Params().FileType = -1;
    io.LoadFile(dir / c.name);
    EXPECT_EQ(io.Aborting, !c.ok) << c.name;
    EXPECT_EQ(io.Params().FileType, c.type) << c.name;
    if (c.ok) EXPECT_EQ(io.Bitmap()->Width(), c.width) << c.name;
  }
}

TEST_F(FrontEnd, ABitmapNamedJpgKeepsThePreviousImage) {
  io.LoadFile(dir / "photo.jpg");
  ASSERT_FALSE(io.Aborting);
  CopyAs("photo.bmp", "fake.jpg");
  io.LoadFile(dir / "fake.jpg");
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.Params().FileType, 3);
  EXPECT_EQ(io.Bitmap()->Width(), 24) << "the JPEG reader finds no start and leaves the buffer alone";
}

TEST_F(FrontEnd, MissingFilesRaiseTheProgramsText) {
  try {
    io.LoadFile(dir / "none.jpg");
    FAIL();
  } catch (const EQvFileError& e) {
    EXPECT_EQ(std::string(e.what()), "无法打开文件 " + (dir / "none.jpg").string());
  }
  EXPECT_TRUE(io.Aborting);
  EXPECT_THROW(io.LoadFile(dir / "none.bmp"), EQvFileError);
}

TEST_F(FrontEnd, DetectsByContentInOrder) {
  auto detect = [&](std::vector<uint8_t> bytes) {
    sys::MemoryStream s(std::move(bytes));
    s.Seek(0);
    const int32_t t = io.DetectStreamType(s);
    EXPECT_EQ(s.Position(), 0) << "the position is restored";
    return t;
  };
  auto with = [](std::string head, size_t size) {
    std::vector<uint8_t> b(head.begin(), head.end());
    b.resize(size, 0);
    return b;
  };
  EXPECT_EQ(detect(test::ReadFileBytes(dir / "photo.jpg")), 3);
  EXPECT_EQ(detect(test::ReadFileBytes(dir / "photo.bmp")), 5);
  EXPECT_EQ(detect(with("BM", 10)), 0) << "the bitmap test needs more than 14 bytes";
  EXPECT_EQ(detect(with("BM", 15)), 5);
  EXPECT_EQ(detect(with(std::string("JFIF\0", 5), 13)), 3);
  EXPECT_EQ(detect(with("GIF89a", 14)), 2);
  EXPECT_EQ(detect(with("II*", 9)), 1);
  EXPECT_EQ(detect(with("MM", 9)), 1);
  EXPECT_EQ(detect(with("\x89PNG\r\n\x1a\n", 20)), 8);
  EXPECT_EQ(detect(with("P6\n", 20)), 12);
  EXPECT_EQ(detect(with(std::string("\0\0\0\x0cjP  \r\n\x87\n", 12), 30)), 13);
  EXPECT_EQ(detect(with("\xff\x4f\xff\x51", 30)), 14);
  EXPECT_EQ(detect(with(std::string("RIFF\0\0\0\0AVI ", 12), 30)), 15);
  // Fifty bytes of text before a JPEG start are still found near the beginning.
  auto jpeg = test::ReadFileBytes(dir / "photo.jpg");
  std::vector<uint8_t> late(50, 'x');
  late.insert(late.end(), jpeg.begin(), jpeg.end());
  EXPECT_EQ(detect(late), 3);
  EXPECT_EQ(detect({}), 0);

  // With the extension check, content and extension must agree.
  CopyAs("photo.bmp", "bmp-as.jpg");
  EXPECT_EQ(io.DetectFileType(dir / "bmp-as.jpg", false), 5);
  EXPECT_EQ(io.DetectFileType(dir / "bmp-as.jpg", true), 0);
  EXPECT_EQ(io.DetectFileType(dir / "photo.bmp", true), 5);
  CopyAs("photo.jpg", "photo.jfif");
  EXPECT_EQ(io.DetectFileType(dir / "photo.jfif", true), 3) << "a JPEG extension of the load dispatch";
  EXPECT_EQ(io.DetectFileType(dir / "missing.bmp", true), 0);
}

TEST_F(FrontEnd, HeaderReadsFillParametersAndSwallowErrors) {
  io.Bitmap()->AllocateBuffer(3, 3, PixelFormat::Gray8);
  io.ReadFileParamsDetected(dir / "photo.jpg");
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params().FileType, 3);
  EXPECT_EQ(io.Params().Width, 24);
  EXPECT_EQ(io.Params().Height, 16);
  EXPECT_EQ(io.Bitmap()->Width(), 3) << "no pixels are read";
  io.ReadFileParamsDetected(dir / "photo.bmp");
  EXPECT_EQ(io.Params().FileType, 5);
  EXPECT_EQ(io.Params().Width, 10);
  EXPECT_NO_THROW(io.ReadFileParamsDetected(dir / "missing.jpg"));
  EXPECT_EQ(io.Params().FileType, 0);
  test::WriteFileBytes(dir / "junk.jpg", std::vector<uint8_t>(40, 7));
  io.ReadFileParams(dir / "junk.jpg", 3);
  EXPECT_EQ(io.Params().FileType, 0);
}

TEST_F(FrontEnd, JpegSaveConvertsPaletteAndReplacesAtomically) {
  TQvBitmap& b = *io.Bitmap();
  b.AllocateBuffer(8, 8, PixelFormat::Palette8);
  b.SetPaletteEntry(1, TRGB{0, 0, 255});
  b.FillRect(0, 0, 7, 3, 1);
  io.SaveJpegFile(dir / "out.jpg");
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(b.PixelFormat(), PixelFormat::Rgb24) << "the buffer itself is converted";
  EXPECT_EQ(io.Params().FileType, 3);

  TQvImageIO reader;
  reader.LoadFile(dir / "out.jpg");
  ASSERT_FALSE(reader.Aborting);
  const TRGB top = reader.Bitmap()->GetPixelRgb(2, 1);
  EXPECT_GT(top.r, 200);
  EXPECT_LT(top.b, 60);

  // Saving over an existing JPEG replaces it; a save the encoder refuses leaves it as it was and
  // leaves no temporary file behind.
  const auto first = test::ReadFileBytes(dir / "out.jpg");
  b.AllocateBuffer(70000, 1, PixelFormat::Rgb24);  // wider than a JPEG can be
  EXPECT_ANY_THROW(io.SaveJpegFile(dir / "out.jpg"));
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(test::ReadFileBytes(dir / "out.jpg"), first);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 3u) << "photo.jpg, photo.bmp, out.jpg";

  b.AllocateBuffer(4, 4, PixelFormat::Rgb24);
  io.SaveJpegFile(dir / "out.jpg");
  EXPECT_NE(test::ReadFileBytes(dir / "out.jpg"), first);

  try {
    io.SaveJpegFile(dir / "no" / "such" / "folder.jpg");
    FAIL();
  } catch (const EQvFileError& e) {
    EXPECT_EQ(std::string(e.what()), "无法创建文件 " + (dir / "no" / "such" / "folder.jpg").string());
  }
}

TEST_F(FrontEnd, StreamSaveWithHeaderLoadsBack) {
  io.LoadFile(dir / "photo.jpg");
  io.StreamHeaders = true;
  sys::MemoryStream s;
  io.SaveJpegStream(s);
  ASSERT_GT(s.Size(), 12);
  EXPECT_EQ(std::string(s.Data().begin(), s.Data().begin() + 4), "JFIF");
  const uint32_t length = s.Data()[8] | (s.Data()[9] << 8) | (s.Data()[10] << 16) | (uint32_t(s.Data()[11]) << 24);
  EXPECT_EQ(int64_t(length), s.Size() - 12);
  s.Seek(0);
  TQvImageIO other;
  other.LoadStream(s);
  EXPECT_FALSE(other.Aborting);
  EXPECT_EQ(other.Bitmap()->Width(), 24);
  EXPECT_EQ(s.Position(), s.Size()) << "positioned after the data the header announces";
}

// Square pixels from unequal resolutions: the shorter side is stretched and its resolution set to
// the other's, but only when the stretch happens. A new side of 0, or one past what a buffer can
// hold (a file's resolution of 2·10⁹ against 1), leaves image and resolutions alone; the new side
// is computed by the checked conversion, never by a cast of an out-of-range double.
TEST(AdjustDpiAspect, StretchesOnlyToASizeTheBufferCanHold) {
  struct Case {
    int32_t w, h, dpi_x, dpi_y;
    int32_t want_w, want_h, want_dpi_x, want_dpi_y;
  } cases[] = {
      {4, 2, 200, 100, 4, 4, 200, 200},                     // wide: the height grows
      {2, 4, 100, 300, 6, 4, 300, 300},                     // tall: the width grows
      {100, 1, 1, 1000, 100, 1, 1, 1000},                   // the new height truncates to 0
      {100, 50, 2000000000, 1, 100, 50, 2000000000, 1},     // 10¹¹ rows: no buffer holds them
      {50, 100, 1, 2000000000, 50, 100, 1, 2000000000},     // and as many columns
  };
  for (const Case& c : cases) {
    TQvImageIO io;
    io.Bitmap()->AllocateBuffer(c.w, c.h, PixelFormat::Rgb24);
    io.Params().SetDpiX(c.dpi_x);
    io.Params().SetDpiY(c.dpi_y);
    io.AdjustDpiAspect();
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.dpi_x) +
                             "/" + std::to_string(c.dpi_y);
    EXPECT_EQ(io.Bitmap()->Width(), c.want_w) << what;
    EXPECT_EQ(io.Bitmap()->Height(), c.want_h) << what;
    EXPECT_EQ(io.Params().DpiX(), c.want_dpi_x) << what;
    EXPECT_EQ(io.Params().DpiY(), c.want_dpi_y) << what;
    EXPECT_TRUE(io.Bitmap()->HasPixels()) << what;
  }
}

// A little-endian grey TIFF of one uncompressed strip, the IFD before the pixels, so that cutting
// the file's tail cuts the strip.
std::vector<uint8_t> GreyTiff(uint16_t w, uint16_t h) {
  const uint16_t tags[][2] = {{256, w}, {257, h}, {258, 8}, {259, 1}, {262, 1}, {273, 0}, {277, 1}, {279, 0}};
  const uint32_t pixels_at = 8 + 2 + 8 * 12 + 4, bytes = uint32_t(w) * h;
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0, 8, 0};
  for (const auto& t : tags) {
    const uint32_t v = t[0] == 273 ? pixels_at : t[0] == 279 ? bytes : t[1];
    const uint8_t e[12] = {uint8_t(t[0]), uint8_t(t[0] >> 8), 4, 0, 1, 0, 0, 0,
                           uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    f.insert(f.end(), e, e + 12);
  }
  f.insert(f.end(), 4, 0);
  for (uint32_t i = 0; i < bytes; ++i) f.push_back(uint8_t(40 + i % 200));
  return f;
}

// A picture drawn from damaged data loads (the cut-off part is the reader's fill) and says so in
// Damage; an intact file leaves it empty, also right after a damaged one.
TEST_F(FrontEnd, DamagedSourcesLoadWithANote) {
  Make(dir / "big.jpg", "-size 160x120 -seed 3 plasma: -quality 95");
  std::vector<uint8_t> jpeg = test::ReadFileBytes(dir / "big.jpg");
  jpeg.resize(jpeg.size() / 2);
  test::WriteFileBytes(dir / "half.jpg", jpeg);
  std::vector<uint8_t> tiff = GreyTiff(40, 30);
  test::WriteFileBytes(dir / "whole.tif", tiff);
  tiff.resize(tiff.size() - 500);
  test::WriteFileBytes(dir / "short.tif", tiff);
  struct Case { const char* name; int32_t width; const char* damage; } cases[] = {
      {"half.jpg", 160, "truncated JPEG data"}, {"big.jpg", 160, ""},
      {"short.tif", 40, "truncated TIFF data"}, {"whole.tif", 40, ""},
  };
  for (const auto& c : cases) {
    io.LoadFile(dir / c.name);
    EXPECT_FALSE(io.Aborting) << c.name;
    EXPECT_TRUE(io.Bitmap()->HasPixels()) << c.name;
    EXPECT_EQ(io.Bitmap()->Width(), c.width) << c.name;
    EXPECT_EQ(io.Damage, c.damage) << c.name;
  }
}

TEST(ImageView, ComponentsShareTheViewsBuffer) {
  TQvImageView view;
  EXPECT_EQ(view.IO().Bitmap(), view.Bitmap());
  EXPECT_EQ(view.Proc().Bitmap(), view.Bitmap());
  // The I/O component is bound after its parameter set was made: no view resolution yet.
  EXPECT_EQ(view.IOParams().DpiX(), 0);
  view.IOParams().SetDefaults();
  EXPECT_EQ(view.IOParams().DpiX(), 300);
}

}  // namespace
}  // namespace qv
