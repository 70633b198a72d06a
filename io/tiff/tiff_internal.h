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
#include "image/pixel_format.h"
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

// The rows of one strip or tile (any coding but JPEG) turned into buffer rows one at a time: row
// decompression, the expansion steps and the pixel path that writes the buffer's format. The whole
// picture's decoding and the row readers share it, so both draw the same bytes.
class TTiffChunkRows {
 public:
  // For chunks `width` pixels wide written into rows of `format`.
  TTiffChunkRows(TTIFFVars& vars, PixelFormat format, int32_t width);
  ~TTiffChunkRows() { Finish(); }
  TTiffChunkRows(const TTiffChunkRows&) = delete;
  TTiffChunkRows& operator=(const TTiffChunkRows&) = delete;

  // False when no pixel path writes this layout into the format (or a row is too long): nothing
  // may be drawn then.
  bool Ready() const { return ready_; }
  // Bytes of one stored row of the chunk.
  int32_t RowBytes() const { return row_bytes_; }
  // Whether the path writes an alpha value for each pixel (RGB with a fourth sample).
  bool WritesAlpha() const;
  // Begins a chunk (ending the previous one); the bytes must stay until the next Start or Finish.
  void Start(std::span<const uint8_t> chunk);
  // Decodes the chunk's next row. False when it cannot be decoded (malformed LZW data).
  bool Decode();
  // Writes pixels 0..visible−1 of the row decoded last into the buffer row `dst`, the first at
  // image column xs; y is the image row (for the alpha mask).
  void Write(uint8_t* dst, int64_t xs, int64_t visible, int64_t y);
  // Ends the chunk's decoding.
  void Finish();

 private:
  TTIFFVars& vars_;
  PixelFormat format_;
  int32_t width_;
  int32_t row_bytes_ = 0;
  int32_t image_row_bytes_ = 0;
  int path_ = 0;
  bool ready_ = false;
  std::vector<uint8_t> row_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> reversed_;
  TTiffRowState state_;
};

// Where chunk i of a table lies: its byte count when it has a non-zero one, else everything up to
// the end of the stream (none with missingIsEmpty), cut to what the stream holds. A chunk that
// starts past the end, or whose byte count runs past it, is noted as damage.
struct TTiffChunkExtent {
  int64_t position = 0;
  int64_t size = 0;
};
TTiffChunkExtent LocateTiffChunk(sys::Stream& stream, int64_t base, const std::vector<uint32_t>& offsets,
                                 const std::vector<uint32_t>& counts, size_t i, bool missingIsEmpty,
                                 const TProgressRec& progress);
// The bytes of chunk i as LocateTiffChunk places it (fewer when the stream gives fewer).
std::vector<uint8_t> ReadTiffChunk(sys::Stream& stream, int64_t base, const std::vector<uint32_t>& offsets,
                                   const std::vector<uint32_t>& counts, size_t i, bool missingIsEmpty,
                                   const TProgressRec& progress);

// One row of planar RGB (8-bit samples): each plane's row decoded and expanded in rows[p] (at
// least 2w + 8 bytes each), then interleaved into the buffer row dst as blue, green, red. False
// when a plane's row cannot be decoded.
bool DecodePlanarRgbRow(const TTIFFVars& v, std::vector<uint8_t> (&rows)[3], TTiffRowState (&states)[3], int32_t w,
                        uint8_t* dst);

// Decompresses one row of R bytes (w pixels) into Row (which holds at least R bytes). False when
// the row cannot be decoded (malformed LZW data).
bool DecodeTiffRow(const TTIFFVars& Vars, std::span<uint8_t> Row, TTiffRowState& State, int32_t R, int32_t W);

// The post-decoding steps (nibble expansion, sub-byte samples to bytes, predictor, 4-bit grey
// scaling) on a row buffer that holds at least 2 × R bytes and at least W × samples bytes.
void ExpandTiffRow(const TTIFFVars& Vars, std::span<uint8_t> Row, int32_t R, int32_t W, int32_t samples);

// Bytes of one decoded row: ceil(w × samples × bits / 8), in 64 bits.
inline uint64_t TiffRowBytes(uint64_t w, uint64_t samples, uint64_t bits) { return (w * samples * bits + 7) / 8; }

}  // namespace qv
