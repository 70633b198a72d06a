#pragma once
// PackBits run-length decoding of TIFF rows (compression 32773).
#include <cstddef>
#include <cstdint>
#include <span>

namespace qv {

// Decodes runs from Source[Position] until Row is full and leaves Position just after the last
// run it used. A run that crosses the end of the row is consumed whole; its surplus bytes are
// dropped, so the next row starts at the next header. Nothing past the end of Source is read:
// the part of the row the data does not reach is zero, and Position never passes Source.size().
void DecodePackBitsRow(std::span<const std::uint8_t> Source, std::size_t& Position,
                       std::span<std::uint8_t> Row);

}  // namespace qv
