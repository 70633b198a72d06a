#pragma once
// Row-by-row expansion of TIFF LZW data (compression 5).
//
// The decoder is a replaceable routine: the process holds one installed default, and a load may
// name another one. Every routine shares one calling contract, so the reader never needs to know
// which one it is talking to.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "image/lzw_routines.h"

namespace qv {

// The routine type TTiffLzwDecoder, the state handle it passes (std::unique_ptr<TTiffLzwState>)
// and the process-wide default DefaultTiffLzwDecoder live with the parameter set, which carries a
// routine per load. The calling contract every routine follows:
// - State empty, Data.data() not null: start decoding the chunk Data (the whole strip, tile or
//   plane; its size bounds every read), keep the state in State, return the first row.
// - State set, Data.data() not null: return the next row. Data is not looked at again; the state
//   remembers the chunk.
// - Data.data() null: release State (if any) and return null. Resetting the handle does the same.
// A row is a pointer to RowBytes bytes that stay valid until the next call with the same State.
// When the code stream ends before the row is complete the missing tail is zero. Null means the
// code stream is malformed (or RowBytes is negative); the load has failed.

// The built-in routine.
const std::uint8_t* DecodeTiffLzwRow(std::span<const std::uint8_t> Data, std::int32_t RowBytes,
                                     std::unique_ptr<TTiffLzwState>& State);

// Makes DecodeTiffLzwRow the process-wide default; called once at start-up, before any load.
void InstallDefaultTiffLzwDecoder();

// The built-in routine's state for one chunk.
struct TTiffLzwState {
  static constexpr std::uint32_t kClear = 256;
  static constexpr std::uint32_t kEndOfInformation = 257;
  static constexpr std::uint32_t kFirstFreeCode = 258;
  static constexpr std::uint32_t kTableSize = 4096;

  // One string of the table, kept as its prefix code plus one byte: a string is rebuilt by
  // walking its prefixes back to a single byte, so the table never allocates, however long its
  // strings grow.
  struct TEntry {
    std::uint16_t Prefix = 0;  // code of the string without its last byte
    std::uint16_t Length = 1;  // bytes in the string
    std::uint8_t Last = 0;     // last byte of the string
    std::uint8_t First = 0;    // first byte of the string
  };

  TTiffLzwState(std::span<const std::uint8_t> data, std::uint32_t row_bytes);

  // The next row, or null once the stream has proved malformed.
  const std::uint8_t* NextRow();

  std::span<const std::uint8_t> Data;  // the compressed chunk, not owned
  std::uint32_t RowBytes;
  std::uint64_t BitPos = 0;  // 64-bit: a large chunk's bit count does not fit 32 bits
  std::uint32_t CodeWidth = 9;
  std::uint32_t Pending = 0;      // decoded bytes in Output, counted from OutputStart
  std::uint32_t OutputStart = 0;  // first byte of Output not yet handed out
  std::int32_t OldCode = -1;
  std::uint32_t NextCode = kFirstFreeCode;
  std::array<TEntry, kTableSize> Table{};
  std::vector<std::uint8_t> Output;
  bool Failed = false;

 private:
  std::uint32_t ReadCode();
  void ClearTable();
  void Emit(std::uint32_t code);
  void AddEntry(std::uint32_t extension_code);
  std::uint8_t FirstByte(std::uint32_t code) const;
};

}  // namespace qv
