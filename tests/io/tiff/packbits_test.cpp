/*
 * Checks DecodePackBitsRow, which decodes one row from a PackBits source starting at a position
 * the caller holds and moves that position past what it read. Table cases pin headers, runs that
 * cross a row end, data cut short and rows past the data. Two edge tests cover an empty row and a
 * position beyond the data. The last test decodes strips written by tiffcp, restarting the
 * position at zero for each strip.
 */
#include "io/tiff/packbits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "oracle_tiff.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The rows are decoded in order and share one position, so positions[r] is where the source stands
// after row r.
struct RowsCase {
  std::string name;
  Bytes source;
  std::size_t row_bytes;
  std::vector<Bytes> rows;                 // expected rows, decoded one after another
  std::vector<std::size_t> positions;      // source position after each row
};

// Headers are signed bytes: 0x02 copies the next 3 bytes, 0xFE (−2) repeats the next byte 1 − (−2)
// = 3 times, and 0x81 (−127) gives the longest repeat of 128.
TEST(TiffPackBits, DecodesRuns) {
  const std::vector<RowsCase> cases = {
      {"literal run of 3", {0x02, 7, 8, 9}, 3, {{7, 8, 9}}, {4}},
      {"repeat run of 3", {0xFE, 5}, 3, {{5, 5, 5}}, {2}},
      {"0x80 is skipped", {0x80, 0x00, 4, 0xFF, 6}, 3, {{4, 6, 6}}, {5}},
      {"longest runs", {0x81, 1}, 128, {Bytes(128, 1)}, {2}},
      {"repeat run crossing the row end: the rest of it is dropped",
       {0x00, 1, 0x00, 2, 0xF7, 9, 0x01, 3, 4}, 6, {{1, 2, 9, 9, 9, 9}, {3, 4, 0, 0, 0, 0}}, {6, 9}},
      {"literal run crossing the row end: the rest of it is dropped",
       {0x04, 1, 2, 3, 4, 5, 0xFF, 6}, 3, {{1, 2, 3}, {6, 6, 0}}, {6, 8}},
      {"literal run cut by the end of the data reads zeros", {0x04, 1, 2}, 6, {{1, 2, 0, 0, 0, 0}}, {3}},
      {"repeat header without its byte ends the row", {0x00, 1, 0xFD}, 4, {{1, 0, 0, 0}}, {3}},
      {"rows past the data are zero", {0xFF, 3}, 2, {{3, 3}, {0, 0}}, {2, 2}},
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t position = 0;
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      // Because the row starts as 0xEE, an expected zero shows the decoder wrote that byte itself.
      Bytes row(c.row_bytes, 0xEE);  // stale content must not survive
      DecodePackBitsRow(c.source, position, row);
      EXPECT_EQ(row, c.rows[r]) << "row " << r;
      EXPECT_EQ(position, c.positions[r]) << "row " << r;
    }
  }
}

TEST(TiffPackBits, EmptyRowConsumesNothing) {
  const Bytes source = {0x00, 1};
  std::size_t position = 0;
  // With nothing to fill, not even a header may be read.
  DecodePackBitsRow(source, position, std::span<std::uint8_t>());
  EXPECT_EQ(position, 0u);
}

TEST(TiffPackBits, PositionBeyondTheDataGivesAZeroRow) {
  const Bytes source = {0x00, 1};
  // Position 50 lies past a 2-byte source; it comes back clamped to 2.
  std::size_t position = 50;
  Bytes row(3, 0xEE);
  DecodePackBitsRow(source, position, row);
  EXPECT_EQ(row, Bytes(3, 0));
  EXPECT_EQ(position, source.size());
}

// tiffcp's PackBits encoder on rows of runs, literals and noise; each row restarts its runs.
TEST(TiffPackBits, DecodesTiffcpStrips) {
  if (!test::HaveTiffcp()) GTEST_SKIP() << "tiffcp is not installed";
  // Width 301, height 40, 8 bits, one sample, BlackIsZero, no ExtraSamples tag.
  test::TiffPicture picture{301, 40, 8, 1, 1, 0, {}};
  std::mt19937 rng(11);
  for (std::uint32_t y = 0; y < picture.Height; ++y) {
    // Stretches of 1 to 200 bytes, each either one repeated value or noise, are cut at the row's
    // end, so a run never spans two rows.
    for (std::uint32_t x = 0; x < picture.Width;) {
      const std::uint32_t len = 1 + rng() % 200;
      const bool run = rng() % 2 == 0;
      const auto value = static_cast<std::uint8_t>(rng());
      for (std::uint32_t i = 0; i < len && x < picture.Width; ++i, ++x) {
        picture.Pixels.push_back(run ? value : static_cast<std::uint8_t>(rng()));
      }
    }
  }
  // With 9 rows per strip, the 40 rows make 5 strips, the last holding 4 rows.
  const test::ParsedTiff file = test::RecompressWithTiffcp(picture, "-c packbits -r 9");
  // 32773 is the TIFF compression number for PackBits.
  ASSERT_EQ(file.Tag(259, 1), 32773u);
  const std::uint32_t rows_per_strip = file.Tag(278, picture.Height);
  std::uint32_t y = 0;
  for (const Bytes& strip : file.Strips) {
    std::size_t position = 0;
    for (std::uint32_t r = 0; r < rows_per_strip && y < picture.Height; ++r, ++y) {
      Bytes row(picture.Width);
      DecodePackBitsRow(strip, position, row);
      ASSERT_EQ(row, Bytes(picture.Pixels.begin() + y * picture.Width,
                           picture.Pixels.begin() + (y + 1) * picture.Width))
          << "row " << y;
    }
    // The strip's rows use up its bytes exactly.
    EXPECT_EQ(position, strip.size());
  }
  EXPECT_EQ(y, picture.Height);
}

}  // namespace
}  // namespace qv
