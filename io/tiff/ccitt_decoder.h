#pragma once
// Row decoders for bilevel images coded with the fax run-length codes: modified Huffman, T.4
// one- and two-dimensional coding and T.6.
//
// Every decoder writes one row of Width pixels into Row: one bit per pixel, most significant bit
// first, 1 for white and 0 for black, padded to whole bytes with white. Row must
// hold ceil(Width / 8) bytes; a shorter span narrows the row to what it holds. Data is the coded
// bytes from where the chunk's decoding started to the chunk's end; no bit at or past
// Data.size() * 8 is read, and no returned position passes it.
//
// Damaged data never fails: codes that make no sense are skipped, runs are cut at the row's end,
// and a row cut short by the end of the data keeps what was decoded, the rest white.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv {

// FillOrder 1 takes each byte's bits most significant first; any other value least significant
// first.

// One row of one-dimensional T.4 coding starting at bit BitPos of Data. An EOL (with or without
// fill) before the row's first code is consumed; an EOL later in the row ends the row and is
// consumed too. Returns the bit position after the row, which the next row starts from.
std::uint64_t DecodeFaxRow1D(std::span<std::uint8_t> Row, std::span<const std::uint8_t> Data,
                             std::uint32_t Width, std::uint32_t FillOrder, std::uint64_t BitPos);

// One modified-Huffman row starting at bit 0 of Data. Returns the number of bytes it used, a
// partly used byte counting as used, so that the next row starts on a byte boundary.
std::size_t DecodeModifiedHuffmanRow(std::span<std::uint8_t> Row, std::span<const std::uint8_t> Data,
                                     std::uint32_t Width, std::uint32_t FillOrder);

// The reference row of two-dimensional coding, kept as its changing elements: the positions
// where the colour changes, from white at the row's start, in order. A run of length 0 gives two
// equal positions; they stay in the list, since b1 and b2 are defined on the elements, and a pair
// of zero-length runs that left no trace in the pixels still moves the next row's b1. A new
// (default) reference is all white, as at the start of a strip or tile.
struct TFaxReference {
  // The changing elements, each at most the row width, followed by two entries equal to the
  // width that end every search. Empty: all white.
  std::vector<std::int64_t> Changes;
  // The row being decoded; swapped with Changes when it is done, so both keep their memory.
  std::vector<std::int64_t> Next;
};

// One row of two-dimensional coding: T.4 with its EOLs and tag bits, or T.6, which has neither.
// Ref is the previous row (see TFaxReference) and becomes the decoded row before returning. With
// ByteAlignedEOL any number of zero bits may precede an EOL's final 1. An EOL in the middle of a
// row ends the row and is left unread, so the returned position (the bit after the row) points at
// it and the next row starts with it.
std::uint64_t DecodeFaxRow2D(std::span<std::uint8_t> Row, std::span<const std::uint8_t> Data,
                             bool ByteAlignedEOL, std::uint32_t FillOrder, std::uint64_t BitPos,
                             TFaxReference& Ref, std::uint32_t Width);

}  // namespace qv
