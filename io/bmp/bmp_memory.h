#pragma once
// The memory the BMP reader holds for one picture, judged from its header.
#include "image/codec_memory.h"
#include "image/io_params.h"

namespace qv {

// An uncompressed file read as rows is read in bands of stored rows of about this size.
inline constexpr int64_t kBmpRowBandBytes = int64_t{1} << 20;

// A 1-bit picture stays bilevel, anything else becomes Rgb24. An uncompressed file is read a row
// at a time; run-length data is read whole (at most the file; without its size, the image's
// packed bytes). Alpha (32-bit pixels with an alpha mask) goes to an 8-bit alpha plane. Read as
// rows: a band of stored rows and the row handed out.
TDecodeMemory BmpDecodeMemory(const TIOParamsVals& header, const TDecodeAsk& ask);

}  // namespace qv
