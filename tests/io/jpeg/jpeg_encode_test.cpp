// Encoding: the stream against cjpeg's for the same settings, header markers, written-back markers,
// stream faults and library errors.
#include <gtest/gtest.h>

#include "image/io_params.h"
#include "io/jpeg/jpeg_codec.h"
#include "tests/io/jpeg/jpeg_fixtures.h"

namespace qv::test {
namespace {

// Holds what one encode leaves behind: the flag the encoder sets through progress.Aborting, the
// bytes written to the stream, and every percent passed to OnProgress, in call order.
struct EncodeResult {
  bool aborting = false;
  std::vector<uint8_t> bytes;
  std::vector<int> percents;
};

// Encodes into a fresh memory stream, with the progress record pointing at the result's own flag
// and percent list, then copies the stream's data out once EncodeJpegStream has returned. The
// lambda captures r by reference, which holds because it is only called during that call.
EncodeResult Encode(TQvBitmap& bmp, const TIOParamsVals& params) {
  sys::MemoryStream stream;
  EncodeResult r;
  TProgressRec progress;
  progress.Aborting = &r.aborting;
  progress.OnProgress = [&](void*, int percent) { r.percents.push_back(percent); };
  EncodeJpegStream(stream, bmp, params, progress);
  r.bytes = stream.Data();
  return r;
}

// Duplicates each count, so two APP0 segments give 2.
int CountSegments(const std::vector<Segment>& segments, uint8_t code) {
  int n = 0;
  for (const auto& s : segments) n += s.code == code;
  return n;
}

// The literal "JFIF" is five bytes with its terminating zero, so only an APP0 starting "JFIF\0"
// matches; a "JFXX" APP0 does not.
bool IsJfif(const Segment& s) {
  return s.code == 0xE0 && s.payload.size() >= 5 && std::memcmp(s.payload.data(), "JFIF", 5) == 0;
}

class JpegEncodeTest : public ::testing::Test {
 protected:
  // Writes the picture as a PPM and runs cjpeg with the given options. Each call overwrites the
  // same two files in dir_, so calls inside a loop don't pile up.
  std::vector<uint8_t> Cjpeg(const Picture& p, const std::string& options) {
    auto ppm = dir_ / "in.ppm";
    auto jpg = dir_ / "cjpeg.jpg";
    WritePpm(ppm, p);
    MustRun("cjpeg " + options + " -outfile " + Quote(jpg) + " " + Quote(ppm));
    return ReadFileBytes(jpg);
  }
  // A failing djpeg is only an EXPECT, so the test goes on; ReadPnm then returns an empty Picture,
  // which the caller's width check catches.
  Picture Djpeg(const std::vector<uint8_t>& jpeg) {
    auto jpg = dir_ / "djpeg-in.jpg";
    auto pnm = dir_ / "djpeg-out.pnm";
    WriteFileBytes(jpg, jpeg);
    EXPECT_EQ(RunCommand("djpeg -pnm -outfile " + Quote(pnm) + " " + Quote(jpg)), 0);
    return ReadPnm(pnm);
  }
  TempDir dir_;
};

// With the same settings the library must produce cjpeg's stream exactly; only the density of the
// JFIF header differs (cjpeg writes 1:1 without unit, we write dots per inch).
TEST_F(JpegEncodeTest, StreamEqualsCjpegForTheSameSettings) {
  // One parameter set for our encoder, next to the cjpeg options that ask for the same stream.
  struct Case {
    const char* name;
    uint8_t colorSpace;
    int quality;
    bool progressive;
    uint8_t dct;
    bool optimal;
    int smoothing;
    const char* cjpeg;
  };
  // Colour space codes 0 and 7 both map to cjpeg's -rgb, so both must give the same bytes.
  const Case cases[] = {
      {"ycbcr", 2, 80, false, 0, false, 0, "-quality 80"},
      {"progressive", 2, 75, true, 0, false, 0, "-quality 75 -progressive"},
      {"grey", 1, 90, false, 0, false, 0, "-quality 90 -grayscale"},
      {"rgb", 0, 85, false, 0, false, 0, "-quality 85 -rgb"},
      {"colour space 7 is rgb", 7, 85, false, 0, false, 0, "-quality 85 -rgb"},
      {"fast dct", 2, 80, false, 1, false, 0, "-quality 80 -dct fast"},
      {"float dct", 2, 80, false, 2, false, 0, "-quality 80 -dct float"},
      {"optimal huffman", 2, 60, false, 0, true, 0, "-quality 60 -optimize"},
      {"smoothing", 2, 80, false, 0, false, 30, "-quality 80 -smooth 30"},
  };
  const Picture picture = TestPicture(67, 45);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TQvBitmap bmp;
    ToBitmap(picture, bmp);
    TIOParamsVals params;
    params.JpegColorSpace = c.colorSpace;
    params.JpegQuality = c.quality;
    params.JpegProgressive = c.progressive;
    params.JpegDctMethod = c.dct;
    params.JpegOptimalHuffman = c.optimal;
    params.JpegSmoothing = c.smoothing;
    // A fixed 72 DPI makes our density bytes known, so they can be checked before being
    // overwritten below.
    params.SetDpiX(72);
    params.SetDpiY(72);
    EncodeResult r = Encode(bmp, params);
    EXPECT_FALSE(r.aborting);
    std::vector<uint8_t> expected = Cjpeg(picture, c.cjpeg);
    // In the stream, SOI takes bytes 0-1, the APP0 marker and length take 2-5, "JFIF\0" 6-10 and
    // the version 11-12. That leaves byte 13 for units, 14-15 for the X density and 16-17 for the
    // Y density, so 72 DPI reads 1, then 0 and 72, then 0 and 72. cjpeg's five bytes are then
    // copied over ours so the rest compares whole. The RGB cases start with Adobe in cjpeg's
    // output and skip this.
    if (IsJfif(HeaderSegments(expected)[0])) {
      ASSERT_GE(r.bytes.size(), 18u);
      EXPECT_EQ(r.bytes[13], 1);
      EXPECT_EQ(r.bytes[15], 72);
      EXPECT_EQ(r.bytes[17], 72);
      std::copy(expected.begin() + 13, expected.begin() + 18, r.bytes.begin() + 13);
    }
    // Printing only the sizes keeps a mismatch report short; equal sizes point to differing
    // content.
    EXPECT_TRUE(r.bytes == expected) << "sizes " << r.bytes.size() << " and " << expected.size();
    // Progress must have been reported and must end at 100.
    ASSERT_FALSE(r.percents.empty());
    EXPECT_EQ(r.percents.back(), 100);
  }
}

// Colour space 0 keeps the channels as RGB. The corners (0,0) and (7,7) of a flat red block must
// come back through djpeg as exactly 255, 0, 0.
TEST_F(JpegEncodeTest, RgbColourSpaceKeepsPureRed) {
  Picture red{8, 8, 3, {}};
  for (int i = 0; i < 64; ++i) red.data.insert(red.data.end(), {255, 0, 0});
  TQvBitmap bmp;
  ToBitmap(red, bmp);
  TIOParamsVals params;
  params.JpegColorSpace = 0;
  params.JpegQuality = 90;
  EncodeResult r = Encode(bmp, params);
  ASSERT_FALSE(r.aborting);
  Picture back = Djpeg(r.bytes);
  ASSERT_EQ(back.width, 8);
  EXPECT_EQ((Rgb{back.At(0, 0, 0), back.At(0, 0, 1), back.At(0, 0, 2)}), (Rgb{255, 0, 0}));
  EXPECT_EQ((Rgb{back.At(7, 7, 0), back.At(7, 7, 1), back.At(7, 7, 2)}), (Rgb{255, 0, 0}));
}

// For each colour space, the expected first header segment: JFIF with its densities, or Adobe with
// its transform byte.
TEST_F(JpegEncodeTest, HeaderMarkerFollowsTheColourSpace) {
  struct Case {
    uint8_t colorSpace;
    int32_t dpiX, dpiY;
    bool jfif;
    uint16_t densityX, densityY;
    uint8_t adobeTransform;
  };
  // A DPI of 0 is left unset and comes out as 300. The third case shows X and Y fall back
  // independently: 72 is kept for X while Y becomes 300.
  const Case cases[] = {
      {0, 0, 0, false, 0, 0, 0},       // RGB: Adobe, no JFIF, so no density anywhere
      {2, 0, 0, true, 300, 300, 0},    // YCbCr: JFIF with the default resolution
      {2, 72, 0, true, 72, 300, 0},
      {1, 150, 96, true, 150, 96, 0},  // grey: JFIF
      {3, 0, 0, false, 0, 0, 0},       // CMYK: Adobe, transform 0
      {4, 0, 0, false, 0, 0, 2},       // YCCK: Adobe, transform 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.colorSpace));
    TQvBitmap bmp;
    ToBitmap(TestPicture(16, 16), bmp);
    TIOParamsVals params;
    params.JpegColorSpace = c.colorSpace;
    params.SetDpiX(c.dpiX);
    params.SetDpiY(c.dpiY);
    EncodeResult r = Encode(bmp, params);
    ASSERT_FALSE(r.aborting);
    auto segments = HeaderSegments(r.bytes);
    ASSERT_FALSE(segments.empty());
    const Segment& first = segments[0];
    if (c.jfif) {
      ASSERT_TRUE(IsJfif(first));
      // JFIF payload layout: "JFIF\0" in 0-4, version in 5-6, units in 7, then the X and Y
      // densities big-endian in 8-9 and 10-11.
      EXPECT_EQ(first.payload[7], 1);  // dots per inch
      EXPECT_EQ((first.payload[8] << 8) | first.payload[9], c.densityX);
      EXPECT_EQ((first.payload[10] << 8) | first.payload[11], c.densityY);
      EXPECT_EQ(CountSegments(segments, 0xEE), 0);
    } else {
      ASSERT_EQ(first.code, 0xEE);
      // The Adobe payload is "Adobe" in 0-4, three 16-bit fields in 5-10 and the transform byte at
      // 11, so at least 12 bytes are needed.
      ASSERT_GE(first.payload.size(), 12u);
      EXPECT_EQ(std::memcmp(first.payload.data(), "Adobe", 5), 0);
      EXPECT_EQ(first.payload[11], c.adobeTransform);
      EXPECT_EQ(CountSegments(segments, 0xE0), 0);
    }
  }
}

// Colour spaces 3 and 4 are encoded and then read back through our own decoder. The decoder must
// report the same colour space. Columns 2 and 13 lie inside the left and right flat 8x8 blocks,
// away from the edge between them.
TEST_F(JpegEncodeTest, CmykColourSpacesRoundTrip) {
  // Flat blocks survive quality 100 almost exactly, so the colour conversions can be checked.
  Picture p{16, 8, 3, {}};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      p.data.insert(p.data.end(), {static_cast<uint8_t>(x < 8 ? 200 : 30), static_cast<uint8_t>(x < 8 ? 40 : 220),
                                   static_cast<uint8_t>(x < 8 ? 90 : 160)});
  for (uint8_t cs : {3, 4}) {
    SCOPED_TRACE(static_cast<int>(cs));
    TQvBitmap bmp;
    ToBitmap(p, bmp);
    TIOParamsVals params;
    params.JpegColorSpace = cs;
    params.JpegQuality = 100;
    EncodeResult r = Encode(bmp, params);
    ASSERT_FALSE(r.aborting);
    TQvBitmap back;
    TIOParamsVals readParams;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    sys::MemoryStream stream(r.bytes);
    DecodeJpegStream(stream, nullptr, back, readParams, progress, false, false);
    ASSERT_FALSE(aborting);
    EXPECT_EQ(readParams.JpegColorSpace, cs);
    Picture q = FromBitmap(back);
    for (int x : {2, 13})
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(q.At(x, 4, c), p.At(x, 4, c), 3) << x << " " << c;
  }
}

// Six marker entries go in, including a JFIF APP0 and an Adobe APP14. The output must start with
// the library's own header, followed by the other entries in the order they were appended and then
// the first table (DQT). The JFXX APP0 survives because IsJfif needs "JFIF\0".
TEST_F(JpegEncodeTest, MarkersFollowTheLibrarysHeaderAndSkipAdobeAndJfif) {
  TQvBitmap bmp;
  ToBitmap(TestPicture(16, 16), bmp);
  const std::vector<uint8_t> exif{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
  const std::vector<uint8_t> iptc{'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
  const std::vector<uint8_t> adobe{'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1};
  const std::vector<uint8_t> jfif{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  const std::vector<uint8_t> jfxx{'J', 'F', 'X', 'X', 0, 0x10};
  const std::vector<uint8_t> comment{'h', 'e', 'l', 'l', 'o'};
  // Code 0 gets an Adobe header from the library and code 2 a JFIF header, so each kind of
  // supplied duplicate is tested against the header it would double.
  for (uint8_t cs : {0, 2}) {
    SCOPED_TRACE(static_cast<int>(cs));
    TIOParamsVals params;
    params.JpegColorSpace = cs;
    params.JpegMarkers.Append(0xE0, jfif);
    params.JpegMarkers.Append(0xE1, exif);
    params.JpegMarkers.Append(0xEE, adobe);
    params.JpegMarkers.Append(0xED, iptc);
    params.JpegMarkers.Append(0xE0, jfxx);
    params.JpegMarkers.Append(0xFE, comment);
    EncodeResult r = Encode(bmp, params);
    ASSERT_FALSE(r.aborting);
    auto segments = HeaderSegments(r.bytes);
    // At least six: the header, four kept entries and DQT.
    ASSERT_GE(segments.size(), 6u);
    EXPECT_EQ(segments[0].code, cs == 0 ? 0xEE : 0xE0);  // the library's own header
    EXPECT_EQ(segments[1].code, 0xE1);
    EXPECT_EQ(segments[1].payload, exif);
    EXPECT_EQ(segments[2].code, 0xED);
    EXPECT_EQ(segments[2].payload, iptc);
    EXPECT_EQ(segments[3].code, 0xE0);
    EXPECT_EQ(segments[3].payload, jfxx);
    EXPECT_EQ(segments[4].code, 0xFE);
    EXPECT_EQ(segments[5].code, 0xDB);  // then the tables
    // Exactly one Adobe and at most one JFIF overall proves the supplied copies were dropped
    // rather than written next to the library's.
    EXPECT_EQ(CountSegments(segments, 0xEE), cs == 0 ? 1 : 0);
    int jfifCount = 0;
    for (const auto& s : segments) jfifCount += IsJfif(s);
    EXPECT_EQ(jfifCount, cs == 0 ? 0 : 1);
  }
}

// A marker entry longer than one JPEG marker can carry is left out; the file stays valid and keeps
// the other markers.
TEST_F(JpegEncodeTest, OversizedMarkerIsLeftOut) {
  TQvBitmap bmp;
  ToBitmap(TestPicture(8, 8), bmp);
  TIOParamsVals params;
  // The length field is 16 bits and counts itself, so 65,535 bytes of payload would need 65,537
  // and cannot be written. The 65,533-byte entry below gives exactly 65,535.
  params.JpegMarkers.Append(0xE2, std::vector<uint8_t>(65535, 'x'));
  params.JpegMarkers.Append(0xFE, std::vector<uint8_t>{'o', 'k'});
  params.JpegMarkers.Append(0xE3, std::vector<uint8_t>(65533, 'y'));
  EncodeResult r = Encode(bmp, params);
  ASSERT_FALSE(r.aborting);
  auto segments = HeaderSegments(r.bytes);
  EXPECT_EQ(CountSegments(segments, 0xE2), 0);
  EXPECT_EQ(CountSegments(segments, 0xFE), 1);
  EXPECT_EQ(CountSegments(segments, 0xE3), 1) << "65,533 bytes still fit";
}

// What a load followed by a save does with a file's markers: the library's header marker is not
// doubled and the others come back unchanged.
TEST_F(JpegEncodeTest, DecodedMarkersSurviveAReEncode) {
  // cjpeg's default output has its JFIF APP0 at offset 2 with length 16, so it ends at 2 + 2 + 16
  // = 20. InsertAfterFirstSegment advances `at`, so the APP13 lands after the APP1.
  std::vector<uint8_t> jpeg = Cjpeg(TestPicture(20, 20), "");
  size_t at = 20;
  InsertAfterFirstSegment(jpeg, 0xE1, {'E', 'x', 'i', 'f', 0, 0, 1}, at);
  InsertAfterFirstSegment(jpeg, 0xED, {'P', 'S', 0}, at);
  TQvBitmap bmp;
  TIOParamsVals params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  sys::MemoryStream in(jpeg);
  DecodeJpegStream(in, nullptr, bmp, params, progress, false, false);
  ASSERT_FALSE(aborting);
  // The same params the decode filled, markers included, are handed straight to the encoder.
  EncodeResult r = Encode(bmp, params);
  ASSERT_FALSE(r.aborting);
  auto segments = HeaderSegments(r.bytes);
  ASSERT_GE(segments.size(), 3u);
  EXPECT_TRUE(IsJfif(segments[0]));
  EXPECT_EQ(segments[1].code, 0xE1);
  EXPECT_EQ(segments[2].code, 0xED);
  // One APP0 in all means the decoded JFIF was not written out next to the library's own.
  EXPECT_EQ(CountSegments(segments, 0xE0), 1);
}

// A 21x13 one-bit image must give the same bytes as its own Rgb24 conversion made by the bitmap
// class, and must itself stay Mono1.
TEST_F(JpegEncodeTest, BilevelImageEncodesLikeItsRgbConversion) {
  TQvBitmap mono;
  mono.AllocateBuffer(21, 13, PixelFormat::Mono1);
  for (int y = 0; y < 13; ++y) {
    uint8_t* row = mono.RowPointer(y);
    // Each row is 3 bytes. y*37 exceeds 255 from y = 7 on, and the cast keeps the low byte: 0xA5 ^
    // 0x103 = 0x1A6 becomes 0xA6.
    for (int b = 0; b < (21 + 7) / 8; ++b) row[b] = static_cast<uint8_t>(0xA5 ^ (y * 37));
  }
  TQvBitmap rgb;
  rgb.Assign(&mono);
  rgb.ConvertPixelFormat(PixelFormat::Rgb24);
  TIOParamsVals params;
  EncodeResult fromMono = Encode(mono, params);
  EncodeResult fromRgb = Encode(rgb, params);
  EXPECT_FALSE(fromMono.aborting);
  EXPECT_EQ(mono.PixelFormat(), PixelFormat::Mono1);  // the caller's image is not converted
  EXPECT_FALSE(fromMono.bytes.empty());
  EXPECT_TRUE(fromMono.bytes == fromRgb.bytes);
}

// A zero width or a zero height must set aborting and write nothing. Encode catches nothing, so a
// throw would fail the test too.
TEST_F(JpegEncodeTest, EmptyImageIsRefused) {
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}}) {
    TQvBitmap bmp;
    bmp.AllocateBuffer(w, h, PixelFormat::Rgb24);
    EncodeResult r = Encode(bmp, TIOParamsVals{});
    EXPECT_TRUE(r.aborting);
    EXPECT_TRUE(r.bytes.empty());
  }
}

// A width of 70,000 pixels must raise EQvJpegException with the table's text, with the figure
// 65500 filled in. Aborting is set as well as the exception being raised.
TEST_F(JpegEncodeTest, LibraryErrorRaisesWithTheTableText) {
  // A JPEG side holds at most 65,500 pixels; the library refuses a wider image.
  TQvBitmap bmp;
  bmp.AllocateBuffer(70000, 1, PixelFormat::Rgb24);
  TIOParamsVals params;
  sys::MemoryStream stream;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  try {
    EncodeJpegStream(stream, bmp, params, progress);
    // Reached only when the call returns normally.
    FAIL() << "no exception";
  } catch (const EQvJpegException& e) {
    EXPECT_STREQ(e.what(), "Maximum supported image dimension is 65500 pixels");
  }
  EXPECT_TRUE(aborting);
}

// A stream that takes only so many bytes.
class ShortStream final : public sys::Stream {
 public:
  explicit ShortStream(size_t limit) : limit_(limit) {}
  int64_t Read(std::span<uint8_t>) override { return 0; }
  bool Write(std::span<const uint8_t> src) override {
    if (data_.size() + src.size() > limit_) return false;
    data_.insert(data_.end(), src.begin(), src.end());
    return true;
  }
  int64_t Position() const override { return static_cast<int64_t>(data_.size()); }
  void Seek(int64_t) override {}
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  std::vector<uint8_t> data_;

 private:
  size_t limit_;
};

TEST_F(JpegEncodeTest, ShortWriteSetsAbortingWithoutRaising) {
  // Noise does not compress, so the stream needs several 64 KiB blocks.
  Picture noise{400, 400, 3, std::vector<uint8_t>(400 * 400 * 3)};
  uint32_t seed = 12345;
  // A linear congruential step from a fixed seed makes the same noise on every run, and the top
  // byte of each state becomes a sample.
  for (auto& v : noise.data) v = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
  TQvBitmap bmp;
  ToBitmap(noise, bmp);
  TIOParamsVals params;
  params.JpegQuality = 100;
  ShortStream stream(70000);
  bool aborting = false;
  int rows = 0;
  TProgressRec progress;
  progress.Aborting = &aborting;
  progress.OnProgress = [&](void*, int) { ++rows; };
  EXPECT_NO_THROW(EncodeJpegStream(stream, bmp, params, progress));
  EXPECT_TRUE(aborting);
  // The first 64 KiB block fits under the 70,000 limit. A second block would bring the total to
  // 131,072 and is refused whole.
  EXPECT_EQ(stream.data_.size(), 65536u);  // the first block only
  // rows counts OnProgress calls; fewer than the 400 rows shows the encoder stopped once the write
  // failed.
  EXPECT_LT(rows, 400);                    // stopped early
}

// The encoder's resolution comes from the process-wide DefaultDpiX/DefaultDpiY when params leaves
// it unset.
TEST_F(JpegEncodeTest, DefaultResolutionIsTheProcessWideSetting) {
  const int32_t savedX = DefaultDpiX, savedY = DefaultDpiY;
  DefaultDpiX = 200;
  DefaultDpiY = 100;
  TQvBitmap bmp;
  ToBitmap(TestPicture(8, 8), bmp);
  TIOParamsVals params;
  EncodeResult r = Encode(bmp, params);
  // Restored before any assertion, so a failing ASSERT cannot leave later tests with the changed
  // defaults.
  DefaultDpiX = savedX;
  DefaultDpiY = savedY;
  auto segments = HeaderSegments(r.bytes);
  ASSERT_TRUE(!segments.empty() && IsJfif(segments[0]));
  EXPECT_EQ((segments[0].payload[8] << 8) | segments[0].payload[9], 200);
  EXPECT_EQ((segments[0].payload[10] << 8) | segments[0].payload[11], 100);
}

}  // namespace
}  // namespace qv::test
