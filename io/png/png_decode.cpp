#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <png.h>
#include <string>
#include <vector>

#include "image/pixel_format.h"
#include "io/png/png_codec.h"
#include "io/png/png_support.h"

namespace qv {

namespace {

using png_support::TPngFailure;

// What the read keeps across libpng's long jump: plain data only, owned by the caller.
struct TReadState {
  sys::Stream* stream = nullptr;
  int64_t nextChunk = 0;  // where the next chunk header starts (libpng reads the file in order)
  TPngFailure failure;
};

constexpr png_uint_32 kIdat = 0x49444154;  // "IDAT"

uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

void ReadFromStream(png_structp png, png_bytep data, size_t length) {
  auto* state = static_cast<TReadState*>(png_get_io_ptr(png));
  const int64_t at = state->stream->Position();
  if (state->stream->Read({data, length}) != static_cast<int64_t>(length)) png_error(png, "PNG data cut short");
  if (at != state->nextChunk || length != 8) return;
  // A chunk header. libpng allocates a text or profile chunk whole before reading it: one whose
  // length runs past the end of the file is refused here, so that a few bytes cannot claim
  // hundreds of megabytes. Pixel data (IDAT) is read in pieces; a cut one is damage, not a claim.
  const uint32_t chunk = Be32(data);
  state->nextChunk = at + 12 + int64_t(chunk);
  if (Be32(data + 4) != kIdat && state->nextChunk > state->stream->Size())
    png_error(png, "PNG chunk runs past the end of the file");
}

// One row in libpng's output layout (B G R or B G R A) into the buffer's B G R row.
void StoreRow(const uint8_t* in, uint8_t* out, int32_t width, bool alpha) {
  if (!alpha) {
    std::memcpy(out, in, static_cast<size_t>(width) * 3);
    return;
  }
  for (int32_t x = 0; x < width; ++x, in += 4, out += 3) {
    out[0] = OverWhite(in[0], in[3]);
    out[1] = OverWhite(in[1], in[3]);
    out[2] = OverWhite(in[2], in[3]);
  }
}

void TakeMetadata(png_structp png, png_infop info, TEmbeddedMetadata& metadata) {
  png_bytep exif = nullptr;
  png_uint_32 exifLength = 0;
  if (png_get_eXIf_1(png, info, &exifLength, &exif) != 0 && exif && exifLength > 0)
    metadata.exif.assign(exif, exif + exifLength);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileLength = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) != 0 && profile && profileLength > 0)
    metadata.icc.assign(profile, profile + profileLength);
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png, info, &texts, &count);
  for (int i = 0; i < count; ++i) {
    if (texts[i].key && std::strcmp(texts[i].key, "XML:com.adobe.xmp") == 0 && texts[i].text) {
      const size_t n = texts[i].itxt_length ? texts[i].itxt_length : texts[i].text_length;
      metadata.xmp.assign(texts[i].text, texts[i].text + n);
    }
  }
}

// The pixel pass. Returns the number of rows that reached the buffer; a libpng error jumps back
// here and ends the pass with the rows done so far.
int32_t ReadPixels(png_structp png, png_infop info, TQvBitmap& bitmap, int32_t width,
                   int32_t height, bool alpha, bool interlaced, std::vector<uint8_t>& scratch, size_t rowBytes,
                   TProgressRec& progress) {
  volatile int32_t rowsDone = 0;
  if (setjmp(png_jmpbuf(png))) return rowsDone;
  if (!interlaced) {
    for (int32_t y = 0; y < height; ++y) {
      if (progress.Aborted()) return rowsDone;
      png_read_row(png, scratch.data(), nullptr);
      StoreRow(scratch.data(), bitmap.RowPointer(y), width, alpha);
      rowsDone = y + 1;
      progress.Report(100.0 * (y + 1) / height);
    }
  } else {
    // Adam7: every pass refines the rows read by the previous ones, so the whole image is kept in
    // libpng's layout until the last pass.
    for (int pass = 0; pass < 7; ++pass) {
      for (int32_t y = 0; y < height; ++y) {
        // The progress handler is where a run's Stop reaches the Aborting flag: it hears from
        // every row, not only from every pass (the last pass alone is half the picture).
        progress.Report(100.0 * (pass * double(height) + y) / (7.0 * height));
        if (progress.Aborted()) return 0;
        png_read_row(png, scratch.data() + static_cast<size_t>(y) * rowBytes, nullptr);
      }
    }
    for (int32_t y = 0; y < height; ++y) StoreRow(scratch.data() + static_cast<size_t>(y) * rowBytes, bitmap.RowPointer(y), width, alpha);
    rowsDone = height;
  }
  png_read_end(png, info);  // chunks after the pixels (eXIf, iTXt) join the info
  return rowsDone;
}

}  // namespace

uint64_t PngDecodeBytes(int32_t width, int32_t height, bool alpha, bool interlaced) {
  const uint64_t w = uint64_t(std::max(width, 0)), h = uint64_t(std::max(height, 0));
  // The buffer's rows (aligned to four bytes); the rows in libpng's layout, one or (interlaced)
  // all of them; libpng's own two rows of up to eight bytes a pixel and its inflate window.
  const uint64_t pixel = alpha ? 4 : 3;
  return (w * 3 + 3) / 4 * 4 * h + w * pixel * (interlaced ? h : 1) + 2 * w * 8 + (uint64_t(1) << 20);
}

void DecodePngStream(sys::Stream& stream, TQvBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                     bool headerOnly, TEmbeddedMetadata* metadata) {
  TReadState state;
  state.stream = &stream;
  state.nextChunk = stream.Position() + 8;  // behind the signature
  png_support::TReadStruct reader(&state.failure);
  if (!reader.png || !reader.info) {
    progress.Abort();
    return;
  }
  png_structp png = reader.png;
  png_infop info = reader.info;
  png_set_read_fn(png, &state, ReadFromStream);
  // A chunk's length is read before its data: without a cap, a few bytes claiming a huge text or
  // profile chunk would make libpng allocate that much. Profiles, EXIF and XMP stay far below.
  png_set_chunk_malloc_max(png, png_support::kMaxChunkBytes);
  if (progress.MemoryLimit) {
    // Under a limit, no chunk may take more than the picture may, and no side can be longer than
    // the limit has room for one row of: libpng refuses such a header before it allocates.
    png_set_chunk_malloc_max(png, std::min<png_alloc_size_t>(png_support::kMaxChunkBytes, progress.MemoryLimit));
    const uint64_t side = std::min<uint64_t>(png_support::kMaxSide, progress.MemoryLimit / 3);
    png_set_user_limits(png, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side));
  }
  png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  if (setjmp(png_jmpbuf(png))) {
    progress.Abort();
    return;
  }
  png_read_info(png, info);
  png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
  if (width == 0 || height == 0 || width > png_support::kMaxSide || height > png_support::kMaxSide) {
    progress.Abort();
    return;
  }
  params.Width = static_cast<int32_t>(width);
  params.Height = static_cast<int32_t>(height);
  params.BitsPerSample = depth;
  params.SamplesPerPixel = png_get_channels(png, info);
  params.PngInterlaced = interlace == PNG_INTERLACE_ADAM7;
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &resX, &resY, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
    params.SetDpiX(static_cast<int32_t>(resX * 0.0254 + 0.5));
    params.SetDpiY(static_cast<int32_t>(resY * 0.0254 + 0.5));
  }
  if (headerOnly) {
    if (metadata) TakeMetadata(png, info, *metadata);
    return;
  }

  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  if (params.PngInterlaced) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0;
  const size_t rowBytes = png_get_rowbytes(png, info);
  if (rowBytes != static_cast<size_t>(width) * (alpha ? 4 : 3)) {
    progress.Abort();
    return;
  }
  // Deflate packs at most about 1032 bytes into one: a header whose rows the rest of the file could
  // never fill is not trusted with an allocation. The rows are counted as the file stores them (a
  // grey row has one sample a pixel), not as expanded to colour for the buffer.
  const uint64_t packed = (uint64_t(width) * depth * uint64_t(params.SamplesPerPixel) + 7) / 8 + 1;
  if (packed * height / 1100 > static_cast<uint64_t>(std::max<int64_t>(stream.Size(), 1))) {
    progress.Abort();
    return;
  }
  if (progress.MemoryLimit &&
      PngDecodeBytes(static_cast<int32_t>(width), static_cast<int32_t>(height), alpha, params.PngInterlaced) >
          progress.MemoryLimit) {
    progress.Abort();
    return;
  }
  std::vector<uint8_t> scratch;
  const size_t scratchRows = params.PngInterlaced ? height : 1;
  if (rowBytes > std::numeric_limits<size_t>::max() / scratchRows) {
    progress.Abort();
    return;
  }
  scratch.resize(rowBytes * scratchRows);
  bitmap.AllocateBuffer(static_cast<int32_t>(width), static_cast<int32_t>(height), PixelFormat::Rgb24);
  const int32_t rows = ReadPixels(png, info, bitmap, static_cast<int32_t>(width), static_cast<int32_t>(height),
                                  alpha, params.PngInterlaced, scratch, rowBytes, progress);
  if (progress.Aborted()) return;
  if (metadata) TakeMetadata(png, info, *metadata);
  if (rows == 0) {
    bitmap.FreeStorage();
    progress.Abort();
  } else if (rows < static_cast<int32_t>(height) || !state.failure.message.empty()) {
    // Rows a cut-short file never reached are white, as paper.
    for (int32_t y = rows; y < static_cast<int32_t>(height); ++y)
      std::memset(bitmap.RowPointer(y), 0xFF, static_cast<size_t>(width) * 3);
    progress.ReportDamage(state.failure.message.empty() ? "PNG data cut short" : state.failure.message);
  }
}

}  // namespace qv
