#pragma once
// What a format's reader and writer hold in memory for one picture, judged from a header before
// any pixel is read: the part of a conversion's memory that belongs to the codec. Each format
// answers for its own reader and writer (see the format table); the conversion adds the pictures
// it allocates itself.
#include <cstdint>
#include <limits>

namespace qv {

// a × b and a + b held at the largest value instead of wrapping: a figure that overflows is simply
// too large for any budget.
inline uint64_t MulBytes(uint64_t a, uint64_t b) {
  const unsigned __int128 v = static_cast<unsigned __int128>(a) * b;
  return v > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(v);
}
inline uint64_t AddBytes(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The image buffer's row (32-bit aligned) and whole size for `bits` per pixel.
inline uint64_t PictureRowBytes(uint64_t width, uint64_t bits) { return (MulBytes(width, bits) + 31) / 32 * 4; }
inline uint64_t PictureBytes(uint64_t width, uint64_t height, uint64_t bits) {
  return MulBytes(PictureRowBytes(width, bits), height);
}

// How a photo is to be read.
struct TDecodeAsk {
  uint64_t fileBytes = 0;  // the file's size; 0 when unknown
  // A reader that can decode at a reduced scale (a JPEG's DCT scaling) decodes at the smallest
  // scale that keeps at least this size; 0 × 0: full size.
  int32_t scaleToWidth = 0;
  int32_t scaleToHeight = 0;
  bool rows = false;  // read row by row instead of into a whole picture
};

// What reading it takes.
struct TDecodeMemory {
  // The picture the reader draws (whole) or the rows it gives, in stored orientation.
  int32_t width = 0;
  int32_t height = 0;
  bool bilevel = false;     // drawn as a 1-bit picture; colour (Rgb24) otherwise
  bool alphaPlane = false;  // with an 8-bit alpha plane beside it
  // What the reader holds beside that picture while it reads (the file or a strip of it, the
  // library's own planes and buffers, a progressive JPEG's coefficients), given back when the
  // picture is drawn. Reading rows: all that the reader holds until its last row.
  uint64_t readerBytes = 0;
  // Of readerBytes, what a row reader gives back after its last row (the whole image's data it
  // holds, such as a progressive JPEG's coefficients); the rest stays until the reader goes.
  uint64_t imageBytes = 0;
  // Whole copies of the picture the load makes beside it and gives back (a TIFF turned upright as
  // it is read).
  int32_t pictureCopies = 0;
};

// How a picture is to be written.
struct TEncodeAsk {
  int32_t width = 0;
  int32_t height = 0;
  bool bilevel = false;         // the picture handed over is 1-bit
  bool gray = false;            // grey samples are written
  int32_t jpegColorSpace = 0;   // the parameter set's JpegColorSpace (0 RGB, 1 grey, 2 YCbCr)
  bool progressive = true;      // a JPEG written progressive
  int32_t quality = 100;        // a lossy writer's quality (the coded file grows with it)
  bool metadata = true;         // metadata (EXIF, ICC profile, XMP) goes into the file
};

// What writing it takes beside the picture.
struct TEncodeMemory {
  // Work areas, and the coded file where the writer holds all of it before it hands it over.
  uint64_t workBytes = 0;
  // The most the coded file can take (what a caller coding into memory must hold of it).
  uint64_t codedBytes = 0;
  bool colourCopy = false;  // a bilevel picture is coded from a colour copy of it
  bool tooLarge = false;    // the writer refuses a picture of this size before it takes anything large
};

}  // namespace qv
