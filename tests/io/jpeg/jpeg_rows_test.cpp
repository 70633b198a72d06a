// Rows decoded as they are asked for: the same pixels, parameter set, warnings and damage note as
// the whole-picture decode, for every kind of stream; failures at the start and part-way.
#include <gtest/gtest.h>

#include <memory>

#include "image/io_params.h"
#include "io/jpeg/jpeg_codec.h"
#include "tests/io/jpeg/jpeg_fixtures.h"

namespace qv::test {
namespace {

// Result of a whole-picture decode. owned is declared before params, so the reference binds to the
// heap object already made.
struct Whole {
  std::vector<uint8_t> pixels;
  std::unique_ptr<TIOParamsVals> owned = std::make_unique<TIOParamsVals>();
  TIOParamsVals& params = *owned;
  bool aborting = false;
  std::string damage;
};

// Decodes into a bitmap, then flattens it row by row at 3 bytes a pixel. The damage note arrives
// through progress.Damage and the scale through JpegScale.
void DecodeWhole(Whole& w, const std::vector<uint8_t>& bytes, int32_t scale = 1) {
  sys::MemoryStream stream(bytes);
  TProgressRec progress;
  progress.Aborting = &w.aborting;
  progress.Damage = &w.damage;
  w.params.JpegScale = scale;
  TQvBitmap bmp;
  DecodeJpegStream(stream, nullptr, bmp, w.params, progress, false, false);
  // Stops copying once aborting is set, so a failed decode gives no pixels.
  for (int32_t y = 0; y < bmp.Height() && !w.aborting; ++y)
    w.pixels.insert(w.pixels.end(), bmp.RowPointer(y), bmp.RowPointer(y) + size_t(bmp.Width()) * 3);
}

// Result of a row-by-row decode: the same fields as Whole, plus the failure flag and the size the
// row reader reports.
struct Rows {
  std::vector<uint8_t> pixels;
  std::unique_ptr<TIOParamsVals> owned = std::make_unique<TIOParamsVals>();
  TIOParamsVals& params = *owned;
  bool aborting = false;
  bool failed = false;
  std::string damage;
  int32_t width = 0, height = 0;
};

// TJpegRows takes ownership of the stream. Width and height are read before the first NextRow, and
// the loop ends when NextRow returns null. Failed and Damage are read only after that, and the
// damage note comes from the reader rather than from progress.
void DecodeRows(Rows& r, const std::vector<uint8_t>& bytes, int32_t scale = 1) {
  TProgressRec progress;
  progress.Aborting = &r.aborting;
  r.params.JpegScale = scale;
  TJpegRows rows(std::make_unique<sys::MemoryStream>(bytes), r.params, progress);
  r.width = rows.Width();
  r.height = rows.Height();
  while (const uint8_t* row = rows.NextRow()) r.pixels.insert(r.pixels.end(), row, row + size_t(r.width) * 3);
  r.failed = rows.Failed();
  r.damage = rows.Damage();
}

class JpegRowsTest : public ::testing::Test {
 protected:
  // Picture size defaults to 67x45, unless a case asks for another.
  std::vector<uint8_t> Cjpeg(const std::string& options, int width = 67, int height = 45) {
    auto ppm = dir_ / "in.ppm";
    auto jpg = dir_ / "out.jpg";
    WritePpm(ppm, TestPicture(width, height));
    MustRun("cjpeg " + options + " -outfile " + Quote(jpg) + " " + Quote(ppm));
    return ReadFileBytes(jpg);
  }
  TempDir dir_;
};

// Builds one case per kind of stream. Its bytes include a stream cut in half, and one whose EOI is
// moved behind 40 stray bytes (0x5A). Another is a CMYK JPEG made by ImageMagick's convert.
TEST_F(JpegRowsTest, EveryKindOfStreamGivesTheWholeDecodesRowsAndParameters) {
  const auto baseline = Cjpeg("-quality 90");
  std::vector<uint8_t> cut(baseline.begin(), baseline.begin() + long(baseline.size() / 2));
  std::vector<uint8_t> extraneous(baseline.begin(), baseline.end() - 2);
  extraneous.insert(extraneous.end(), 40, 0x5A);
  extraneous.insert(extraneous.end(), {0xFF, 0xD9});
  auto ppm = dir_ / "cmyk.ppm";
  auto cmyk = dir_ / "cmyk.jpg";
  WritePpm(ppm, TestPicture(37, 21));
  MustRun("convert " + Quote(ppm) + " -colorspace CMYK -quality 92 " + Quote(cmyk));
  auto withComment = baseline;
  size_t at = 0;
  InsertAfterFirstSegment(withComment, 0xFE, {'h', 'i'}, at);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t scale;
  } cases[] = {
      {"baseline", baseline, 1},
      {"progressive", Cjpeg("-progressive -quality 80", 130, 97), 1},
      {"grey", Cjpeg("-grayscale"), 1},
      {"4:2:0 restart intervals", Cjpeg("-sample 2x2 -restart 1", 70, 70), 1},
      {"arithmetic", Cjpeg("-arithmetic"), 1},
      {"CMYK", ReadFileBytes(cmyk), 1},
      {"scaled to a quarter", Cjpeg("-progressive", 130, 97), 3},
      {"cut in half", cut, 1},
      {"extraneous bytes before the end", extraneous, 1},
      {"with a comment", withComment, 1},
  };
  // Each case is decoded both ways. Pixels, size, damage note, parameters and the code and length
  // of every marker must agree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Whole whole;
    DecodeWhole(whole, c.bytes, c.scale);
    Rows rows;
    DecodeRows(rows, c.bytes, c.scale);
    // The cut and extraneous cases must not abort the whole decode either; their damage shows only
    // in the note, which the row decode must match.
    ASSERT_FALSE(whole.aborting);
    EXPECT_FALSE(rows.aborting);
    EXPECT_FALSE(rows.failed);
    EXPECT_EQ(rows.width, whole.params.Width);
    EXPECT_EQ(rows.height, whole.params.Height);
    EXPECT_EQ(rows.pixels, whole.pixels);
    EXPECT_EQ(rows.damage, whole.damage);
    EXPECT_EQ(rows.params.Width, whole.params.Width);
    EXPECT_EQ(rows.params.JpegOriginalWidth, whole.params.JpegOriginalWidth);
    EXPECT_EQ(rows.params.JpegColorSpace, whole.params.JpegColorSpace);
    EXPECT_EQ(rows.params.JpegProgressive, whole.params.JpegProgressive);
    EXPECT_EQ(rows.params.JpegWarningCount, whole.params.JpegWarningCount);
    EXPECT_EQ(rows.params.DpiX(), whole.params.DpiX());
    ASSERT_EQ(rows.params.JpegMarkers.Count(), whole.params.JpegMarkers.Count());
    for (int32_t i = 0; i < whole.params.JpegMarkers.Count(); ++i) {
      EXPECT_EQ(rows.params.JpegMarkers.CodeAt(i), whole.params.JpegMarkers.CodeAt(i));
      EXPECT_EQ(rows.params.JpegMarkers.LengthAt(i), whole.params.JpegMarkers.LengthAt(i));
    }
  }
}

// A 40-byte header cut and 300 bytes of junk must both mark the reader failed and set aborting,
// with no rows and a width of 0.
TEST_F(JpegRowsTest, AStreamThatFailsGivesNoRowsAndSaysSo) {
  const auto baseline = Cjpeg("-quality 90");
  // Cut inside the header: nothing to start from. Two components: no row format.
  const std::vector<uint8_t> header(baseline.begin(), baseline.begin() + 40);
  const std::vector<uint8_t> junk(300, 0x42);
  for (const std::vector<uint8_t>* bytes : {&header, &junk}) {
    Rows rows;
    DecodeRows(rows, *bytes);
    EXPECT_TRUE(rows.failed);
    EXPECT_TRUE(rows.aborting);
    EXPECT_TRUE(rows.pixels.empty());
    EXPECT_EQ(rows.width, 0);
  }
  Rows two;
  // A two-component stream with no colour space must also fail without rows; aborting is not
  // checked here.
  DecodeRows(two, EncodeRawComponents(16, 16, 2));
  EXPECT_TRUE(two.failed);
  EXPECT_TRUE(two.pixels.empty());
}

}  // namespace
}  // namespace qv::test
