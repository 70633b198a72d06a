#pragma once
// The TIFF reader: walks the IFD chain of a TIFF held in a stream, reports the chosen image's tags
// (and those of its EXIF directory) in the parameter set, and decodes its strips or tiles into an
// image buffer.
//
// Failure reporting: only through the progress record's Aborting flag; malformed data never
// raises. Some conditions (no first IFD, no image with the wanted index, a layout no pixel path
// handles) end without a failure; DecodeTiffStream's result tells whether the buffer received the
// image's pixels, so that callers can tell such a load from a real one.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/lzw_routines.h"
#include "image/mask.h"
#include "image/progress.h"
#include "sys/stream.h"

namespace qv {

// What the pixel decoding needs to know about one image, filled from its tags.
struct TTIFFVars {
  int32_t ImageWidth = 0;
  int32_t ImageLength = 0;
  int32_t SamplesPerPixel = 1;
  int32_t BitsPerSample = 1;
  int32_t RowsPerStrip = 0;
  int32_t TileWidth = -1;
  int32_t TileLength = -1;
  uint16_t Photometric = 2;
  uint16_t PlanarConfig = 1;
  uint16_t Orientation = 1;
  uint16_t Compression = 1;
  std::vector<uint32_t> StripOffsets;
  std::vector<uint32_t> StripByteCounts;
  std::vector<uint32_t> TileOffsets;
  std::vector<uint32_t> TileByteCounts;
  std::vector<TRGB> Palette;  // blue, green, red
  int32_t ResolutionUnit = 2;
  double XResolution = 0;
  double YResolution = 0;
  int32_t Predictor = 1;
  std::vector<uint8_t> JPEGTables;
  int32_t T4Options = 0;
  int32_t FillOrder = 1;
  double XPosition = 0;
  double YPosition = 0;
  std::string DocumentName;
  std::string ImageDescription;
  std::string PageName;
  int32_t PageNumber[2] = {0, 0};
  std::string Software;
  int32_t JPEGProc = 0;
  int32_t JPEGInterchangeFormat = 0;
  int32_t JPEGInterchangeFormatLength = 0;
  TTiffLzwDecoder LzwDecoder;
  bool LittleEndian = true;
  TIOParamsVals* Params = nullptr;  // not owned
  TQvMask* Mask = nullptr;          // not owned; may be null
  bool IgnoreAlpha = false;
  int32_t ExtraSamples = 0;

  // Set by the decoding once a row or a JPEG chunk reached the buffer through a pixel path.
  bool PixelsDrawn = false;

  bool AlphaWanted() const { return Mask != nullptr && !IgnoreAlpha; }
};

// How DecodeTiffStream reads.
struct TTiffReadOptions {
  bool paramsOnly = false;      // fill the parameters; the bitmap is not touched
  bool baseAtPosition = true;   // offsets count from the stream position at the call, else from 0
  bool ignoreAlpha = false;     // no mask for an alpha channel
  bool acceptZeroSize = false;  // decode although ImageWidth or ImageLength is 0 (old-style JPEG thumbnails lack them)
};

enum class TTiffPixelPath {
  None,          // no path draws this layout or compression, or there are no chunks
  OldStyleJpeg,  // an embedded JPEG interchange stream
  Strips,
  Tiles,
};

// What the header pass found for the chosen image: its tags, where its offsets count from, and
// the pixel path with the buffer's pixel format.
struct TTiffImageHeader {
  TTIFFVars vars;
  int64_t base = 0;
  bool tiled = false;
  TTiffPixelPath path = TTiffPixelPath::None;
  PixelFormat format = PixelFormat::Rgb24;
  bool wantsMask = false;  // the image has an alpha channel and alpha is not ignored
};

// The header pass: walks the IFD chain (counting it into ImageCount), fills the parameters of image
// Params->TiffImageIndex and the header. Unless options.paramsOnly it also checks that the data can
// fill the image and chooses the pixel path. False when there is nothing to decode: no first IFD,
// no image with the wanted index, Params null (only the chain is counted), or a failure (Aborting).
bool ReadTiffImageHeader(sys::Stream& Stream, TIOParamsVals* Params, TProgressRec& Progress,
                         const TTiffReadOptions& options, int32_t& ImageCount, TTiffImageHeader& header);

// The pixel pass over a header of the header pass (not parameters-only). Mask: created here when the
// image has an alpha channel and the caller passed none; the caller owns it. Returns true when the
// bitmap received the image's pixels (rows of a supported layout or an embedded JPEG); false for a
// failure or a layout no pixel path draws, in which case a bitmap allocated here is left without
// pixels (HasPixels() false) while still reporting the image's size.
bool ReadTiffImagePixels(TTiffImageHeader& header, sys::Stream& Stream, TQvBitmap& Bitmap,
                         std::unique_ptr<TQvMask>& Mask, TProgressRec& Progress);

// Both passes. Bitmap null or options.paramsOnly: the header pass only (the result is then false).
bool DecodeTiffStream(TQvBitmap* Bitmap, sys::Stream& Stream, int32_t& ImageCount, TIOParamsVals* Params,
                      TProgressRec& Progress, std::unique_ptr<TQvMask>& Mask, const TTiffReadOptions& options);

// Pixel decoding of one image whose tags are in Vars; every offset is added to Base. Bitmap
// arrives allocated at ImageWidth × ImageLength (except for ReadOldStyleJpeg, where the JPEG
// decoder sizes it).
void ReadTiffStrips(TTIFFVars& Vars, sys::Stream& Stream, int64_t Base, TQvBitmap& Bitmap, TProgressRec& Progress);
void ReadTiffTiles(TTIFFVars& Vars, sys::Stream& Stream, int64_t Base, TQvBitmap& Bitmap, TProgressRec& Progress);
void ReadOldStyleJpeg(TTIFFVars& Vars, sys::Stream& Stream, int64_t Base, TQvBitmap& Bitmap, TProgressRec& Progress);

// Decodes one strip or tile (Chunk) of Rows rows of Width pixels into the bitmap, its top-left
// pixel at column X0 and row Y0 of the image. Rows and columns outside the image are decoded as
// the data requires but not written. ChunkCount is the number of strips or tiles of the image (the
// JPEG path reports progress per chunk when there are several).
void DecodeTiffChunk(TTIFFVars& Vars, TQvBitmap& Bitmap, int64_t Y0, int64_t Rows, int32_t Width,
                     std::span<const uint8_t> Chunk, int64_t X0, size_t ChunkCount, TProgressRec& Progress);

}  // namespace qv
