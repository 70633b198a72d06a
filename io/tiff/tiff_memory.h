#pragma once
// The memory the TIFF reader holds for one picture, judged from its header.
#include "image/codec_memory.h"
#include "image/io_params.h"

namespace qv {

// A 1-bit grey picture stays bilevel; palettes and colour become Rgb24. The reader holds a strip
// or tile of the file at once (at most the file; without its size, the image's packed bytes), row
// scratch for its decoders, an 8-bit alpha mask beside the picture, and a turned copy when it
// turns the picture upright itself.
TDecodeMemory TiffDecodeMemory(const TIOParamsVals& header, const TDecodeAsk& ask);

}  // namespace qv
