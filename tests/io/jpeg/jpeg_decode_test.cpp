// Decoding: pixels against djpeg (same library), the parameter set, leading garbage, scaling,
// markers, broken and refused streams.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <numeric>

#include "image/io_params.h"
#include "io/jpeg/color_convert.h"
#include "io/jpeg/jpeg_codec.h"
#include "tests/io/jpeg/jpeg_fixtures.h"

namespace qv::test {
namespace {

struct DecodeResult {
  bool aborting = false;
  std::vector<int> percents;
  std::string damage;
};

DecodeResult Decode(const std::vector<uint8_t>& bytes, TQvBitmap& bmp, TIOParamsVals& params,
                    bool headerOnly = false, sys::Stream* tables = nullptr) {
  sys::MemoryStream stream(bytes);
  DecodeResult r;
  TProgressRec progress;
  progress.Aborting = &r.aborting;
  progress.Damage = &r.damage;
  progress.OnProgress = [&](void*, int percent) { r.percents.push_back(percent); };
  DecodeJpegStream(stream, tables, bmp, params, progress, headerOnly, false);
  return r;
}

class JpegDecodeTest : public ::testing::Test {
 protected:
  // cjpeg output of the test picture (67 × 45: partial MCUs on both sides).
  std::vector<uint8_t> MakeJpeg(const std::string& cjpegOptions, int width = 67, int height = 45) {
    auto ppm = dir_ / "in.ppm";
    auto jpg = dir_ / "out.jpg";
    WritePpm(ppm, TestPicture(width, height));
    MustRun("cjpeg " + cjpegOptions + " -outfile " + Quote(jpg) + " " + Quote(ppm));
    return ReadFileBytes(jpg);
  }
  Picture Djpeg(const std::vector<uint8_t>& jpeg, const std::string& options) {
    auto jpg = dir_ / "djpeg-in.jpg";
    auto pnm = dir_ / "djpeg-out.pnm";
    WriteFileBytes(jpg, jpeg);
    EXPECT_EQ(RunCommand("djpeg -pnm " + options + " -outfile " + Quote(pnm) + " " + Quote(jpg)), 0);
    return ReadPnm(pnm);
  }
  TempDir dir_;
};

// Grey output from djpeg compares against each of our three channels.
void ExpectSamePixels(const Picture& ours, const Picture& oracle) {
  ASSERT_EQ(ours.width, oracle.width);
  ASSERT_EQ(ours.height, oracle.height);
  int mismatches = 0;
  for (int y = 0; y < ours.height; ++y)
    for (int x = 0; x < ours.width; ++x)
      for (int c = 0; c < 3; ++c)
        if (ours.At(x, y, c) != oracle.At(x, y, oracle.channels == 1 ? 0 : c)) ++mismatches;
  EXPECT_EQ(mismatches, 0);
}

struct PixelCase {
  const char* name;
  const char* cjpeg;
  uint8_t dctMethod;
  uint8_t scale;
  const char* djpeg;
  uint8_t colorSpace;
  int samples;
  bool progressive;
};

TEST_F(JpegDecodeTest, PixelsEqualTheLibrarysOwnDecoder) {
  const PixelCase cases[] = {
      {"baseline", "-quality 85", 0, 1, "", 2, 3, false},
      {"progressive", "-progressive", 0, 1, "", 2, 3, true},
      {"grayscale", "-grayscale", 0, 1, "", 1, 1, false},
      {"rgb stored", "-rgb", 0, 1, "", 0, 3, false},
      {"4:4:4", "-sample 1x1", 0, 1, "", 2, 3, false},
      {"fast dct", "", 1, 1, "-dct fast", 2, 3, false},
      {"float dct", "", 2, 1, "-dct float", 2, 3, false},
      {"half scale", "", 0, 2, "-scale 1/2", 2, 3, false},
      {"eighth scale, rgb", "-rgb", 0, 4, "-scale 1/8", 0, 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto jpeg = MakeJpeg(c.cjpeg);
    TQvBitmap bmp;
    TIOParamsVals params;
    params.JpegDctMethod = c.dctMethod;
    params.JpegScale = c.scale;
    DecodeResult r = Decode(jpeg, bmp, params);
    EXPECT_FALSE(r.aborting);
    EXPECT_EQ(bmp.PixelFormat(), PixelFormat::Rgb24);
    EXPECT_EQ(params.JpegColorSpace, c.colorSpace);
    EXPECT_EQ(params.SamplesPerPixel, c.samples);
    EXPECT_EQ(params.BitsPerSample, 8);
    EXPECT_EQ(params.JpegProgressive, c.progressive);
    EXPECT_EQ(params.JpegOriginalWidth, 67);
    EXPECT_EQ(params.JpegOriginalHeight, 45);
    EXPECT_EQ(params.Width, bmp.Width());
    EXPECT_EQ(params.Height, bmp.Height());
    EXPECT_EQ(params.JpegWarningCount, 0);
    ExpectSamePixels(FromBitmap(bmp), Djpeg(jpeg, c.djpeg));
    ASSERT_FALSE(r.percents.empty());
    EXPECT_EQ(r.percents.back(), 100);
  }
}

// Adobe applications store CMYK inverted; the decoder turns the library's CMYK samples into
// red = C × K / 255 and so on, for every pixel up to the last column. ImageMagick writes YCCK;
// a plain CMYK stream comes straight from the library.
TEST_F(JpegDecodeTest, CmykUsesTheInvertedFormulaOnEveryPixel) {
  auto ppm = dir_ / "in.ppm";
  auto jpg = dir_ / "cmyk.jpg";
  WritePpm(ppm, TestPicture(37, 21));
  MustRun("convert " + Quote(ppm) + " -colorspace CMYK -quality 92 " + Quote(jpg));
  struct Case {
    const char* name;
    std::vector<uint8_t> jpeg;
    uint8_t colorSpace;
  };
  const Case cases[] = {
      {"ImageMagick", ReadFileBytes(jpg), 4},
      {"library CMYK", EncodeRawComponents(37, 21, 4, JCS_CMYK), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int w = 0, h = 0;
    std::vector<uint8_t> cmyk = DecodeCmykSamples(c.jpeg, w, h);
    TQvBitmap bmp;
    TIOParamsVals params;
    DecodeResult r = Decode(c.jpeg, bmp, params);
    ASSERT_FALSE(r.aborting);
    EXPECT_EQ(params.JpegColorSpace, c.colorSpace);
    EXPECT_EQ(params.SamplesPerPixel, 4);
    ASSERT_EQ(bmp.Width(), w);
    ASSERT_EQ(bmp.Height(), h);
    Picture ours = FromBitmap(bmp);
    int mismatches = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* s = &cmyk[(static_cast<size_t>(y) * w + x) * 4];
        const unsigned k = s[3];
        if (ours.At(x, y, 0) != s[0] * k / 255 || ours.At(x, y, 1) != s[1] * k / 255 ||
            ours.At(x, y, 2) != s[2] * k / 255)
          ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
  // ImageMagick stores the colours so that the inverted reading gives the picture back.
  TQvBitmap bmp;
  TIOParamsVals params;
  ASSERT_FALSE(Decode(cases[0].jpeg, bmp, params).aborting);
  Picture ours = FromBitmap(bmp);
  Picture original = TestPicture(37, 21);
  EXPECT_NEAR(ours.At(36, 0, 0), original.At(36, 0, 0), 12);
  EXPECT_NEAR(ours.At(0, 20, 1), original.At(0, 20, 1), 12);
}

TEST_F(JpegDecodeTest, LeadingGarbageWithinTheWindowIsSkipped) {
  auto jpeg = MakeJpeg("");
  struct Case {
    size_t garbage;
    bool found;
  };
  for (Case c : {Case{0, true}, Case{50, true}, Case{97, true}, Case{99, true}, Case{100, false}}) {
    SCOPED_TRACE(c.garbage);
    std::vector<uint8_t> bytes(c.garbage, 0x00);
    // A lone FF D8 without the third byte must not count as a start.
    if (c.garbage >= 2) {
      bytes[0] = 0xFF;
      bytes[1] = 0xD8;
    }
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    sys::MemoryStream stream(bytes);
    stream.Seek(0);
    EXPECT_EQ(LocateJpegStart(stream), c.found ? static_cast<int32_t>(c.garbage) : -1);
    EXPECT_EQ(stream.Position(), 0);

    TQvBitmap bmp;
    bmp.AllocateBuffer(3, 2, PixelFormat::Gray8);
    TIOParamsVals params;
    params.JpegWarningCount = 7;
    DecodeResult r = Decode(bytes, bmp, params);
    EXPECT_EQ(r.aborting, !c.found);
    EXPECT_EQ(params.JpegWarningCount, 0);
    if (c.found) {
      EXPECT_EQ(bmp.Width(), 67);
    } else {
      EXPECT_EQ(bmp.Width(), 3);  // untouched
      EXPECT_EQ(bmp.PixelFormat(), PixelFormat::Gray8);
    }
  }
}

TEST_F(JpegDecodeTest, StartIsSearchedFromTheCurrentPosition) {
  std::vector<uint8_t> bytes(40, 0x11);
  bytes[10] = 0xFF, bytes[11] = 0xD8, bytes[12] = 0xFF;
  bytes[30] = 0xFF, bytes[31] = 0xD8, bytes[32] = 0xFF;
  sys::MemoryStream stream(bytes);
  stream.Seek(11);
  EXPECT_EQ(LocateJpegStart(stream), 30);
  EXPECT_EQ(stream.Position(), 11);
  stream.Seek(38);
  EXPECT_EQ(LocateJpegStart(stream), -1);
}

TEST_F(JpegDecodeTest, DensityUnitsGiveTheResolution) {
  auto jpeg = MakeJpeg("");
  ASSERT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 10), "JFIF");
  struct Case {
    uint8_t unit;
    uint16_t x, y;
    int32_t dpiX, dpiY;
  };
  const Case cases[] = {
      {0, 1, 1, 1, 1},       // aspect ratio only: the stored numbers
      {1, 72, 96, 72, 96},   // dots per inch
      {2, 28, 40, 71, 101},  // dots per centimetre, truncated
      {3, 50, 50, 555, 666}, // unknown unit: left alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.unit));
    auto bytes = jpeg;
    bytes[13] = c.unit;
    bytes[14] = static_cast<uint8_t>(c.x >> 8), bytes[15] = static_cast<uint8_t>(c.x);
    bytes[16] = static_cast<uint8_t>(c.y >> 8), bytes[17] = static_cast<uint8_t>(c.y);
    TQvBitmap bmp;
    TIOParamsVals params;
    params.SetDpiX(555);
    params.SetDpiY(666);
    EXPECT_FALSE(Decode(bytes, bmp, params).aborting);
    EXPECT_EQ(params.DpiX(), c.dpiX);
    EXPECT_EQ(params.DpiY(), c.dpiY);
    EXPECT_EQ(params.ExifXResolution(), c.dpiX);  // set through the linked setter
    EXPECT_EQ(params.ExifYResolution(), c.dpiY);
  }
}

TEST_F(JpegDecodeTest, AutomaticScaleKeepsAtLeastTheRequestedSize) {
  struct Case {
    int fileW, fileH, wantW, wantH;
    int32_t denom, outW, outH;
  };
  const Case cases[] = {
      {2400, 1600, 300, 200, 8, 300, 200},
      {2000, 1600, 300, 200, 4, 500, 400},
      {2400, 1600, 0, 200, 1, 2400, 1600},    // no requested width: full size
      {2400, 1600, 2401, 100, 1, 2400, 1600}, // larger than the file: full size
      {2400, 1600, 1200, 801, 1, 2400, 1600},
      {2400, 1600, 1200, 800, 2, 1200, 800},
  };
  std::map<std::pair<int, int>, std::vector<uint8_t>> files;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.wantW) + "x" + std::to_string(c.wantH));
    auto key = std::make_pair(c.fileW, c.fileH);
    if (!files.count(key)) {
      auto jpg = dir_ / "big.jpg";
      MustRun("convert -size " + std::to_string(c.fileW) + "x" + std::to_string(c.fileH) +
              " gradient:red-blue " + Quote(jpg));
      files[key] = ReadFileBytes(jpg);
    }
    TQvBitmap bmp;
    TIOParamsVals params;
    params.JpegScale = 0;
    params.Width = c.wantW;
    params.Height = c.wantH;
    EXPECT_FALSE(Decode(files[key], bmp, params, /*headerOnly=*/c.denom == 1).aborting);
    EXPECT_EQ(params.JpegScaleUsed, c.denom);
    EXPECT_EQ(params.Width, c.outW);
    EXPECT_EQ(params.Height, c.outH);
    EXPECT_EQ(params.JpegOriginalWidth, c.fileW);
  }
}

TEST_F(JpegDecodeTest, ExplicitScaleChoices) {
  auto jpeg = MakeJpeg("");
  struct Case {
    uint8_t scale;
    int32_t denom, w, h;
  };
  for (Case c : {Case{1, 1, 67, 45}, Case{2, 2, 34, 23}, Case{3, 4, 17, 12}, Case{4, 8, 9, 6},
                 Case{5, 1, 67, 45}}) {
    TQvBitmap bmp;
    TIOParamsVals params;
    params.JpegScale = c.scale;
    EXPECT_FALSE(Decode(jpeg, bmp, params).aborting);
    EXPECT_EQ(params.JpegScaleUsed, c.denom) << int(c.scale);
    EXPECT_EQ(bmp.Width(), c.w) << int(c.scale);
    EXPECT_EQ(bmp.Height(), c.h) << int(c.scale);
  }
}

TEST_F(JpegDecodeTest, HeaderOnlyFillsTheParametersAndLeavesTheBitmap) {
  auto jpeg = MakeJpeg("-progressive -grayscale");
  jpeg[13] = 1, jpeg[15] = 72, jpeg[17] = 72;  // 72 dpi
  size_t at = HeaderSegments(jpeg)[0].offset + 2 + 16;
  InsertAfterFirstSegment(jpeg, 0xFE, {'h', 'i'}, at);
  TQvBitmap bmp;
  bmp.AllocateBuffer(5, 4, PixelFormat::Gray8);
  bmp.RowPointer(0)[0] = 42;
  TIOParamsVals params;
  params.JpegScale = 2;
  params.PaletteCount = 2;
  params.Palette.resize(2);
  DecodeResult r = Decode(jpeg, bmp, params, /*headerOnly=*/true);
  EXPECT_FALSE(r.aborting);
  EXPECT_EQ(params.Width, 34);
  EXPECT_EQ(params.Height, 23);
  EXPECT_EQ(params.JpegColorSpace, 1);
  EXPECT_TRUE(params.JpegProgressive);
  EXPECT_EQ(params.DpiX(), 72);
  EXPECT_EQ(params.PaletteCount, 0);
  EXPECT_TRUE(params.Palette.empty());
  ASSERT_EQ(params.JpegMarkers.Count(), 1);
  EXPECT_EQ(params.JpegMarkers.CodeAt(0), 0xFE);
  EXPECT_EQ(bmp.Width(), 5);
  EXPECT_EQ(bmp.PixelFormat(), PixelFormat::Gray8);
  EXPECT_EQ(bmp.RowPointer(0)[0], 42);
  EXPECT_TRUE(r.percents.empty());
}

TEST_F(JpegDecodeTest, MarkersAreKeptInFileOrderWithoutTheLeadingJfif) {
  auto jpeg = MakeJpeg("");
  const std::vector<uint8_t> exif{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
  const std::vector<uint8_t> iptc{'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
  const std::vector<uint8_t> jfxx{'J', 'F', 'X', 'X', 0, 0x10};
  std::vector<uint8_t> big(65533);
  std::iota(big.begin(), big.end(), 0);
  size_t at = 2 + 2 + 16;  // after cjpeg's JFIF header
  InsertAfterFirstSegment(jpeg, 0xE1, exif, at);
  InsertAfterFirstSegment(jpeg, 0xED, iptc, at);
  InsertAfterFirstSegment(jpeg, 0xE0, jfxx, at);  // a later APP0 is an ordinary marker
  InsertAfterFirstSegment(jpeg, 0xE2, big, at);   // the longest a segment can be
  TQvBitmap bmp;
  TIOParamsVals params;
  params.JpegMarkers.Append(0xE5, exif);  // replaced, not added to
  EXPECT_FALSE(Decode(jpeg, bmp, params).aborting);
  ASSERT_EQ(params.JpegMarkers.Count(), 4);
  EXPECT_EQ(params.JpegMarkers.CodeAt(0), 0xE1);
  EXPECT_EQ(params.JpegMarkers.CodeAt(1), 0xED);
  EXPECT_EQ(params.JpegMarkers.CodeAt(2), 0xE0);
  EXPECT_EQ(params.JpegMarkers.CodeAt(3), 0xE2);
  auto bytesAt = [&](int i) {
    auto s = params.JpegMarkers.BytesAt(i);
    return std::vector<uint8_t>(s.begin(), s.end());
  };
  EXPECT_EQ(bytesAt(0), exif);
  EXPECT_EQ(bytesAt(1), iptc);
  EXPECT_EQ(bytesAt(2), jfxx);
  EXPECT_EQ(bytesAt(3), big);
}

TEST_F(JpegDecodeTest, AFileWithoutJfifKeepsItsFirstMarker) {
  auto jpeg = MakeJpeg("-rgb");  // Adobe header, no JFIF
  TQvBitmap bmp;
  TIOParamsVals params;
  EXPECT_FALSE(Decode(jpeg, bmp, params).aborting);
  ASSERT_EQ(params.JpegMarkers.Count(), 1);
  EXPECT_EQ(params.JpegMarkers.CodeAt(0), 0xEE);
  EXPECT_EQ(params.DpiX(), 1);  // no density in the file: the library's 1:1
}

TEST_F(JpegDecodeTest, BrokenAndEmptyStreams) {
  auto jpeg = MakeJpeg("");
  size_t sos = 0;
  for (const auto& s : HeaderSegments(jpeg))
    if (s.code == 0xDA) sos = s.offset;
  ASSERT_GT(sos, 0u);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"start marker only", {0xFF, 0xD8, 0xFF}},
      {"cut before the first scan", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<long>(sos))},
      {"cut inside the tables", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40)},
      {"not a JPEG", std::vector<uint8_t>(300, 0x5A)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TQvBitmap bmp;
    TIOParamsVals params;
    params.JpegMarkers.Append(0xE1, std::vector<uint8_t>{1, 2});
    EXPECT_TRUE(Decode(c.bytes, bmp, params).aborting);
  }
}

// Missing scan data is completed by the library with a warning; every row is there, so the load
// counts as done.
TEST_F(JpegDecodeTest, ACutInsideTheScanDataDecodesEveryRowWithAWarning) {
  auto jpeg = MakeJpeg("-quality 95", 64, 64);
  jpeg.resize(jpeg.size() * 2 / 3);
  TQvBitmap bmp;
  TIOParamsVals params;
  DecodeResult r = Decode(jpeg, bmp, params);
  EXPECT_FALSE(r.aborting);
  EXPECT_EQ(bmp.Height(), 64);
  EXPECT_GT(params.JpegWarningCount, 0);
  EXPECT_GE(params.JpegWarningCode, 0);
  EXPECT_LT(params.JpegWarningCode, 124);
  EXPECT_EQ(r.percents.back(), 100);
}

// The library's warnings about the data become a short note of damage; the picture is drawn all
// the same (missing rows grey). An intact stream, or one whose only oddity is in a header, has none.
TEST_F(JpegDecodeTest, WarningsAboutTheDataAreNotedAsDamage) {
  const auto intact = MakeJpeg("-quality 95", 64, 64);
  std::vector<uint8_t> cut(intact.begin(), intact.begin() + static_cast<long>(intact.size() / 2));
  // Bytes between the end of the scan and the end-of-image marker belong to nothing.
  std::vector<uint8_t> extraneous(intact.begin(), intact.end() - 2);
  extraneous.insert(extraneous.end(), 64, 0x5A);
  extraneous.insert(extraneous.end(), {0xFF, 0xD9});
  // An unknown JFIF major revision is only a header oddity.
  std::vector<uint8_t> odd_header = intact;
  for (const auto& s : HeaderSegments(odd_header))
    if (s.code == 0xE0) odd_header[s.offset + 9] = 7;  // version byte after the "JFIF\0" identifier
  struct Case {
    const char* name;
    const std::vector<uint8_t>& bytes;
    const char* damage;
  } cases[] = {
      {"intact", intact, ""},
      {"cut in half", cut, "truncated JPEG data"},
      {"extraneous bytes", extraneous, "corrupt JPEG data"},
      {"unknown JFIF revision", odd_header, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TQvBitmap bmp;
    TIOParamsVals params;
    const DecodeResult r = Decode(c.bytes, bmp, params);
    EXPECT_FALSE(r.aborting);
    EXPECT_EQ(bmp.Height(), 64);
    EXPECT_EQ(r.damage, c.damage);
  }
  // The cut-off rows are the library's grey.
  TQvBitmap bmp;
  TIOParamsVals params;
  Decode(cut, bmp, params);
  EXPECT_EQ(bmp.RowPointer(63)[0], 128);
}

// The library hands out one byte per component for colour spaces it does not know; a row of 3
// bytes per pixel cannot take 5 of them, and 2 make no picture. Such streams are refused.
TEST_F(JpegDecodeTest, StreamsOfTwoOrFivePlusComponentsAreRefused) {
  for (int components : {2, 5, 6}) {
    SCOPED_TRACE(components);
    auto jpeg = EncodeRawComponents(24, 9, components);
    TQvBitmap bmp;
    bmp.AllocateBuffer(2, 2, PixelFormat::Gray8);
    TIOParamsVals params;
    EXPECT_TRUE(Decode(jpeg, bmp, params).aborting);
    EXPECT_EQ(bmp.Width(), 2);
    EXPECT_EQ(bmp.PixelFormat(), PixelFormat::Gray8);
  }
}

// A few hundred bytes cannot describe 8000 × 8000 pixels; decoding them would make the library and
// the buffer allocate for the whole declared size (the missing data reads as grey).
TEST_F(JpegDecodeTest, DeclaredSizeFarBeyondTheDataIsRefused) {
  for (const char* options : {"", "-progressive"}) {
    SCOPED_TRACE(options);
    auto jpeg = MakeJpeg(options, 16, 16);
    for (const auto& s : HeaderSegments(jpeg)) {
      if (s.code == 0xC0 || s.code == 0xC2) {
        jpeg[s.offset + 5] = 8000 >> 8, jpeg[s.offset + 6] = 8000 & 0xFF;  // height
        jpeg[s.offset + 7] = 8000 >> 8, jpeg[s.offset + 8] = 8000 & 0xFF;  // width
      }
    }
    TQvBitmap bmp;
    TIOParamsVals params;
    EXPECT_TRUE(Decode(jpeg, bmp, params, /*headerOnly=*/true).aborting);
    EXPECT_EQ(params.JpegOriginalWidth, 8000);
    EXPECT_FALSE(bmp.HasPixels());
  }
}

// Arithmetic coding spends almost nothing on flat areas (a flat 4000 × 3000 picture takes a few
// bytes of scan data, all of it valid), so the data-size guard that holds for Huffman coding must
// not refuse it: the same declared size is refused only for a Huffman-coded stream.
TEST_F(JpegDecodeTest, ArithmeticCodedStreamsAreNotHeldToTheHuffmanBound) {
  Picture flat{4000, 3000, 3, std::vector<uint8_t>(size_t(4000) * 3000 * 3, 0x60)};
  WritePpm(dir_ / "flat.ppm", flat);
  MustRun("cjpeg -arithmetic -outfile " + Quote(dir_ / "flat.jpg") + " " + Quote(dir_ / "flat.ppm"));
  const auto arith = ReadFileBytes(dir_ / "flat.jpg");
  ASSERT_LT(arith.size(), 4000u * 3000 / 1024);  // below what a Huffman stream of this size needs
  TQvBitmap bmp;
  TIOParamsVals params;
  params.JpegScale = 4;  // an eighth: the guard looks at the full size all the same
  ASSERT_FALSE(Decode(arith, bmp, params).aborting);
  EXPECT_EQ(params.JpegOriginalWidth, 4000);
  EXPECT_EQ(bmp.Width(), 500);
  EXPECT_EQ(bmp.Height(), 375);
  EXPECT_NEAR(bmp.RowPointer(374)[499 * 3 + 1], 0x60, 2);

  // A small picture of either coding declared as 8000 × 8000.
  for (const char* options : {"-arithmetic", "-arithmetic -progressive", ""}) {
    SCOPED_TRACE(options);
    auto jpeg = MakeJpeg(options, 16, 16);
    for (const auto& s : HeaderSegments(jpeg)) {
      if (s.code >= 0xC0 && s.code <= 0xCB && s.code != 0xC4 && s.code != 0xC8) {
        jpeg[s.offset + 5] = 8000 >> 8, jpeg[s.offset + 6] = 8000 & 0xFF;
        jpeg[s.offset + 7] = 8000 >> 8, jpeg[s.offset + 8] = 8000 & 0xFF;
      }
    }
    TQvBitmap header;
    TIOParamsVals p;
    const bool arithmetic = std::string(options).find("arith") != std::string::npos;
    EXPECT_EQ(Decode(jpeg, header, p, /*headerOnly=*/true).aborting, !arithmetic);
    EXPECT_EQ(p.JpegOriginalWidth, 8000);
    if (arithmetic) EXPECT_EQ(p.Width, 8000);  // past the guard: the library's output size
  }
}

TEST_F(JpegDecodeTest, AbbreviatedStreamWithSeparateTables) {
  auto ppm = dir_ / "in.ppm";
  WritePpm(ppm, TestPicture(40, 24));
  auto full = dir_ / "full.jpg";
  MustRun("cjpeg -outfile " + Quote(full) + " " + Quote(ppm));
  auto jpeg = ReadFileBytes(full);
  // Move every DQT and DHT segment into a tables-only stream.
  std::vector<uint8_t> tables{0xFF, 0xD8}, image{0xFF, 0xD8};
  size_t dataStart = 0;
  for (const auto& s : HeaderSegments(jpeg)) {
    std::vector<uint8_t>& target = (s.code == 0xDB || s.code == 0xC4) ? tables : image;
    target.insert(target.end(), jpeg.begin() + static_cast<long>(s.offset),
                  jpeg.begin() + static_cast<long>(s.offset + 4 + s.payload.size()));
    if (s.code == 0xDA) dataStart = s.offset + 4 + s.payload.size();
  }
  tables.push_back(0xFF), tables.push_back(0xD9);
  image.insert(image.end(), jpeg.begin() + static_cast<long>(dataStart), jpeg.end());

  TQvBitmap alone, withTables, reference;
  TIOParamsVals p1, p2, p3;
  EXPECT_TRUE(Decode(image, alone, p1).aborting);
  sys::MemoryStream tableStream(tables);
  EXPECT_FALSE(Decode(image, withTables, p2, false, &tableStream).aborting);
  EXPECT_FALSE(Decode(jpeg, reference, p3).aborting);
  EXPECT_EQ(FromBitmap(withTables).data, FromBitmap(reference).data);

  sys::MemoryStream emptyTables(std::vector<uint8_t>{});
  TQvBitmap bmp;
  TIOParamsVals p4;
  EXPECT_TRUE(Decode(jpeg, bmp, p4, false, &emptyTables).aborting);
}

TEST_F(JpegDecodeTest, UserAbortStopsAfterTheCurrentRow) {
  auto jpeg = MakeJpeg("", 16, 40);
  sys::MemoryStream stream(jpeg);
  TQvBitmap bmp;
  TIOParamsVals params;
  bool aborting = false;
  int calls = 0;
  TProgressRec progress;
  progress.Aborting = &aborting;
  progress.OnProgress = [&](void*, int) {
    if (++calls == 5) aborting = true;
  };
  DecodeJpegStream(stream, nullptr, bmp, params, progress, false, false);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(progress.RowsDone, 5);
  EXPECT_EQ(bmp.RowPointer(39)[0], 0);  // never decoded: still the zero fill
}

TEST_F(JpegDecodeTest, RawComponentsLeaveTheStreamsComponentsUnconverted) {
  auto jpeg = MakeJpeg("-rgb");
  TQvBitmap raw, normal;
  TIOParamsVals p1, p2;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  sys::MemoryStream s1(jpeg);
  DecodeJpegStream(s1, nullptr, raw, p1, progress, false, true);
  EXPECT_FALSE(aborting);
  EXPECT_FALSE(Decode(jpeg, normal, p2).aborting);
  // Raw output keeps the stream's order (red first); the normal output is blue first.
  ASSERT_EQ(raw.Width(), normal.Width());
  for (int y = 0; y < raw.Height(); ++y) {
    std::vector<uint8_t> row(raw.RowPointer(y), raw.RowPointer(y) + raw.Width() * 3);
    SwapRedBlue(row.data(), raw.Width());
    ASSERT_EQ(0, std::memcmp(row.data(), normal.RowPointer(y), row.size())) << y;
  }
}

}  // namespace
}  // namespace qv::test
