/*
 * Checks the CCITT fax row decoders in three forms. Modified Huffman rows each start on a byte
 * boundary and return the bytes used. T.4 one-dimensional and T.4/T.6 two-dimensional rows take
 * and return a bit position, so calls chain along a strip. Test data is written as bit text packed
 * by FromBits, and expected rows as '.'/'#' text that Pixels turns into the decoders' output,
 * where a set bit is white. Two-dimensional rows read a TFaxReference of changing elements and
 * leave the decoded row in it for the next call, so it must be carried from row to row, not
 * rebuilt. Every row is tried in both fill orders, and the last test decodes strips that tiffcp
 * compresses from a generated picture.
 */
#include "io/tiff/ccitt_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "oracle_tiff.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Code bits written as text ("0111 10", spaces ignored), packed most significant bit first and
// padded with zero bits.
Bytes FromBits(std::string_view bits) {
  // n counts the bits written; a new zero byte starts every eight bits, so the tail is padded with
  // zeros. Example: "0111 10" gives the single byte 0x78.
  Bytes out;
  int n = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

// Counts only the digits, as FromBits packs them, so expected end positions can be taken from code
// texts that contain spaces.
std::size_t BitCount(std::string_view bits) {
  std::size_t n = 0;
  for (char c : bits) n += c == '0' || c == '1';
  return n;
}

// A decoded row written as pixels: '.' white, '#' black; the padding bits read as white.
Bytes Pixels(std::string_view pixels) {
  // Starting from 0xFF makes white and padding bits 1; each '#' clears its bit, so "...##..."
  // becomes 0xE7.
  Bytes out((pixels.size() + 7) / 8, 0xFF);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (pixels[i] == '#') out[i / 8] &= static_cast<std::uint8_t>(~(0x80 >> (i % 8)));
  }
  return out;
}

// A reference row from its pixels: its changing elements, then the two closing width entries.
TFaxReference ReferenceOf(std::string_view pixels) {
  // Changes lists the columns where the colour flips, starting from white: "..##...." gives {2,
  // 4}, and the two width entries make it {2, 4, 8, 8}. An empty text gives {0, 0}, which the
  // cases use as the all-white reference.
  TFaxReference ref;
  bool black = false;
  for (std::size_t x = 0; x < pixels.size(); ++x) {
    if ((pixels[x] == '#') != black) {
      ref.Changes.push_back(static_cast<std::int64_t>(x));
      black = !black;
    }
  }
  ref.Changes.insert(ref.Changes.end(), 2, static_cast<std::int64_t>(pixels.size()));
  return ref;
}

// Fill order 2 stores each byte's bits least significant first, so reversing every byte turns
// MSB-first test data into that order; 0x80 becomes 0x01.
Bytes ReverseBitsOfEachByte(Bytes data) {
  for (std::uint8_t& b : data) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r |= static_cast<std::uint8_t>(((b >> i) & 1) << (7 - i));
    b = r;
  }
  return data;
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// Code words used below.
constexpr std::string_view kEol = "000000000001";
// Terminating codes for white (W) and black (B) runs of the given length, make-up codes, and the
// two-dimensional mode codes. A make-up code needs a terminating code after it, hence kW0 after
// 1728.
constexpr std::string_view kW0 = "00110101", kW2 = "0111", kW3 = "1000", kW4 = "1011", kW35 = "00010100";
constexpr std::string_view kB2 = "11", kB3 = "10", kB5 = "0011", kB20 = "00001101000";
constexpr std::string_view kWhiteMakeUp1728 = "010011011", kMakeUp2560 = "000000011111";
constexpr std::string_view kV0 = "1", kVR1 = "011", kVL3 = "0000010", kPass = "0001", kHorizontal = "001";

TEST(CcittModifiedHuffman, WhiteRowOf1728UsesThreeBytes) {
  // 9 + 8 = 17 bits. A Modified Huffman row ends on a byte boundary, so the call reports 3 bytes
  // used, and all 216 output bytes are white.
  const Bytes data = FromBits(std::string(kWhiteMakeUp1728) + std::string(kW0));
  Bytes row(1728 / 8, 0);
  EXPECT_EQ(DecodeModifiedHuffmanRow(row, data, 1728, 1), 3u);
  EXPECT_EQ(row, Bytes(1728 / 8, 0xFF));
}

TEST(CcittModifiedHuffman, EachRowStartsOnAByteBoundary) {
  // Row 1: 3 white, 2 black, 3 white (10 bits, 2 bytes). Row 2: 0 white, 8 black.
  const Bytes data = FromBits("1000 11 1000 000000  00110101 000101");
  Bytes row(1, 0);
  // The six zero bits pad row 1 to 16 bits. The return is in bytes, so the second call starts at
  // byte 2 through subspan. Row 2 is 8 + 6 = 14 bits, again 2 bytes.
  const std::size_t used = DecodeModifiedHuffmanRow(row, data, 8, 1);
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(row, Pixels("...##..."));
  EXPECT_EQ(DecodeModifiedHuffmanRow(row, std::span(data).subspan(used), 8, 1), 2u);
  EXPECT_EQ(row, Pixels("########"));
}

struct Row1DCase {
  std::string name;
  std::string bits;
  std::uint32_t width;
  std::string pixels;     // expected row
  std::size_t end;        // expected bit position after the row
};

// The 1D decoder consumes a leading EOL along with any fill zeros before it, and it stops once the
// row is full, so a run past the width is cut. An EOL inside a row is consumed and ends the row in
// the colour of the run that was due: white after W3 B2, black after W3. When the data runs out,
// the rest of the row is white and the position is the end of the padded data, 8 bits here.
TEST(CcittFax1D, DecodesRows) {
  const std::string row = std::string(kW3) + std::string(kB2) + std::string(kW3);  // ...##...
  // The 2600-wide case: white 0 (8 bits), make-up 2560 (12), black 5 (4) and white 35 (8), 32 bits
  // in all.
  const std::vector<Row1DCase> cases = {
      {"plain row", row, 8, "...##...", BitCount(row)},
      {"leading EOL is consumed", std::string(kEol) + row, 8, "...##...", 12 + BitCount(row)},
      {"leading EOL with fill is consumed", "0000000" + std::string(kEol) + row, 8, "...##...",
       19 + BitCount(row)},
      {"black run of 2560 + 5 through the extended make-up code",
       std::string(kW0) + std::string(kMakeUp2560) + std::string(kB5) + std::string(kW35), 2600,
       Repeat('#', 2565) + Repeat('.', 35), 8 + 12 + 4 + 8},
      {"run past the width is cut", std::string(kW4) + std::string(kB20), 10, "....######", 4 + 11},
      {"EOL mid-row ends it white", std::string(kW3) + std::string(kB2) + std::string(kEol) + row, 16,
       "...##...........", 4 + 2 + 12},
      {"EOL mid-row after a white run ends it black", std::string(kW3) + std::string(kEol) + row, 12,
       "...#########", 4 + 12},
      {"end of data mid-row leaves the rest white", std::string(kW3) + std::string(kB2), 16,
       "...##...........", 8},
  };
  for (const Row1DCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = FromBits(c.bits);
    // Both fill orders must give the same row and the same bit position, since the position counts
    // bits in code order.
    for (std::uint32_t fill_order : {1u, 2u}) {
      const Bytes stored = fill_order == 1 ? data : ReverseBitsOfEachByte(data);
      Bytes out((c.width + 7) / 8, 0);
      EXPECT_EQ(DecodeFaxRow1D(out, stored, c.width, fill_order, 0), c.end) << "fill order " << fill_order;
      EXPECT_EQ(out, Pixels(c.pixels)) << "fill order " << fill_order;
    }
  }
}

struct Row2DCase {
  std::string name;
  std::string bits;
  bool byte_aligned_eol;
  std::string reference;  // the previous row; empty for all white
  std::string pixels;
  std::size_t end;
};

TEST(CcittFax2D, DecodesRows) {
  const std::string row1d = std::string(kW3) + std::string(kB2) + std::string(kW3);  // ...##...
  // Against "..###..." (changes at 2 and 5), VR1 puts a1 at 3, then V0 goes to 5 and V0 to the
  // width, giving "...##..." in 5 bits. In pass mode, after V0 turns the row black at 2, the pass
  // jumps to b2 = 8 without a change, so the row stays black to its end.
  const std::vector<Row2DCase> cases = {
      {"V0 on a white reference gives a white row", std::string(kV0), false, "", "....................", 1},
      {"vertical codes follow the reference", std::string(kVR1) + std::string(kV0) + std::string(kV0), false,
       "..###...", "...##...", 5},
      {"pass mode carries the colour past b2", std::string(kV0) + std::string(kPass), false, "..##....",
       "..######", 5},
      {"left of the row the reference reads as white",
       std::string(kVL3) + std::string(kV0) + std::string(kV0), false, "#.......", "#.......", 9},
      {"a vertical code moving left paints nothing",
       std::string(kV0) + std::string(kVL3) + std::string(kV0), false, "...#....", "........", 16},
      {"horizontal mode with a black run of 2560 + 5",
       std::string(kHorizontal) + std::string(kW0) + std::string(kMakeUp2560) + std::string(kB5) +
           std::string(kV0),
       false, "", Repeat('#', 2565) + Repeat('.', 35), 3 + 8 + 12 + 4 + 1},
      {"horizontal runs past the width are cut", std::string(kHorizontal) + std::string(kW4) + std::string(kB20),
       false, "", "....######", 3 + 4 + 11},
      {"uncompressed mode, leaving it with black next",
       "0000001111 1 01 000001 00000001 1 1", false, "", "#.#......###", 10 + 1 + 2 + 6 + 9 + 1},
      {"uncompressed mode, leaving it with white next",
       "0000001111 000001 0000001 0 1", false, "", "............", 10 + 6 + 8 + 1},
      {"EOL with tag 1 starts a one-dimensional row", std::string(kEol) + "1" + row1d, false, "########",
       "...##...", 13 + BitCount(row1d)},
      {"EOL with tag 0 goes on two-dimensionally", std::string(kEol) + "0" + std::string(kV0) + std::string(kV0) +
           std::string(kV0), false, "..#.....", "..#.....", 16},
      {"byte-aligned EOL after 30 fill bits", Repeat('0', 30) + std::string(kEol) + "1" + row1d, true, "",
       "...##...", 43 + BitCount(row1d)},
      {"byte-aligned EOL without fill", std::string(kEol) + "1" + row1d, true, "", "...##...",
       13 + BitCount(row1d)},
      {"EOL mid-row ends the row and stays for the next one",
       std::string(kHorizontal) + std::string(kW3) + std::string(kB2) + std::string(kEol) + "1" + row1d, false,
       "", "...##...........", 3 + 4 + 2},
      {"end of data mid-row leaves the rest white",
       std::string(kHorizontal) + std::string(kW3) + std::string(kB2), false, "", "...##...........", 16},
  };
  // When a vertical code asks for a1 left of a0 (V0 goes to 3, then VL3 from b1 = 4 asks for 1),
  // the expected row is all white and the position is the end of the 16 padded bits.
  for (const Row2DCase& c : cases) {
    SCOPED_TRACE(c.name);
    // In the uncompressed cases, 0000001111 enters the mode. Then 1 is a black pixel, 01 a white
    // then a black, and 000001 five whites. 0000001 or 00000001 leaves the mode after zero or one
    // white, and the bit after it gives the colour that follows.
    const Bytes data = FromBits(c.bits);
    const std::uint32_t width = static_cast<std::uint32_t>(c.pixels.size());
    for (std::uint32_t fill_order : {1u, 2u}) {
      const Bytes stored = fill_order == 1 ? data : ReverseBitsOfEachByte(data);
      // A fresh reference for each fill order, since the decode overwrites it with the row it
      // decodes.
      TFaxReference ref = ReferenceOf(c.reference);
      Bytes out((width + 7) / 8, 0);
      // Unlike the 1D decoder, the 2D decoder does not consume an EOL in the middle of a row: that
      // case ends at 3 + 4 + 2 = 9, so the next call reads the EOL and its tag.
      const std::uint64_t end = DecodeFaxRow2D(out, stored, c.byte_aligned_eol, fill_order, 0, ref, width);
      EXPECT_EQ(end, c.end) << "fill order " << fill_order;
      // The position must never pass the data's last bit, even when the codes run out.
      EXPECT_LE(end, stored.size() * 8);
      EXPECT_EQ(out, Pixels(c.pixels)) << "fill order " << fill_order;
      // The row becomes the next reference: a row of V0 codes copies it, unless it holds
      // zero-length runs (from damaged codes here), which V0 codes step over.
      if (std::adjacent_find(ref.Changes.begin(), ref.Changes.end() - 2) != ref.Changes.end() - 2) continue;
      Bytes copy((width + 7) / 8, 0);
      // width + 2 V0 codes: a row has at most width changing elements, plus one more to reach the
      // width, so there are codes to spare.
      DecodeFaxRow2D(copy, FromBits(Repeat('1', width + 2)), false, 1, 0, ref, width);
      EXPECT_EQ(copy, Pixels(c.pixels)) << "the row becomes the next reference";
    }
  }
}

// T.4 two-dimensional data: the first row one-dimensional (tag 1), later rows coded against the
// row before (tag 0); the position carries from row to row.
TEST(CcittFax2D, RowsChainThroughTheReference) {
  // Row 1: EOL, tag 1, then W2 B3 W3 gives "..###...". Row 2: EOL, tag 0, then VR1 V0 V0 against
  // row 1 gives "...##...". Row 3: three V0 codes copy row 2.
  const std::string bits = std::string(kEol) + "1" + std::string(kW2) + std::string(kB3) + std::string(kW3) +
                           std::string(kEol) + "0" + std::string(kVR1) + std::string(kV0) + std::string(kV0) +
                           std::string(kEol) + "0" + std::string(kV0) + std::string(kV0) + std::string(kV0);
  const Bytes data = FromBits(bits);
  TFaxReference ref;
  Bytes row(1, 0);
  std::uint64_t pos = 0;
  const std::vector<std::string> expected = {"..###...", "...##...", "...##..."};
  // Each call starts where the last one ended and reads the reference the last one left; the same
  // row buffer is reused.
  for (const std::string& pixels : expected) {
    pos = DecodeFaxRow2D(row, data, false, 1, pos, ref, 8);
    EXPECT_EQ(row, Pixels(pixels));
  }
  // The last call ends exactly at the last code bit, with no padding counted.
  EXPECT_EQ(pos, BitCount(bits));
}

// A horizontal code whose two runs are both 0 changes no pixel, but it puts two changing elements
// at the row's start; the next row's b1 and b2 are found among them, not in the pixels.
TEST(CcittFax2D, ZeroLengthRunsStayOnTheReference) {
  // Black terminating code for a run of length 0.
  constexpr std::string_view kB0 = "0000110111";
  // Row 1: horizontal mode with white 0 and black 0, then V0 to the width. The row is all white,
  // but its reference starts with two elements at 0.
  const std::string first = std::string(kHorizontal) + std::string(kW0) + std::string(kB0) + std::string(kV0);
  struct Case {
    std::string name, second, pixels;
  } cases[] = {
      // b1 is the element at 0: the row turns black there, and the next b1 is the width
      {"V0 after them", std::string(kV0) + std::string(kV0), Repeat('#', 16)},
      // b1 and b2 are both 0: the pass leaves a0 at 0, and the horizontal runs start there
      {"a pass after them", std::string(kPass) + std::string(kHorizontal) + std::string(kW2) + std::string(kB3) +
                                std::string(kV0),
       "..###..........."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = FromBits(first + c.second);
    TFaxReference ref;
    Bytes row(2, 0);
    std::uint64_t pos = DecodeFaxRow2D(row, data, false, 1, 0, ref, 16);
    EXPECT_EQ(row, Pixels(Repeat('.', 16)));
    // first contains no spaces, so its length in characters is its bit count.
    EXPECT_EQ(pos, first.size());
    pos = DecodeFaxRow2D(row, data, false, 1, pos, ref, 16);
    EXPECT_EQ(row, Pixels(c.pixels));
    EXPECT_EQ(pos, first.size() + c.second.size());
  }
}

// A zero-width row has no bytes: the decoders must neither write nor read any.
TEST(CcittFax, ZeroWidthRowsTouchNothing) {
  // Valid codes of each mode plus an EOL, so a decoder that read anything would find something to
  // act on.
  const Bytes data = FromBits("1 011 0000010 001 1000 11 " + std::string(kEol) + "1");
  std::span<std::uint8_t> none;
  // At width 0 the 1D and Modified Huffman decoders read nothing and return 0.
  EXPECT_EQ(DecodeFaxRow1D(none, data, 0, 1, 0), 0u);
  EXPECT_EQ(DecodeModifiedHuffmanRow(none, data, 0, 1), 0u);
  std::uint64_t pos = 0;
  TFaxReference ref;
  // The 2D decoder is called four times in a row; the position may advance but must stay within
  // the data's bits.
  for (int r = 0; r < 4; ++r) {
    const std::uint64_t next = DecodeFaxRow2D(none, data, false, 1, pos, ref, 0);
    EXPECT_LE(next, data.size() * 8);
    pos = next;
  }
}

// Rows of one bilevel picture with every kind of run: short and long runs of both colours,
// the make-up codes up to 2560 and beyond, single pixels, rows repeated and shifted (vertical
// modes), and rows the reference does not resemble (pass and horizontal modes).
test::TiffPicture BilevelPicture() {
  // 2700 columns, more than 2560, so long runs need the largest make-up code and more; 64 rows,
  // eight of each kind.
  test::TiffPicture p{2700, 64, 1, 1, 0 /* WhiteIsZero: bit 1 is black */, 0, {}};
  const std::size_t row_bytes = (p.Width + 7) / 8;
  // A fixed seed makes the picture, and so every strip tiffcp makes from it, the same on each run.
  std::mt19937 rng(5);
  std::vector<bool> prev(p.Width, false);
  for (std::uint32_t y = 0; y < p.Height; ++y) {
    std::vector<bool> line(p.Width, false);
    // Row kinds by y % 8: 0 has runs under 64 (terminating codes only), 1 runs up to 300, and 2
    // lengths at make-up code boundaries. 3 copies the row above, and 5 shifts that row by −3 to
    // 3, the vertical modes' range. 7 is all black at row 7 and alternating single pixels at row
    // 15. Kinds 4 and 6, and the other kind-7 rows, take runs of any length up to 2700.
    const int kind = static_cast<int>(y % 8);
    if (kind == 3) {
      line = prev;  // identical to the row above
    } else if (kind == 5) {
      // rng() % 7 − 3 spans −3 to 3; pixels shifted in from outside the row are white.
      const int shift = static_cast<int>(rng() % 7) - 3;
      for (std::uint32_t x = 0; x < p.Width; ++x) {
        const std::int64_t from = static_cast<std::int64_t>(x) - shift;
        line[x] = from >= 0 && from < p.Width && prev[static_cast<std::size_t>(from)];
      }
    } else if (kind == 7 && y == 7) {
      line.assign(p.Width, true);
    } else if (kind == 7 && y == 15) {
      for (std::uint32_t x = 0; x < p.Width; ++x) line[x] = x % 2 == 1;
    } else {
      static const std::uint32_t kLongRuns[] = {64, 1728, 1791, 1792, 2496, 2560, 2561, 2565, 2600};
      std::uint32_t x = 0;
      // Runs alternate in colour from a random first one, and the last run is cut at the width.
      bool black = rng() % 2 == 0;
      while (x < p.Width) {
        std::uint32_t run;
        switch (kind) {
          case 0: run = 1 + rng() % 63; break;
          case 1: run = 1 + rng() % 300; break;
          case 2: run = kLongRuns[rng() % 9]; break;
          default: run = 1 + rng() % 2700; break;
        }
        for (std::uint32_t i = 0; i < run && x < p.Width; ++i, ++x) line[x] = black;
        black = !black;
      }
    }
    // Packed MSB first with 1 as black, as WhiteIsZero stores it; a 2700-pixel row takes 338
    // bytes, and its last 4 bits are zero.
    for (std::uint32_t x = 0; x < p.Width; ++x) {
      if (x % 8 == 0) p.Pixels.push_back(0);
      if (line[x]) p.Pixels.back() |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    prev = line;
    // Each row must add exactly row_bytes, so row y starts at y × row_bytes.
    EXPECT_EQ(p.Pixels.size(), row_bytes * (y + 1));
  }
  return p;
}

struct FaxOracleCase {
  std::string options;
  std::uint32_t compression;
  std::uint32_t fill_order;
};

TEST(CcittFax, DecodesTiffcpStrips) {
  if (!test::HaveTiffcp()) GTEST_SKIP() << "tiffcp is not installed";
  const test::TiffPicture picture = BilevelPicture();
  const std::size_t row_bytes = (picture.Width + 7) / 8;
  // tiffcp options: g3 is T.4 one-dimensional, :2d makes it two-dimensional, :fill gives
  // byte-aligned EOLs, and g4 is T.6. -f lsb2msb stores fill order 2, and -r sets rows per strip;
  // 13 and 10 make strips that end partway through the picture.
  const std::vector<FaxOracleCase> cases = {
      {"-c g3 -r 1000", 3, 1},         {"-c g3:fill -r 1000", 3, 1},    {"-c g3 -f lsb2msb -r 13", 3, 2},
      {"-c g3:2d -r 1000", 3, 1},      {"-c g3:2d:fill -r 1000", 3, 1}, {"-c g3:2d -f lsb2msb -r 13", 3, 2},
      {"-c g4 -r 1000", 4, 1},         {"-c g4 -r 10", 4, 1},           {"-c g4 -f lsb2msb -r 1000", 4, 2},
  };
  for (const FaxOracleCase& c : cases) {
    SCOPED_TRACE(c.options);
    const test::ParsedTiff file = test::RecompressWithTiffcp(picture, c.options);
    // Tags 259, 262 and 266 are Compression, Photometric and FillOrder; compression 3 is T.4 and 4
    // is T.6.
    ASSERT_EQ(file.Tag(259, 1), c.compression);
    ASSERT_EQ(file.Tag(262, 1), 0u);
    ASSERT_EQ(file.Tag(266, 1), c.fill_order);
    // T4Options: bit 0 marks two-dimensional coding and bit 2 marks fill bits before each EOL; T.6
    // is always two-dimensional.
    const std::uint32_t t4 = file.Tag(292, 0);
    const bool two_d = c.compression == 4 || (t4 & 1) != 0;
    // The flag the file carries must agree with the options asked for.
    ASSERT_EQ(two_d, c.compression == 4 || c.options.find(":2d") != std::string::npos);
    const bool byte_aligned = (t4 & 4) != 0;
    const std::uint32_t rows_per_strip = file.Tag(278, picture.Height);
    std::uint32_t y = 0;
    // Each strip starts again at bit 0 with an empty reference, since a strip is decoded without
    // the rows of the strip before.
    for (const Bytes& strip : file.Strips) {
      TFaxReference ref;
      Bytes row(row_bytes, 0);
      std::uint64_t pos = 0;
      // y runs across strips, and the y < Height check stops the last, shorter strip: 64 rows in
      // strips of 13 leave 12 rows for the fifth.
      for (std::uint32_t r = 0; r < rows_per_strip && y < picture.Height; ++r, ++y) {
        pos = two_d ? DecodeFaxRow2D(row, strip, byte_aligned, c.fill_order, pos, ref, picture.Width)
                    : DecodeFaxRow1D(row, strip, picture.Width, c.fill_order, pos);
        ASSERT_LE(pos, strip.size() * 8);
        Bytes expected(picture.Pixels.begin() + y * row_bytes, picture.Pixels.begin() + (y + 1) * row_bytes);
        for (std::uint8_t& b : expected) b = static_cast<std::uint8_t>(~b);  // file 1 = black; ours 1 = white
        ASSERT_EQ(row, expected) << "row " << y;
      }
    }
    // Every row of the picture was decoded and matched.
    EXPECT_EQ(y, picture.Height);
  }
}

}  // namespace
}  // namespace qv
