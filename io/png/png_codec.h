#pragma once
// PNG through libpng: every colour type and depth in, 8-bit RGB or grey out.
//
// Reading: 1/2/4/8/16-bit grey, palette (with tRNS), RGB and the alpha types, Adam7 interlaced or
// not. Pixels arrive as Rgb24, 16-bit samples reduced to their high byte, and transparency
// composited over white (the outputs have no alpha). eXIf, iCCP and the XMP iTXt come back in
// `metadata`. Failure only through the progress record's Aborting flag; data cut short after some
// rows is reported as damage and the rows read are kept.
#include "image/bitmap.h"
#include "image/embedded_metadata.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "sys/stream.h"

namespace qv {

// headerOnly: fills Width, Height, BitsPerSample, SamplesPerPixel, resolution and PngInterlaced;
// no pixels. metadata may be null. Otherwise the pixels are read when PngDecodeBytes fits
// progress.MemoryLimit (0: no limit); under a limit libpng's own chunk and side limits follow it.
void DecodePngStream(sys::Stream& stream, TQvBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                     bool headerOnly, TEmbeddedMetadata* metadata);

// What reading a picture of this size holds at its peak: the buffer, the rows in libpng's layout
// (B G R, or B G R A with alpha; the whole picture when interlaced) and libpng's own rows.
uint64_t PngDecodeBytes(int32_t width, int32_t height, bool alpha, bool interlaced);

// Writes the buffer (Rgb24 or Mono1) as an 8-bit PNG: grey when `gray`, else RGB; the resolution
// from params' DpiX/DpiY as pHYs, and the metadata as eXIf, iCCP and an XMP iTXt chunk.
void EncodePngStream(sys::Stream& stream, TQvBitmap& bitmap, const TIOParamsVals& params,
                     const TEmbeddedMetadata& metadata, bool gray, TProgressRec& progress);

}  // namespace qv
