#pragma once
// The memory the HEIF and AVIF reader holds for one picture.
#include "image/codec_memory.h"
#include "image/io_params.h"

namespace qv {

// The whole file in memory; the codec's decoded YCbCr planes; libheif's planes, turned by the
// file's own transformations and converted into an interleaved picture (with alpha when the file
// has it); all at twice the bytes for samples above 8 bits.
TDecodeMemory HeifDecodeMemory(const TIOParamsVals& header, const TDecodeAsk& ask);

}  // namespace qv
