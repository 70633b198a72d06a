#pragma once
// Undoing TIFF's horizontal differencing (Predictor 2).
#include <cstdint>
#include <span>

namespace qv {

// Turns the differences of one decoded row of Width pixels back into sample values, in place.
// Handles 8- and 16-bit samples with 1 to 4 samples per pixel (16-bit samples in the file's byte
// order, given by LittleEndian); a planar image passes one plane's row with SamplesPerPixel 1.
// Any other combination is left as decoded. Only the part of the row that Row holds is touched.
void UndoHorizontalPredictor(std::span<std::uint8_t> Row, std::uint32_t Width,
                             std::uint32_t BitsPerSample, std::uint32_t SamplesPerPixel,
                             bool LittleEndian);

}  // namespace qv
