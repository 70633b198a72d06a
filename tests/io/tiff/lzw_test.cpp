#include "io/tiff/lzw_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "io/tiff/predictor.h"
#include "oracle_tiff.h"

namespace qv {
namespace {

constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kEoi = 257;

// Packs codes most significant bit first. The width follows the decoder's table: 9 bits after a
// Clear, one more once the next free code reaches 511, 1023 and 2047. Each code after the first
// one following a Clear defines an entry.
class CodeWriter {
 public:
  CodeWriter& Put(std::uint32_t code) {
    PutBits(code, width_);
    if (code == kClear) {
      next_ = 258;
      width_ = 9;
      first_ = true;
    } else if (code != kEoi) {
      if (!first_) {
        ++next_;
        if (next_ == 511) width_ = 10;
        if (next_ == 1023) width_ = 11;
        if (next_ == 2047) width_ = 12;
      }
      first_ = false;
    }
    return *this;
  }
  CodeWriter& Put(std::initializer_list<std::uint32_t> codes) {
    for (std::uint32_t c : codes) Put(c);
    return *this;
  }
  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> out = bytes_;
    if (bits_ > 0) out.push_back(static_cast<std::uint8_t>(acc_ << (8 - bits_)));
    return out;
  }

 private:
  void PutBits(std::uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      acc_ = (acc_ << 1) | ((value >> i) & 1u);
      if (++bits_ == 8) {
        bytes_.push_back(static_cast<std::uint8_t>(acc_));
        acc_ = 0;
        bits_ = 0;
      }
    }
  }
  std::vector<std::uint8_t> bytes_;
  std::uint32_t acc_ = 0;
  int bits_ = 0;
  std::uint32_t next_ = 258;
  int width_ = 9;
  bool first_ = true;
};

using Bytes = std::vector<std::uint8_t>;

// Decodes `rows` rows; a null row is returned as an empty vector and ends the list.
std::vector<Bytes> DecodeRows(const Bytes& data, std::int32_t row_bytes, std::size_t rows) {
  std::unique_ptr<TTiffLzwState> state;
  std::vector<Bytes> out;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = DecodeTiffLzwRow(data, row_bytes, state);
    if (row == nullptr) {
      out.emplace_back();
      break;
    }
    out.emplace_back(row, row + row_bytes);
  }
  DecodeTiffLzwRow({}, 0, state);
  EXPECT_EQ(state, nullptr);
  return out;
}

struct SequenceCase {
  std::string name;
  Bytes data;
  std::int32_t row_bytes;
  std::vector<Bytes> rows;
};

TEST(TiffLzw, DecodesHandMadeCodeSequences) {
  const std::vector<SequenceCase> cases = {
      {"258 defined by the pair before it", CodeWriter().Put({kClear, 65, 66, 258, kEoi}).Bytes(), 4,
       {{65, 66, 65, 66}}},
      {"code defined by itself (KwKwK)", CodeWriter().Put({kClear, 65, 258}).Bytes(), 3, {{65, 65, 65}}},
      {"Clear twice counts as one Clear", CodeWriter().Put({kClear, kClear, 65, 66, 258, kEoi}).Bytes(), 4,
       {{65, 66, 65, 66}}},
      {"stream without a leading Clear", CodeWriter().Put({65, 66, 258, kEoi}).Bytes(), 4, {{65, 66, 65, 65}}},
      {"Clear mid-stream forgets the table", CodeWriter().Put({kClear, 65, 66, kClear, 67, 258, kEoi}).Bytes(), 5,
       {{65, 66, 67, 67, 67}}},
      {"EOI leaves the rest of the row zero", CodeWriter().Put({kClear, 65, kEoi}).Bytes(), 4, {{65, 0, 0, 0}}},
      {"end of data counts as EOI", CodeWriter().Put({kClear, 65, 66}).Bytes(), 3, {{65, 66, 0}, {0, 0, 0}}},
      {"codes after an EOI feed the next row", CodeWriter().Put({kClear, 65, 66, kEoi, 67, 258, kEoi}).Bytes(), 3,
       {{65, 66, 0}, {67, 65, 66}, {0, 0, 0}}},
      {"surplus waits for the next rows", CodeWriter().Put({kClear, 65, 66, 258, kEoi}).Bytes(), 1,
       {{65}, {66}, {65}, {66}, {0}}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeRows(c.data, c.row_bytes, c.rows.size()), c.rows);
  }
}

// Literal codes 1, 2, 3, ... (never 256 or 257); after n of them following a Clear, the next
// free code is 257 + n and entry 258 + k holds literal k followed by literal k + 1.
std::uint32_t Literal(std::size_t i) { return static_cast<std::uint32_t>(1 + i % 250); }

CodeWriter ClearAndLiterals(std::size_t n) {
  CodeWriter w;
  w.Put(kClear);
  for (std::size_t i = 0; i < n; ++i) w.Put(Literal(i));
  return w;
}

Bytes LiteralBytes(std::size_t n) {
  Bytes b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(Literal(i)));
  return b;
}

// Entry `boundary` - 1 is defined just before the width grows: the code naming it is the first
// one read with the wider width. A Clear then goes back to 9 bits.
TEST(TiffLzw, CodeWidthGrowsAtEachBoundaryAndClearResetsIt) {
  for (std::uint32_t boundary : {511u, 1023u, 2047u}) {
    SCOPED_TRACE(boundary);
    const std::size_t n = boundary - 257;  // next free code = boundary
    CodeWriter w = ClearAndLiterals(n);
    w.Put({boundary - 1, kClear, 70, 258, kEoi});
    Bytes expected = LiteralBytes(n);
    const std::size_t k = boundary - 1 - 258;
    expected.push_back(static_cast<std::uint8_t>(Literal(k)));
    expected.push_back(static_cast<std::uint8_t>(Literal(k + 1)));
    for (int i = 0; i < 3; ++i) expected.push_back(70);
    EXPECT_EQ(DecodeRows(w.Bytes(), static_cast<std::int32_t>(expected.size()), 1),
              std::vector<Bytes>{expected});
  }
}

struct FailureCase {
  std::string name;
  Bytes data;
  std::int32_t row_bytes;
  std::vector<Bytes> good_rows;  // the rows before the failing call
};

TEST(TiffLzw, MalformedStreamsFailCleanly) {
  // A code beyond the next free one is taken as that next code; the code after it then has no
  // defined prefix and fails the stream.
  auto far_code = [](std::size_t n, std::uint32_t code) {
    CodeWriter w = ClearAndLiterals(n);
    w.Put({code, 66});
    Bytes row = LiteralBytes(n);
    row.push_back(row.back());
    row.push_back(row.back());
    return FailureCase{"code " + std::to_string(code) + " when the next free code is " + std::to_string(257 + n),
                       w.Bytes(), static_cast<std::int32_t>(row.size()), {row}};
  };
  std::vector<FailureCase> cases = {
      {"code 258 or above right after a Clear", CodeWriter().Put({kClear, 300}).Bytes(), 4, {}},
      {"Clear, EOI, then a code that would extend Clear",
       CodeWriter().Put({kClear, kEoi}).Put(65).Bytes(), 2, {{0, 0}}},
      {"EOI first, then a code that would extend EOI", CodeWriter().Put({kEoi, 65, 66}).Bytes(), 2, {{0, 0}}},
      far_code(43, 500),     // 9-bit codes cannot name 4000 while the next free code is 300
      far_code(1843, 4000),  // the next free code is 2100: 12-bit codes
  };
  // Defining entry 4095 is malformed: 3839 literal codes after a Clear do it, 3838 do not.
  cases.push_back({"entry 4095 defined", ClearAndLiterals(3839).Bytes(), 3839, {}});
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> expected = c.good_rows;
    expected.emplace_back();  // then a null row
    EXPECT_EQ(DecodeRows(c.data, c.row_bytes, expected.size() + 1), expected);
  }
  CodeWriter last_entry = ClearAndLiterals(3838);
  last_entry.Put(kEoi);
  EXPECT_EQ(DecodeRows(last_entry.Bytes(), 3838, 1), std::vector<Bytes>{LiteralBytes(3838)});
}

// Strings hundreds of bytes long handed out one byte per call: none of the surplus is lost.
TEST(TiffLzw, LongStringsSurviveOneByteRows) {
  CodeWriter w;
  w.Put({kClear, 65});
  for (std::uint32_t code = 258; code < 258 + 399; ++code) w.Put(code);  // strings of 2..400 bytes
  w.Put(kEoi);
  const std::size_t total = 1 + (2 + 400) * 399 / 2;
  const std::vector<Bytes> rows = DecodeRows(w.Bytes(), 1, total + 2);
  ASSERT_EQ(rows.size(), total + 2);
  for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(rows[i], Bytes{65}) << i;
  EXPECT_EQ(rows[total], Bytes{0});
  EXPECT_EQ(rows[total + 1], Bytes{0});
}

TEST(TiffLzw, ReleaseAndDefaultRoutine) {
  std::unique_ptr<TTiffLzwState> state;
  EXPECT_EQ(DecodeTiffLzwRow({}, 4, state), nullptr);  // nothing to release
  const Bytes data = CodeWriter().Put({kClear, 65, kEoi}).Bytes();
  EXPECT_EQ(DecodeTiffLzwRow(data, -1, state), nullptr);
  EXPECT_EQ(state, nullptr);

  InstallDefaultTiffLzwDecoder();
  ASSERT_TRUE(DefaultTiffLzwDecoder);
  const std::uint8_t* row = DefaultTiffLzwDecoder(data, 2, state);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Bytes(row, row + 2), (Bytes{65, 0}));
  EXPECT_NE(state, nullptr);
  EXPECT_EQ(DefaultTiffLzwDecoder({}, 2, state), nullptr);
  EXPECT_EQ(state, nullptr);
}

struct PredictorCase {
  std::string name;
  Bytes row;
  std::uint32_t width, bits, samples;
  bool little_endian;
  Bytes expected;
};

TEST(TiffPredictor, UndoesHorizontalDifferences) {
  const std::vector<PredictorCase> cases = {
      {"8-bit grey", {10, 5, 5}, 3, 8, 1, true, {10, 15, 20}},
      {"8-bit grey wraps modulo 256", {200, 100, 1}, 3, 8, 1, true, {200, 44, 45}},
      {"8-bit, 2 samples", {1, 2, 3, 4, 5, 6}, 3, 8, 2, true, {1, 2, 4, 6, 9, 12}},
      {"8-bit RGB", {10, 20, 30, 1, 2, 3, 255, 0, 1}, 3, 8, 3, true, {10, 20, 30, 11, 22, 33, 10, 22, 34}},
      {"8-bit RGBA", {1, 2, 3, 4, 1, 1, 1, 1}, 2, 8, 4, true, {1, 2, 3, 4, 2, 3, 4, 5}},
      {"16-bit grey, little-endian, carry into the high byte", {0xFF, 0x00, 0x01, 0x00, 0x00, 0x01}, 3, 16, 1,
       true, {0xFF, 0x00, 0x00, 0x01, 0x00, 0x02}},
      {"16-bit grey, big-endian, carry into the high byte", {0x00, 0xFF, 0x00, 0x01, 0x01, 0x00}, 3, 16, 1,
       false, {0x00, 0xFF, 0x01, 0x00, 0x02, 0x00}},
      {"16-bit wraps modulo 65536", {0xFF, 0xFF, 0x02, 0x00}, 2, 16, 1, true, {0xFF, 0xFF, 0x01, 0x00}},
      {"16-bit RGBA", {1, 0, 2, 0, 3, 0, 4, 0, 0xFF, 0, 1, 0, 1, 0, 0, 1}, 2, 16, 4, true,
       {1, 0, 2, 0, 3, 0, 4, 0, 0, 1, 3, 0, 4, 0, 4, 1}},
      {"only the given width is touched", {1, 1, 1, 1}, 2, 8, 1, true, {1, 2, 1, 1}},
      {"a width beyond the row stops at the row's end", {1, 1, 1}, 1000, 8, 1, true, {1, 2, 3}},
      {"4-bit samples stay as decoded", {0x12, 0x34}, 4, 4, 1, true, {0x12, 0x34}},
      {"5 samples stay as decoded", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 2, 8, 5, true, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"32-bit samples stay as decoded", {1, 0, 0, 0, 1, 0, 0, 0}, 2, 32, 1, true, {1, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const PredictorCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes row = c.row;
    UndoHorizontalPredictor(row, c.width, c.bits, c.samples, c.little_endian);
    EXPECT_EQ(row, c.expected);
  }
}

// Real encoder output: tiffcp compresses pictures whose pixels we know; every strip must decode
// to them, with the predictor undone where the file asks for it.
test::TiffPicture RandomPicture(std::uint32_t w, std::uint32_t h, std::uint16_t bits, std::uint16_t samples,
                                std::uint16_t photometric, std::uint32_t seed) {
  test::TiffPicture p{w, h, bits, samples, photometric, 0, {}};
  if (samples == 4) p.ExtraSamples = 2;
  std::mt19937 rng(seed);
  const std::size_t row_bytes = test::PictureRowBytes(p);
  p.Pixels.resize(row_bytes * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::size_t i = 0; i < row_bytes; ++i) {
      std::uint8_t v;
      if (y < h / 3) v = static_cast<std::uint8_t>(i / 7 + y);  // smooth: long strings
      else if (y < 2 * h / 3) v = 0x5A;                        // flat: very long strings
      else v = static_cast<std::uint8_t>(rng());                // noise: table fills, Clears
      p.Pixels[y * row_bytes + i] = v;
    }
  }
  return p;
}

struct OracleCase {
  std::string name;
  test::TiffPicture picture;
  std::string options;
};

TEST(TiffLzw, DecodesTiffcpStrips) {
  if (!test::HaveTiffcp()) GTEST_SKIP() << "tiffcp is not installed";
  const std::vector<OracleCase> cases = {
      {"grey, one strip", RandomPicture(300, 60, 8, 1, 1, 1), "-c lzw -r 1000"},
      {"grey, strips of 7 rows", RandomPicture(300, 60, 8, 1, 1, 2), "-c lzw -r 7"},
      {"grey with predictor", RandomPicture(97, 30, 8, 1, 1, 3), "-c lzw:2 -r 1000"},
      {"RGB with predictor", RandomPicture(61, 23, 8, 3, 2, 4), "-c lzw:2 -r 1000"},
      {"RGBA with predictor", RandomPicture(40, 12, 8, 4, 2, 5), "-c lzw:2 -r 5"},
      {"16-bit grey with predictor", RandomPicture(53, 17, 16, 1, 1, 6), "-c lzw:2 -r 1000"},
      {"16-bit grey with predictor, big-endian", RandomPicture(53, 17, 16, 1, 1, 7), "-c lzw:2 -B -r 1000"},
      {"16-bit RGB with predictor, big-endian", RandomPicture(29, 9, 16, 3, 2, 8), "-c lzw:2 -B -r 4"},
  };
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ParsedTiff file = test::RecompressWithTiffcp(c.picture, c.options);
    ASSERT_EQ(file.Tag(259, 1), 5u);
    const bool predictor = file.Tag(317, 1) == 2;
    ASSERT_EQ(predictor, c.options.find("lzw:2") != std::string::npos);
    const std::size_t row_bytes = test::PictureRowBytes(c.picture);
    const std::uint32_t rows_per_strip = file.Tag(278, c.picture.Height);
    std::uint32_t y = 0;
    for (const Bytes& strip : file.Strips) {
      std::unique_ptr<TTiffLzwState> state;
      for (std::uint32_t r = 0; r < rows_per_strip && y < c.picture.Height; ++r, ++y) {
        const std::uint8_t* decoded = DecodeTiffLzwRow(strip, static_cast<std::int32_t>(row_bytes), state);
        ASSERT_NE(decoded, nullptr) << "row " << y;
        Bytes row(decoded, decoded + row_bytes);
        if (predictor) {
          UndoHorizontalPredictor(row, c.picture.Width, c.picture.BitsPerSample, c.picture.SamplesPerPixel,
                                  file.LittleEndian);
        }
        Bytes expected(c.picture.Pixels.begin() + y * row_bytes, c.picture.Pixels.begin() + (y + 1) * row_bytes);
        if (c.picture.BitsPerSample == 16 && !file.LittleEndian) {
          for (std::size_t i = 0; i + 1 < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
        }
        ASSERT_EQ(row, expected) << "row " << y;
      }
      DecodeTiffLzwRow({}, 0, state);
    }
    EXPECT_EQ(y, c.picture.Height);
  }
}

// The same real strip handed out one byte at a time gives the same bytes in the same order.
TEST(TiffLzw, DecodesTiffcpStripOneByteAtATime) {
  if (!test::HaveTiffcp()) GTEST_SKIP() << "tiffcp is not installed";
  const test::TiffPicture picture = RandomPicture(200, 45, 8, 1, 1, 9);
  const test::ParsedTiff file = test::RecompressWithTiffcp(picture, "-c lzw -r 1000");
  ASSERT_EQ(file.Strips.size(), 1u);
  std::unique_ptr<TTiffLzwState> state;
  Bytes all;
  for (std::size_t i = 0; i < picture.Pixels.size(); ++i) {
    const std::uint8_t* b = DecodeTiffLzwRow(file.Strips[0], 1, state);
    ASSERT_NE(b, nullptr);
    all.push_back(*b);
  }
  EXPECT_EQ(all, picture.Pixels);
}

}  // namespace
}  // namespace qv
