/*
 * Writes an Rgb24 or Mono1 buffer as an 8-bit, non-interlaced grey or RGB PNG through libpng,
 * sending libpng's output to the stream through a write callback. EncodePngStream checks the
 * buffer, sets up the write structures and prepares the row and XMP buffers. WriteAll then sets
 * the header, pHYs and metadata chunks, and packs and writes each row with PackRow. A libpng error
 * jumps back into WriteAll, which returns false; the caller then aborts the progress record.
 */
#include <csetjmp>
#include <cstring>
#include <png.h>
#include <vector>

#include "image/pixel_format.h"
#include "io/png/png_codec.h"
#include "io/png/png_support.h"

namespace qv {

namespace {

// Reached by the callbacks through libpng's io pointer; failure is handed to the write structure.
struct TWriteState {
  sys::Stream* stream = nullptr;
  png_support::TPngFailure failure;
};

void WriteToStream(png_structp png, png_bytep data, size_t length) {
  auto* state = static_cast<TWriteState*>(png_get_io_ptr(png));
  // A failed write becomes a libpng error, so it jumps back to WriteAll's setjmp and the encode
  // aborts.
  if (!state->stream->Write({data, length})) png_error(png, "write failed");
}

// libpng's flush callback does nothing here.
void FlushStream(png_structp) {}

// One buffer row as 8-bit R G B (or grey) samples.
void PackRow(TQvBitmap& bitmap, int32_t y, bool gray, std::vector<uint8_t>& out) {
  const int32_t width = bitmap.Width();
  const uint8_t* in = bitmap.RowPointer(y);
  // Mono1 packs eight pixels a byte, most significant bit first, and a set bit becomes 255. For
  // example, x = 10 reads byte 1, bit 5.
  if (bitmap.PixelFormat() == PixelFormat::Mono1) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t v = (in[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
      if (gray) {
        out[x] = v;
      } else {
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
      }
    }
    return;
  }
  for (int32_t x = 0; x < width; ++x, in += 3) {
    if (gray) {
      // The buffer's samples are B G R, so JpegGrey is given them as R, G, B.
      out[x] = JpegGrey(in[2], in[1], in[0]);
    } else {
      // PNG stores R G B, the reverse of the buffer's order.
      out[3 * x] = in[2];
      out[3 * x + 1] = in[1];
      out[3 * x + 2] = in[0];
    }
  }
}

bool WriteAll(png_structp png, png_infop info, TQvBitmap& bitmap, const TIOParamsVals& params,
              const TEmbeddedMetadata& metadata, bool gray, std::vector<uint8_t>& row, std::vector<char>& xmp,
              TProgressRec& progress) {
  // Nothing with a destructor lives in this frame: libpng's errors jump back to it.
  if (setjmp(png_jmpbuf(png))) return false;
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // pHYs counts pixels per metre: 300 dpi / 0.0254 = 11811.02, which rounds to 11811. It is
  // written only when both resolutions are set.
  if (params.DpiX() > 0 && params.DpiY() > 0)
    png_set_pHYs(png, info, static_cast<png_uint_32>(params.DpiX() / 0.0254 + 0.5),
                 static_cast<png_uint_32>(params.DpiY() / 0.0254 + 0.5), PNG_RESOLUTION_METER);
  if (!metadata.icc.empty())
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, metadata.icc.data(),
                 static_cast<png_uint_32>(metadata.icc.size()));
  if (!metadata.exif.empty())
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(metadata.exif.size()),
                   const_cast<png_bytep>(metadata.exif.data()));
  // The text comes from the caller's NUL-terminated copy, since libpng takes a C string;
  // itxt_length leaves the terminator out.
  png_text text{};
  if (!metadata.xmp.empty()) {
    text.compression = PNG_ITXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("XML:com.adobe.xmp");
    text.text = xmp.data();
    text.itxt_length = metadata.xmp.size();
    png_set_text(png, info, &text, 1);
  }
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y) {
    // The check runs before each row; false makes the caller abort.
    if (progress.Aborted()) return false;
    PackRow(bitmap, y, gray, row);
    png_write_row(png, row.data());
    progress.Report(100.0 * (y + 1) / height);
  }
  // No info is passed, so no chunks are added after the pixel data.
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

void EncodePngStream(sys::Stream& stream, TQvBitmap& bitmap, const TIOParamsVals& params,
                     const TEmbeddedMetadata& metadata, bool gray, TProgressRec& progress) {
  if (!bitmap.HasPixels() ||
      (bitmap.PixelFormat() != PixelFormat::Rgb24 && bitmap.PixelFormat() != PixelFormat::Mono1)) {
    progress.Abort();
    return;
  }
  TWriteState state;
  state.stream = &stream;
  png_support::TWriteStruct writer(&state.failure);
  if (!writer.png || !writer.info) {
    progress.Abort();
    return;
  }
  png_set_write_fn(writer.png, &state, WriteToStream, FlushStream);
  // One byte a pixel for grey, three for RGB, as PackRow fills it.
  std::vector<uint8_t> row(static_cast<size_t>(bitmap.Width()) * (gray ? 1 : 3));
  // The copy is made out here, so that no vector destructor lives in the frame libpng jumps back
  // to.
  std::vector<char> xmp(metadata.xmp.begin(), metadata.xmp.end());
  xmp.push_back('\0');
  if (!WriteAll(writer.png, writer.info, bitmap, params, metadata, gray, row, xmp, progress)) progress.Abort();
}

}  // namespace qv
