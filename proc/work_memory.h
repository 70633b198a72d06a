#pragma once
// The work areas the processing operations take beside the pictures they read and write, for the
// memory a conversion is judged to take before it starts.
#include <cstdint>

#include "image/codec_memory.h"

namespace qv {

// The bicubic area resampler, over a picture or over rows: steps for every source and destination
// column, five source rows, per-column accumulators and slot tables.
uint64_t AreaResampleWorkBytes(uint64_t sourceWidth, uint64_t destWidth);

// A bilevel picture resampled to colour: a reduction keeps per-column counts and a packed row; an
// enlargement in either direction goes through a full-height grey scratch raster.
uint64_t MonoResampleWorkBytes(uint64_t sourceWidth, uint64_t sourceHeight, uint64_t destWidth, uint64_t destHeight);

// An alpha plane scaled alongside: through a full-height grey scratch raster.
uint64_t AlphaResampleWorkBytes(uint64_t sourceHeight, uint64_t destWidth);

// The effects on a width × height colour picture.
uint64_t BlurWorkBytes(uint64_t width);
uint64_t WallisWorkBytes(uint64_t width, uint64_t height);
uint64_t EqualizeWorkBytes(uint64_t width);
// Ordered dithering to black and white: a packed row beside the bilevel picture it makes.
uint64_t DitherWorkBytes(uint64_t width);

// A quarter turn reads the whole picture into a block of its own before it writes the turned one;
// a flip works through two rows.
uint64_t QuarterTurnWorkBytes(uint64_t width, uint64_t height, uint64_t bits);
uint64_t FlipWorkBytes(uint64_t width, uint64_t bits);

}  // namespace qv
