#pragma once
// The memory the JPEG codec holds for one picture, judged from a header: what the format table's
// JPEG row answers for its reader and writer.
#include <cstdint>

#include "image/codec_memory.h"
#include "image/io_params.h"

namespace qv {

// The library's largest image side.
inline constexpr int32_t kJpegMaxSide = 65500;

// The library's whole-image coefficient buffers: 64 coefficients of 2 bytes for every 8 × 8 block
// of every component. A progressive stream is decoded into them whole before the first row comes
// out (whatever the scale of the output), and a progressive encode gathers all of them before it
// codes the first scan.
inline constexpr uint64_t kJpegBytesPerBlock = 128;

// The 8 × 8 blocks of all components of a stream as it stores them, padded to whole MCUs, from the
// frame header's sampling factors. The header read puts this figure in the parameter set.
struct TJpegComponentSampling {
  int32_t h = 1, v = 1;
};
uint64_t JpegStoredBlocks(uint64_t width, uint64_t height, const TJpegComponentSampling* components, int32_t count);

// The decoder's row-sized work areas for a `width` pixels wide stream of `components` components
// (sample rows of one MCU row and its context, upsampling, colour conversion), with its tables and
// the source buffer.
uint64_t JpegDecoderRowBytes(uint64_t width, uint64_t components);
// The encoder's: the rows being sampled down and coded, with its tables and the destination buffer.
uint64_t JpegEncoderRowBytes(uint64_t width, uint64_t components);

// The largest DCT scale (1, 2, 4 or 8) at which a width × height stream still decodes to at least
// toWidth × toHeight, as a scaled decode picks it.
int32_t JpegScaleFor(int32_t width, int32_t height, int32_t toWidth, int32_t toHeight);

// The reader, whole or row by row (a progressive stream keeps its coefficients either way).
TDecodeMemory JpegDecodeMemory(const TIOParamsVals& header, const TDecodeAsk& ask);

// The writer: its coefficients (a progressive encode), its row buffers, the colour copy it encodes
// a bilevel picture from, and a bound of the file it writes.
TEncodeMemory JpegEncodeMemory(const TEncodeAsk& ask);

}  // namespace qv
