/*
 * Encodes an Rgb24 or Mono1 buffer as lossy WebP through libwebp. The buffer is first repacked
 * into B G R rows and imported into a WebPPicture, then encoded into a memory writer while
 * OnEncodeProgress forwards percentages and stops the encoder once the progress record is
 * aborting. With no metadata the coded bytes are written as they are; otherwise AddChunks wraps
 * them with EXIF, ICCP and XMP chunks. The owner structs free libwebp's memory on every return,
 * and failures go through progress.Abort; only an oversized buffer throws.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <webp/encode.h>
#include <webp/mux.h>

#include "image/pixel_format.h"
#include "io/webp/webp_codec.h"

namespace qv {

namespace {

// Frees the planes WebPPictureImportBGR allocates, whichever return EncodeWebPStream takes.
struct TPictureOwner {
  WebPPicture picture;
  TPictureOwner() { WebPPictureInit(&picture); }
  ~TPictureOwner() { WebPPictureFree(&picture); }
};

struct TMemoryOwner {
  WebPMemoryWriter writer;
  TMemoryOwner() { WebPMemoryWriterInit(&writer); }
  ~TMemoryOwner() { WebPMemoryWriterClear(&writer); }
};

// Reaches OnEncodeProgress through the picture's user_data.
struct TProgressLink {
  TProgressRec* progress;
};

// Returning 0 makes WebPEncode fail, which EncodeWebPStream answers with Abort.
int OnEncodeProgress(int percent, const WebPPicture* picture) {
  auto* link = static_cast<TProgressLink*>(picture->user_data);
  link->progress->Report(percent);
  return link->progress->Aborted() ? 0 : 1;
}

// The buffer as packed B G R rows (grey when asked: the three samples equal).
std::vector<uint8_t> PackedRows(TQvBitmap& bitmap, bool gray) {
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = bitmap.RowPointer(y);
    uint8_t* o = out.data() + static_cast<size_t>(y) * width * 3;
    for (int32_t x = 0; x < width; ++x, o += 3) {
      if (bitmap.PixelFormat() == PixelFormat::Mono1) {
        // Bits are read most significant first: x = 10 reads byte 1 shifted right by 5. A set bit
        // becomes white (255), a clear one black; `gray` plays no part for Mono1.
        o[0] = o[1] = o[2] = (in[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
        continue;
      }
      const uint8_t* p = in + 3 * x;
      if (gray) {
        o[0] = o[1] = o[2] = JpegGrey(p[2], p[1], p[0]);
      } else {
        o[0] = p[0];
        o[1] = p[1];
        o[2] = p[2];
      }
    }
  }
  return out;
}

// The bitstream with the metadata chunks around it (an extended-format file).
bool AddChunks(const WebPMemoryWriter& bitstream, const TEmbeddedMetadata& metadata, std::vector<uint8_t>& out) {
  std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxNew(), WebPMuxDelete);
  if (!mux) return false;
  const WebPData image{bitstream.mem, bitstream.size};
  // With copy_data 1 the mux keeps its own copy of the bitstream.
  if (WebPMuxSetImage(mux.get(), &image, 1) != WEBP_MUX_OK) return false;
  auto set = [&](const char* fourcc, const std::vector<uint8_t>& bytes) {
    // Empty metadata adds no chunk, so only the chunks present are written.
    if (bytes.empty()) return true;
    const WebPData chunk{bytes.data(), bytes.size()};
    return WebPMuxSetChunk(mux.get(), fourcc, &chunk, 1) == WEBP_MUX_OK;
  };
  if (!set("EXIF", metadata.exif) || !set("ICCP", metadata.icc) || !set("XMP ", metadata.xmp)) return false;
  WebPData assembled;
  WebPDataInit(&assembled);
  if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) return false;
  out.assign(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return true;
}

}  // namespace

void EncodeWebPStream(sys::Stream& stream, TQvBitmap& bitmap, const TEmbeddedMetadata& metadata, int32_t quality,
                      bool gray, TProgressRec& progress) {
  if (!bitmap.HasPixels() ||
      (bitmap.PixelFormat() != PixelFormat::Rgb24 && bitmap.PixelFormat() != PixelFormat::Mono1)) {
    progress.Abort();
    return;
  }
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  if (width > kWebPMaxSide || height > kWebPMaxSide)
    throw EQvImageTooLarge("a WebP picture has at most " + std::to_string(kWebPMaxSide) + " pixels on a side");
  WebPConfig config;
  if (!WebPConfigInit(&config)) {
    progress.Abort();
    return;
  }
  // Out-of-range quality is clamped: 120 becomes 100, -5 becomes 0.
  config.quality = static_cast<float>(std::clamp(quality, 0, 100));
  config.method = 4;
  TPictureOwner owner;
  WebPPicture& picture = owner.picture;
  picture.width = width;
  picture.height = height;
  picture.use_argb = 0;
  {
    // Kept in a block so the packed rows are freed once imported, before encoding needs its own
    // memory.
    const std::vector<uint8_t> packed = PackedRows(bitmap, gray);
    if (!WebPPictureImportBGR(&picture, packed.data(), width * 3)) {
      progress.Abort();
      return;
    }
  }
  TMemoryOwner memory;
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &memory.writer;
  TProgressLink link{&progress};
  picture.user_data = &link;
  picture.progress_hook = OnEncodeProgress;
  if (!WebPEncode(&config, &picture)) {
    progress.Abort();
    return;
  }
  // Without metadata the encoder's simple-format file goes out unchanged.
  if (metadata.Empty()) {
    if (!stream.Write({memory.writer.mem, memory.writer.size})) progress.Abort();
    return;
  }
  std::vector<uint8_t> file;
  if (!AddChunks(memory.writer, metadata, file) || !stream.Write(file)) progress.Abort();
}

}  // namespace qv
