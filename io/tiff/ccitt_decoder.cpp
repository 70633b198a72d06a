#include "io/tiff/ccitt_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "io/tiff/ccitt_codes.h"

namespace qv {

namespace {

// Positions are signed 64-bit: the coding starts left of the first pixel (-1), and run sums of
// hostile data must not wrap.
using Pos = std::int64_t;

constexpr std::array<std::uint8_t, 256> MakeBitReversal() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
    table[i] = static_cast<std::uint8_t>(r);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kBitReversal = MakeBitReversal();

// Reads the coded bits in order, whatever the fill order, with nothing past the data.
class BitReader {
 public:
  BitReader(std::span<const std::uint8_t> data, std::uint32_t fill_order, std::uint64_t bit_pos)
      : data_(data), msb_first_(fill_order == 1), limit_(std::uint64_t{data.size()} * 8), pos_(bit_pos) {}

  std::uint64_t pos() const { return pos_; }
  std::uint64_t limit() const { return limit_; }
  bool AtEnd() const { return pos_ >= limit_; }
  std::uint64_t Remaining() const { return pos_ < limit_ ? limit_ - pos_ : 0; }
  void Skip(std::uint64_t bits) { pos_ += bits; }
  void Seek(std::uint64_t bit_pos) { pos_ = bit_pos; }

  // The next bits of the stream at the top of a 64-bit word (at least 57 of them real when there
  // is that much data); bits past the data read as 0.
  std::uint64_t Window() const {
    if (pos_ >= limit_) return 0;
    const std::size_t first = static_cast<std::size_t>(pos_ >> 3);
    std::uint64_t window = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      std::uint8_t byte = 0;
      if (first + i < data_.size()) {
        byte = data_[first + i];
        if (!msb_first_) byte = kBitReversal[byte];
      }
      window = (window << 8) | byte;
    }
    return window << (pos_ & 7);
  }

  // Reads one bit; false at the end of the data (callers check AtEnd first where it matters).
  bool ReadBit() {
    const bool bit = (Window() >> 63) != 0;
    ++pos_;
    return bit;
  }

 private:
  std::span<const std::uint8_t> data_;
  bool msb_first_;
  std::uint64_t limit_;
  std::uint64_t pos_;
};

std::size_t RowBytes(Pos width) { return static_cast<std::size_t>((width + 7) / 8); }

void SetWhite(std::span<std::uint8_t> row, Pos width) {
  if (width > 0) std::memset(row.data(), 0xFF, RowBytes(width));
}

// Clears the pixels [from, to) of the row, cut to [0, width).
void PaintBlack(std::span<std::uint8_t> row, Pos from, Pos to, Pos width) {
  from = std::max<Pos>(from, 0);
  to = std::min(to, width);
  if (from >= to) return;
  std::uint8_t* p = row.data();
  std::size_t first = static_cast<std::size_t>(from >> 3);
  const std::size_t last = static_cast<std::size_t>((to - 1) >> 3);
  const std::uint8_t head = static_cast<std::uint8_t>(0xFF >> (from & 7));          // bits from..7
  const std::uint8_t tail = static_cast<std::uint8_t>(0xFF << (7 - ((to - 1) & 7)));  // bits 0..to-1
  if (first == last) {
    p[first] &= static_cast<std::uint8_t>(~(head & tail));
    return;
  }
  p[first] &= static_cast<std::uint8_t>(~head);
  ++first;
  if (last > first) std::memset(p + first, 0, last - first);
  p[last] &= static_cast<std::uint8_t>(~tail);
}

// The changing elements of a row being decoded. Positions are clamped to [previous, width], so
// that the list stays ordered whatever damaged data asks for.
class ChangeList {
 public:
  ChangeList(std::vector<Pos>& out, Pos width) : out_(out), width_(width) { out_.clear(); }
  void Add(Pos p) {
    const Pos last = out_.empty() ? 0 : out_.back();
    out_.push_back(std::clamp(p, last, width_));
  }
  // The colour is black at the row's end although the pixels from `a` on are white (the data ran
  // out): the list closes the black run where the pixels do.
  void CloseAt(bool black, Pos a) {
    if (black && a < width_) Add(a);
  }
  // Replaces the list with the changes the pixels show (after uncompressed mode, which does not
  // report them one by one).
  void FromPixels(std::span<const std::uint8_t> row) {
    out_.clear();
    bool black = false;
    for (Pos x = 0; x < width_; ++x) {
      const bool b = ((row[static_cast<std::size_t>(x >> 3)] >> (7 - (x & 7))) & 1) == 0;
      if (b != black) {
        out_.push_back(x);
        black = b;
      }
    }
  }
  void Finish() {
    out_.push_back(width_);
    out_.push_back(width_);
  }

 private:
  std::vector<Pos>& out_;
  Pos width_;
};

// Finds b1 and b2 on the reference row's changing elements: b1 is the first element right of a0
// that changes to the colour opposite the one being coded (even elements start black runs, odd
// ones white runs), b2 the element after it. The search goes on from the last one's index, and
// steps back first when a0 moved left (vertical codes may do that).
class ReferenceCursor {
 public:
  ReferenceCursor(const std::vector<Pos>& changes, Pos width) : r_(changes), width_(width) {}

  // a0 must be below the width, so that the trailing width entries stop the search.
  void Find(Pos a0, bool black, Pos& b1, Pos& b2) {
    while (k_ > 0 && r_[k_ - 1] > a0) --k_;
    while (r_[k_] <= a0) ++k_;
    std::size_t i = k_;
    if ((i & 1) != (black ? 1u : 0u)) ++i;
    b1 = i < r_.size() ? r_[i] : width_;
    b2 = i + 1 < r_.size() ? r_[i + 1] : width_;
  }

 private:
  const std::vector<Pos>& r_;
  Pos width_;
  std::size_t k_ = 0;
};

// The row width the spans can carry.
Pos UsableWidth(std::uint32_t width, std::size_t row_bytes) {
  return std::min<Pos>(width, static_cast<Pos>(row_bytes) * 8);
}

std::uint64_t DecodeRow1D(std::span<std::uint8_t> row, BitReader& bits, Pos width, ChangeList* changes) {
  SetWhite(row, width);
  bool black = false;
  Pos a = 0;
  std::uint64_t row_start = bits.pos();
  bool make_up_pending = false;
  while ((a < width || make_up_pending) && !bits.AtEnd()) {
    const unsigned available = static_cast<unsigned>(std::min<std::uint64_t>(32, bits.Remaining()));
    const int entry = FaxTree(black).Find(bits.Window(), available);
    if (entry < 0) {
      // Garbage: step over it a bit at a time. Garbage before the row's first code still lets an
      // EOL after it count as the row's leading EOL.
      bits.Skip(1);
      ++row_start;
      continue;
    }
    const TFaxCode& code = FaxCodes(black)[entry];
    bits.Skip(code.Length);
    if (code.Run == kFaxRunEol) {
      if (bits.pos() - code.Length == row_start) continue;  // the EOL that introduces the row
      if (black) {
        PaintBlack(row, a, width, width);
        a = width;  // black to the end: no change left to close
      }
      break;
    }
    if (code.Run == kFaxRunIgnored) {
      make_up_pending = true;
      continue;
    }
    if (black) PaintBlack(row, a, a + code.Run, width);
    a += code.Run;
    if (entry >= kFaxFirstMakeUp) {
      make_up_pending = true;
    } else {
      make_up_pending = false;
      black = !black;
      if (changes) changes->Add(a);
    }
  }
  if (changes) changes->CloseAt(black, a);
  return bits.pos();
}

// Mode codes of two-dimensional coding, tried in this order; the first match wins.
struct ModeCode {
  std::uint8_t Length;
  std::uint32_t Bits;
};
enum Mode : int {
  kModeZeros = 0,  // twelve zero bits: fill before an EOL
  kModePass = 1,
  kModeHorizontal = 2,
  kModeVerticalL3 = 3,
  kModeVertical0 = 6,
  kModeVerticalR3 = 9,
  kModeUncompressed2D = 10,
  kModeUncompressed1D = 11,
  kModeEol = 12,
};
constexpr ModeCode kModeCodes[13] = {
    {12, 0b000000000000}, {4, 0b0001},    {3, 0b001},         {7, 0b0000010},    {6, 0b000010},
    {3, 0b010},           {1, 0b1},       {3, 0b011},         {6, 0b000011},     {7, 0b0000011},
    {10, 0b0000001111},   {12, 0b000000001111}, {12, 0b000000000001},
};

int FindMode(std::uint64_t window) {
  for (int i = 0; i < 13; ++i) {
    if ((window >> (64 - kModeCodes[i].Length)) == kModeCodes[i].Bits) return i;
  }
  return kModeZeros;
}

// One run of a colour in horizontal mode: make-up codes (and stray EOL or ignored codes, with
// their negative values) add up until a terminating code. False when the codes run out or make
// no sense; the caller then drops the mode.
bool ReadHorizontalRun(BitReader& bits, bool black, Pos& run) {
  run = 0;
  while (true) {
    if (bits.AtEnd()) return false;
    const unsigned available = static_cast<unsigned>(std::min<std::uint64_t>(32, bits.Remaining()));
    const int entry = FaxTree(black).Find(bits.Window(), available);
    if (entry < 0) return false;
    const TFaxCode& code = FaxCodes(black)[entry];
    bits.Skip(code.Length);
    run += code.Run;
    if (entry < kFaxFirstMakeUp) return true;
  }
}

// Uncompressed mode: pixels given one by one until an exit code. Updates a0 and, on an exit code,
// the colour of the next run.
void DecodeUncompressed(std::span<std::uint8_t> row, BitReader& bits, Pos width, Pos& a0, bool& black) {
  a0 = std::max<Pos>(a0, 0);
  while (a0 < width && !bits.AtEnd()) {
    const std::uint64_t remaining = bits.Remaining();
    const std::uint64_t window = bits.Window();
    const int zeros = std::countl_zero(window);
    if (zeros >= 11 || static_cast<std::uint64_t>(zeros) >= remaining) return;  // no 1 bit: mode ends
    if (zeros <= 4) {  // 0 to 4 white pixels, then one black
      bits.Skip(static_cast<std::uint64_t>(zeros) + 1);
      a0 += zeros;
      PaintBlack(row, a0, a0 + 1, width);
      a0 += 1;
    } else if (zeros == 5) {  // five white pixels
      bits.Skip(6);
      a0 += 5;
    } else {  // 0 to 4 white pixels and the exit; the bit after the 1 gives the next colour
      if (static_cast<std::uint64_t>(zeros) + 2 > remaining) {
        bits.Seek(bits.limit());
        return;
      }
      black = ((window << (zeros + 1)) >> 63) != 0;
      bits.Skip(static_cast<std::uint64_t>(zeros) + 2);
      a0 += zeros - 6;
      return;
    }
  }
}

std::uint64_t DecodeRow2D(std::span<std::uint8_t> row, BitReader& bits, bool byte_aligned_eol,
                          const std::vector<Pos>& ref, ChangeList& changes, Pos width) {
  SetWhite(row, width);
  ReferenceCursor cursor(ref, width);
  Pos a0 = -1;
  bool black = false;
  bool uncompressed = false;  // the change list is then rebuilt from the pixels
  const std::uint64_t start = bits.pos();
  while (a0 < width && !bits.AtEnd()) {
    const std::uint64_t code_start = bits.pos();
    int mode = FindMode(bits.Window());
    bits.Skip(kModeCodes[mode].Length);
    if (byte_aligned_eol && mode == kModeZeros) {
      // Fill of any length: zeros up to the EOL's final 1.
      bool found = false;
      while (!bits.AtEnd()) {
        const std::uint64_t span = std::min<std::uint64_t>(bits.Remaining(), 57);
        const auto zeros = static_cast<std::uint64_t>(std::countl_zero(bits.Window()));
        if (zeros < span) {
          bits.Skip(zeros + 1);
          found = true;
          break;
        }
        bits.Skip(span);
      }
      if (!found) break;
      mode = kModeEol;
    }
    switch (mode) {
      case kModeZeros:
        break;
      case kModePass: {
        Pos b1 = 0;
        Pos b2 = 0;
        cursor.Find(a0, black, b1, b2);
        a0 = std::max<Pos>(a0, 0);
        if (black) PaintBlack(row, a0, b2, width);
        a0 = b2;
        break;
      }
      case kModeHorizontal: {
        Pos run1 = 0;
        Pos run2 = 0;
        if (!ReadHorizontalRun(bits, black, run1) || !ReadHorizontalRun(bits, !black, run2)) break;
        if (run1 < 0 || run2 < 0) break;
        a0 = std::max<Pos>(a0, 0);
        run1 = std::min(run1, width - a0);
        if (black) PaintBlack(row, a0, a0 + run1, width);
        a0 += run1;
        changes.Add(a0);
        run2 = std::min(run2, width - a0);
        if (!black) PaintBlack(row, a0, a0 + run2, width);
        a0 += run2;
        changes.Add(a0);
        break;
      }
      case kModeUncompressed2D:
      case kModeUncompressed1D:
        DecodeUncompressed(row, bits, width, a0, black);
        uncompressed = true;
        break;
      case kModeEol:
        if (code_start == start) {
          // The EOL that introduces the row; its tag bit says how the row is coded.
          if (bits.AtEnd()) break;
          if (bits.ReadBit()) return DecodeRow1D(row, bits, width, &changes);
          break;
        }
        if (black) PaintBlack(row, a0, width, width);
        if (uncompressed) changes.FromPixels(row);
        bits.Seek(code_start);  // the next row starts with this EOL
        return bits.pos();
      default: {  // vertical modes
        Pos b1 = 0;
        Pos b2 = 0;
        cursor.Find(a0, black, b1, b2);
        const Pos a1 = b1 + (mode - kModeVertical0);
        a0 = std::max<Pos>(a0, 0);
        if (black && a1 > a0) PaintBlack(row, a0, a1, width);
        black = !black;
        a0 = a1;
        changes.Add(a1);
        break;
      }
    }
  }
  if (uncompressed)
    changes.FromPixels(row);
  else
    changes.CloseAt(black, a0);
  return std::min(bits.pos(), bits.limit());
}

}  // namespace

std::uint64_t DecodeFaxRow1D(std::span<std::uint8_t> Row, std::span<const std::uint8_t> Data,
                             std::uint32_t Width, std::uint32_t FillOrder, std::uint64_t BitPos) {
  const Pos width = UsableWidth(Width, Row.size());
  BitReader bits(Data, FillOrder, BitPos);
  return std::min(DecodeRow1D(Row, bits, width, nullptr), bits.limit());
}

std::size_t DecodeModifiedHuffmanRow(std::span<std::uint8_t> Row, std::span<const std::uint8_t> Data,
                                     std::uint32_t Width, std::uint32_t FillOrder) {
  const std::uint64_t end = DecodeFaxRow1D(Row, Data, Width, FillOrder, 0);
  return static_cast<std::size_t>((end + 7) / 8);
}

std::uint64_t DecodeFaxRow2D(std::span<std::uint8_t> Row, std::span<const std::uint8_t> Data,
                             bool ByteAlignedEOL, std::uint32_t FillOrder, std::uint64_t BitPos,
                             TFaxReference& Ref, std::uint32_t Width) {
  const Pos width = UsableWidth(Width, Row.size());
  // A reference from another width (or none yet) is all white.
  if (Ref.Changes.size() < 2 || Ref.Changes.back() != width) Ref.Changes.assign(2, width);
  BitReader bits(Data, FillOrder, BitPos);
  ChangeList changes(Ref.Next, width);
  const std::uint64_t end = DecodeRow2D(Row, bits, ByteAlignedEOL, Ref.Changes, changes, width);
  changes.Finish();
  std::swap(Ref.Changes, Ref.Next);
  return end;
}

}  // namespace qv
