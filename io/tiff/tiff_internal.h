#pragma once
// Pieces shared by the TIFF reader's source files: one image file directory and the rules that
// turn its entries into values, the row decoder, and the data budget that guards allocations.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "io/tiff/ccitt_decoder.h"
#include "io/tiff/lzw_decoder.h"
#include "io/tiff/tiff_reader.h"
#include "sys/stream.h"

namespace qv {

// Field types of an IFD entry.
enum : uint16_t {
  kTiffByte = 1, kTiffAscii = 2, kTiffShort = 3, kTiffLong = 4, kTiffRational = 5,
  kTiffSByte = 6, kTiffUndefined = 7, kTiffSShort = 8, kTiffSLong = 9
};

// Bytes of one value of a field type; 0 for unknown types.
uint32_t TiffTypeSize(uint16_t type);

struct TTIFFEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint8_t Value[4] = {0, 0, 0, 0};  // the value-or-offset field as stored
};

// One IFD being read. Values are read from the stream on demand, never past its end.
class TTIFFDirectory {
 public:
  TTIFFDirectory(sys::Stream& stream, int64_t base, bool littleEndian)
      : stream_(stream), base_(base), little_endian_(littleEndian) {}

  std::vector<TTIFFEntry> Entries;

  // Reads the entries of the IFD at `offset`: only the entries the stream holds whole.
  void ReadEntries(int64_t offset, uint32_t count);
  const TTIFFEntry* Find(uint16_t tag) const;  // the first entry with the tag

  bool Has(uint16_t tag) const { return Find(tag) != nullptr; }
  // The integer rule; `absent` when the tag is missing.
  uint32_t Integer(uint16_t tag, uint32_t absent) const;
  // Element i (SHORT and LONG only); 0 for other types, missing tags and values past the end.
  uint32_t Element(uint16_t tag, uint32_t i) const;
  // Every element, cut to what the stream holds.
  std::vector<uint32_t> Array(uint16_t tag) const;
  // Elements 0 .. limit−1 of an entry by the element rule, in one read: SHORT or LONG values as
  // stored, cut to the entry's count and to what the stream holds (a single value stands for
  // every element); empty for other types.
  std::vector<uint32_t> EntryValues(const TTIFFEntry& e, uint32_t limit) const;
  // Rational element i; `absent` when the tag is missing.
  double Rational(uint16_t tag, uint32_t i, double absent) const;
  // Text with its terminating zero, as stored (cut to what the stream holds).
  std::string Text(uint16_t tag) const;
  // The first count bytes of the value field (count 1..4), else empty.
  std::string InlineText(uint16_t tag) const;
  // `count × unit` bytes from the entry (from the value field when they fit), cut to the stream.
  std::vector<uint8_t> Bytes(uint16_t tag, uint32_t unit) const;

  uint16_t U16(const uint8_t* p) const;
  uint32_t U32(const uint8_t* p) const;

 private:
  // Reads up to `size` bytes at base + offset, as many as the stream holds.
  std::vector<uint8_t> ReadAt(uint32_t offset, uint64_t size) const;
  std::vector<uint8_t> EntryBytes(const TTIFFEntry& e, uint64_t size) const;

  sys::Stream& stream_;
  int64_t base_;
  bool little_endian_;
};

// Walks the IFD chain from `firstOffset`, counting IFDs into `count`. When image `wanted` (≥ 0) is
// met, its entries go to `dir` and the result is true. Cycles of any length end the walk.
bool WalkIfdChain(sys::Stream& stream, int64_t base, bool littleEndian, uint32_t firstOffset, int32_t wanted,
                  TTIFFDirectory* dir, int32_t& count);

// Per-chunk decoding state of DecodeTiffRow.
struct TTiffRowState {
  std::span<const uint8_t> Chunk;
  size_t Position = 0;    // byte position in the chunk (none, PackBits, modified Huffman)
  uint64_t BitPos = 0;    // CCITT bit position, carried from row to row
  TFaxReference RefRow;   // CCITT 2-D reference row; all white when new
  std::unique_ptr<TTiffLzwState> Lzw;
  bool LzwStarted = false;

  // Ends the chunk's LZW decoding (nothing when no row was decoded).
  void ReleaseLzw(const TTIFFVars& vars, int32_t rowBytes);
};

// Decompresses one row of R bytes (w pixels) into Row (which holds at least R bytes). False when
// the row cannot be decoded (malformed LZW data).
bool DecodeTiffRow(const TTIFFVars& Vars, std::span<uint8_t> Row, TTiffRowState& State, int32_t R, int32_t W);

// The post-decoding steps (nibble expansion, sub-byte samples to bytes, predictor, 4-bit grey
// scaling) on a row buffer that holds at least 2 × R bytes and at least W × samples bytes.
void ExpandTiffRow(const TTIFFVars& Vars, std::span<uint8_t> Row, int32_t R, int32_t W, int32_t samples);

// Bytes of one decoded row: ceil(w × samples × bits / 8), in 64 bits.
inline uint64_t TiffRowBytes(uint64_t w, uint64_t samples, uint64_t bits) { return (w * samples * bits + 7) / 8; }

}  // namespace qv
