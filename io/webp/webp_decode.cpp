#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>
#include <webp/decode.h>
#include <webp/demux.h>

#include "image/pixel_format.h"
#include "io/webp/webp_codec.h"

namespace qv {

namespace {

// The whole file: libwebp decodes from memory. The stream's size bounds the allocation.
bool ReadAll(sys::Stream& stream, std::vector<uint8_t>& data) {
  const int64_t size = stream.Remaining();
  if (size <= 0) return false;
  data.resize(static_cast<size_t>(size));
  data.resize(static_cast<size_t>(std::max<int64_t>(0, stream.Read(data))));
  return !data.empty();
}

void TakeChunk(WebPDemuxer* demux, const char* fourcc, std::vector<uint8_t>& out) {
  WebPChunkIterator it;
  if (!WebPDemuxGetChunk(demux, fourcc, 1, &it)) return;
  out.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
  WebPDemuxReleaseChunkIterator(&it);
}

void TakeMetadata(const std::vector<uint8_t>& data, TEmbeddedMetadata& metadata) {
  WebPData whole{data.data(), data.size()};
  // A partial demuxer reads the chunks that are there in a file cut short.
  WebPDemuxState state;
  std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemuxPartial(&whole, &state), WebPDemuxDelete);
  if (!demux) return;
  TakeChunk(demux.get(), "EXIF", metadata.exif);
  TakeChunk(demux.get(), "ICCP", metadata.icc);
  TakeChunk(demux.get(), "XMP ", metadata.xmp);
  // Some writers keep a JPEG's "Exif\0\0" prefix in the chunk.
  static constexpr uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (metadata.exif.size() >= 6 && std::memcmp(metadata.exif.data(), kPrefix, 6) == 0)
    metadata.exif.erase(metadata.exif.begin(), metadata.exif.begin() + 6);
}

}  // namespace

void DecodeWebPStream(sys::Stream& stream, TQvBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                      bool headerOnly, TEmbeddedMetadata* metadata) {
  std::vector<uint8_t> data;
  if (!ReadAll(stream, data)) {
    progress.Abort();
    return;
  }
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(data.data(), data.size(), &config.input) != VP8_STATUS_OK) {
    progress.Abort();
    return;
  }
  const int32_t width = config.input.width, height = config.input.height;
  if (width <= 0 || height <= 0 || config.input.has_animation) {
    progress.Abort();
    return;
  }
  const bool alpha = config.input.has_alpha != 0;
  params.Width = width;
  params.Height = height;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = alpha ? 4 : 3;
  params.WebPLossless = config.input.format == 2;
  if (metadata) TakeMetadata(data, *metadata);
  if (headerOnly) return;

  config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
  std::unique_ptr<WebPIDecoder, void (*)(WebPIDecoder*)> decoder(WebPIDecode(nullptr, 0, &config), WebPIDelete);
  if (!decoder) {
    progress.Abort();
    return;
  }
  // Fed in pieces, so that a request to stop is seen during a large picture.
  constexpr size_t kPiece = size_t(256) << 10;
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  for (size_t at = 0; at < data.size() && status == VP8_STATUS_SUSPENDED; at += kPiece) {
    if (progress.Aborted()) {
      WebPFreeDecBuffer(&config.output);
      return;
    }
    status = WebPIAppend(decoder.get(), data.data() + at, std::min(kPiece, data.size() - at));
    progress.Report(100.0 * std::min(data.size(), at + kPiece) / data.size());
  }
  int lastRow = 0, outWidth = 0, outHeight = 0, stride = 0;
  const uint8_t* pixels = WebPIDecGetRGB(decoder.get(), &lastRow, &outWidth, &outHeight, &stride);
  if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) lastRow = 0;
  if (!pixels || lastRow <= 0 || outWidth != width || outHeight != height) {
    WebPFreeDecBuffer(&config.output);
    progress.Abort();
    return;
  }
  bitmap.AllocateBuffer(width, height, PixelFormat::Rgb24);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* out = bitmap.RowPointer(y);
    if (y >= lastRow) {
      std::memset(out, 0xFF, static_cast<size_t>(width) * 3);  // never decoded: white, as paper
      continue;
    }
    const uint8_t* in = pixels + static_cast<size_t>(y) * stride;
    if (!alpha) {
      std::memcpy(out, in, static_cast<size_t>(width) * 3);
    } else {
      for (int32_t x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = OverWhite(in[0], in[3]);
        out[1] = OverWhite(in[1], in[3]);
        out[2] = OverWhite(in[2], in[3]);
      }
    }
  }
  decoder.reset();
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK || lastRow < height) progress.ReportDamage("WebP data cut short");
}

}  // namespace qv
