#include "io/tiff/lzw_decoder.h"

#include <cstring>

namespace qv {

namespace {

// The longest string a table can hold: entry 258 has 2 bytes and every later entry at most one
// more than the longest before it. Output keeps this much room behind a row so that the code that
// completes a row always fits whole.
constexpr std::size_t kLongestString = 2 + (TTiffLzwState::kTableSize - 2 - TTiffLzwState::kFirstFreeCode);

}  // namespace

void InstallDefaultTiffLzwDecoder() { DefaultTiffLzwDecoder = &DecodeTiffLzwRow; }

TTiffLzwState::TTiffLzwState(std::span<const std::uint8_t> data, std::uint32_t row_bytes)
    : Data(data), RowBytes(row_bytes) {
  for (std::uint32_t i = 0; i < 256; ++i) {
    Table[i] = TEntry{0, 1, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)};
  }
  Output.resize(std::size_t{row_bytes} + kLongestString + 1);
  ClearTable();
}

void TTiffLzwState::ClearTable() {
  NextCode = kFirstFreeCode;
  CodeWidth = 9;
}

// Codes are packed most significant bit first. Past the end of the chunk there is nothing to read:
// a code that would reach beyond it is taken as End of Information, and BitPos stays put so that
// every later read says the same.
// The three steps of a code are inlined into the row loop: they run once per code.
inline __attribute__((always_inline)) std::uint32_t TTiffLzwState::ReadCode() {
  const std::uint64_t total_bits = std::uint64_t{Data.size()} * 8;
  if (BitPos + CodeWidth > total_bits) return kEndOfInformation;
  const std::size_t byte = static_cast<std::size_t>(BitPos >> 3);
  std::uint32_t window = 0;
  if (byte + 4 <= Data.size()) {
    const std::uint8_t* b = Data.data() + byte;  // the usual case: four bytes at hand
    window = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  } else {
    for (std::size_t i = 0; i < 4; ++i) {
      window <<= 8;
      if (byte + i < Data.size()) window |= Data[byte + i];
    }
  }
  window <<= static_cast<unsigned>(BitPos & 7);
  BitPos += CodeWidth;
  return window >> (32 - CodeWidth);
}

std::uint8_t TTiffLzwState::FirstByte(std::uint32_t code) const { return Table[code].First; }

inline __attribute__((always_inline)) void TTiffLzwState::Emit(std::uint32_t code) {
  if (Failed) return;
  if (code >= NextCode) {
    Failed = true;
    return;
  }
  const TEntry* entry = &Table[code];
  const std::uint32_t length = entry->Length;
  std::uint8_t* out = Output.data() + Pending;
  if (length == 1) {  // a single byte, the most frequent string
    *out = entry->Last;
    ++Pending;
    return;
  }
  // Walk the prefixes back to front; each step yields one byte of the string.
  for (std::uint32_t i = length; i-- > 0;) {
    out[i] = entry->Last;
    entry = &Table[entry->Prefix];
  }
  Pending += length;
}

// Defines NextCode as the string of OldCode followed by the first byte of extension_code.
inline __attribute__((always_inline)) void TTiffLzwState::AddEntry(std::uint32_t extension_code) {
  if (Failed) return;
  // Clear and End of Information stand for no string, so they cannot be a prefix; nor can a code
  // that the table does not hold yet.
  const bool bad_prefix = OldCode == static_cast<std::int32_t>(kClear) ||
                          OldCode == static_cast<std::int32_t>(kEndOfInformation) ||
                          (OldCode > 255 && static_cast<std::uint32_t>(OldCode) >= NextCode);
  const bool bad_extension = extension_code > 255 && extension_code >= NextCode;
  if (OldCode < 0 || bad_prefix || bad_extension) {
    Failed = true;
    return;
  }
  const TEntry& prefix = Table[static_cast<std::uint32_t>(OldCode)];
  TEntry& entry = Table[NextCode];
  entry.Prefix = static_cast<std::uint16_t>(OldCode);
  entry.Length = static_cast<std::uint16_t>(prefix.Length + 1);
  entry.First = prefix.First;
  entry.Last = FirstByte(extension_code);
  ++NextCode;
  // The width grows one code early: the encoder switches as soon as it has handed out the last
  // code of the narrower width, before the decoder has seen it.
  if (NextCode == 511) CodeWidth = 10;
  else if (NextCode == 1023) CodeWidth = 11;
  else if (NextCode == 2047) CodeWidth = 12;
  else if (NextCode > kTableSize - 1) Failed = true;  // code 4095 was defined
}

const std::uint8_t* TTiffLzwState::NextRow() {
  if (Failed) return nullptr;
  // Hand the previous row out of the buffer; bytes decoded beyond it stay for this call.
  if (Pending > RowBytes) {
    OutputStart += RowBytes;
    Pending -= RowBytes;
  } else {
    Pending = 0;
    OutputStart = 0;
  }
  if (Pending < RowBytes) {
    if (OutputStart != 0) {
      std::memmove(Output.data(), Output.data() + OutputStart, Pending);
      OutputStart = 0;
    }
    while (Pending < RowBytes) {
      const std::uint32_t c = ReadCode();
      if (OldCode == -1) OldCode = static_cast<std::int32_t>(c);
      if (c == kClear) {
        ClearTable();
        std::uint32_t d = ReadCode();
        while (d == kClear) d = ReadCode();  // repeated Clears reset nothing more
        if (d == kEndOfInformation) break;
        Emit(d);
        OldCode = static_cast<std::int32_t>(d);
      } else if (c == kEndOfInformation) {
        break;
      } else if (c < NextCode) {
        Emit(c);
        AddEntry(c);
        OldCode = static_cast<std::int32_t>(c);
      } else {
        // The code being defined by this very code: its string is OldCode's string plus
        // OldCode's first byte. A code further ahead is taken the same way; the next entry then
        // fails, since its prefix is not in the table.
        AddEntry(static_cast<std::uint32_t>(OldCode < 0 ? 0 : OldCode));
        Emit(NextCode - 1);
        OldCode = static_cast<std::int32_t>(c);
      }
      if (Failed) return nullptr;
    }
  }
  // A stream that ended early leaves the rest of the row zero.
  if (Pending < RowBytes) {
    std::memset(Output.data() + OutputStart + Pending, 0, RowBytes - Pending);
  }
  return Output.data() + OutputStart;
}

const std::uint8_t* DecodeTiffLzwRow(std::span<const std::uint8_t> Data, std::int32_t RowBytes,
                                     std::unique_ptr<TTiffLzwState>& State) {
  if (Data.data() == nullptr) {
    State.reset();
    return nullptr;
  }
  if (!State) {
    if (RowBytes < 0) return nullptr;
    State = std::make_unique<TTiffLzwState>(Data, static_cast<std::uint32_t>(RowBytes));
  }
  return State->NextRow();
}

}  // namespace qv
