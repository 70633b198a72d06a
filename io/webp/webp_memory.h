#pragma once
// The memory the WebP reader and writer hold for one picture.
#include "image/codec_memory.h"
#include "image/io_params.h"

namespace qv {

// libwebp decodes from the whole file in memory into a picture of its own (blue-green-red, with
// alpha when the file has it), which is then copied into the Rgb24 picture. A lossless file is
// first decoded into a full ARGB picture (the header read says which coding the file has); a lossy
// one with alpha decodes its alpha plane whole.
TDecodeMemory WebPDecodeMemory(const TIOParamsVals& header, const TDecodeAsk& ask);

// The writer packs the picture into blue-green-red rows, which libwebp turns into YUV planes; the
// encoder keeps per-macroblock data and the whole file it codes, which is copied once more when
// metadata chunks go around it.
TEncodeMemory WebPEncodeMemory(const TEncodeAsk& ask);

}  // namespace qv
