#pragma once
// The memory the PNG reader and writer hold for one picture.
#include "image/codec_memory.h"
#include "image/io_params.h"

namespace qv {

// Rows come out of libpng one at a time into the Rgb24 picture; an interlaced file keeps all its
// rows (as expanded to colour) until the last pass.
TDecodeMemory PngDecodeMemory(const TIOParamsVals& header, const TDecodeAsk& ask);

// The writer packs one row at a time; libpng keeps the row, the previous one and a row for each
// filter it tries, and zlib its window and hash chains. The file is written as it is coded.
TEncodeMemory PngEncodeMemory(const TEncodeAsk& ask);

}  // namespace qv
