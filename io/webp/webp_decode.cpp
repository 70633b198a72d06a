#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>
#include <webp/decode.h>

#include "image/pixel_format.h"
#include "io/library_job.h"
#include "io/webp/webp_codec.h"

namespace qv {

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A chunk of the file: where its payload starts and the size its header declares (which may run
// past the end of a file cut short).
struct TChunk {
  int64_t at = -1;
  uint32_t size = 0;
  bool Found() const { return at >= 0; }
};

// The chunks of a WebP file that this reader uses, found from their headers alone: nothing of the
// file is read beyond the chunk headers, the VP8X flags and the start of the image data, so that a
// file padded with hundreds of megabytes costs no more than a small one.
struct TLayout {
  std::array<uint8_t, 10> vp8x{};
  bool hasVp8x = false;
  bool animated = false;
  bool lossless = false;
  TChunk alph, image, exif, iccp, xmp;
};

// Files of thousands of chunks are no photos; the walk ends there.
constexpr int kMaxChunks = 4096;
// Metadata chunks larger than this are left out.
constexpr uint32_t kMaxMetadataBytes = uint32_t(32) << 20;

bool ReadAt(sys::Stream& stream, int64_t at, std::span<uint8_t> dest) {
  stream.Seek(at);
  return stream.ReadExact(dest);
}

// The layout libwebp accepts: VP8X first (then any chunks before the image data), or the image
// chunk first.
bool WalkChunks(sys::Stream& stream, TLayout& layout) {
  const int64_t start = stream.Position();
  uint8_t riff[12];
  if (!ReadAt(stream, start, riff) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WEBP", 4) != 0)
    return false;
  const int64_t end = std::min<int64_t>(stream.Size(), start + 8 + int64_t(Le32(riff + 4)));
  int64_t pos = start + 12;
  for (int n = 0; n < kMaxChunks && pos + 8 <= end; ++n) {
    uint8_t head[8];
    if (!ReadAt(stream, pos, head)) break;
    const std::string_view tag(reinterpret_cast<const char*>(head), 4);
    const TChunk chunk{pos + 8, Le32(head + 4)};
    if (n == 0 && tag != "VP8X" && tag != "VP8 " && tag != "VP8L") return false;
    if (tag == "VP8X" && n == 0) {
      if (chunk.size < layout.vp8x.size() || !ReadAt(stream, chunk.at, layout.vp8x)) return false;
      layout.hasVp8x = true;
      layout.animated = (layout.vp8x[0] & 0x02) != 0;
    } else if (tag == "ANIM" || tag == "ANMF") {
      layout.animated = true;
    } else if ((tag == "VP8 " || tag == "VP8L") && !layout.image.Found()) {
      layout.image = chunk;
      layout.lossless = tag == "VP8L";
      if (!layout.hasVp8x) break;  // a simple file holds nothing else
    } else if (tag == "ALPH" && !layout.alph.Found() && !layout.image.Found()) {
      layout.alph = chunk;
    } else if (tag == "EXIF" && !layout.exif.Found()) {
      layout.exif = chunk;
    } else if (tag == "ICCP" && !layout.iccp.Found()) {
      layout.iccp = chunk;
    } else if (tag == "XMP " && !layout.xmp.Found()) {
      layout.xmp = chunk;
    }
    pos = chunk.at + int64_t(chunk.size) + (chunk.size & 1);
  }
  return layout.image.Found() || layout.animated;
}

void PutChunkHeader(std::vector<uint8_t>& out, const char* tag, uint32_t size) {
  out.insert(out.end(), tag, tag + 4);
  out.resize(out.size() + 4);
  PutLe32(out.data() + out.size() - 4, size);
}

// A file of only what the decoder needs, up to the image data: RIFF header, VP8X, the alpha chunk
// when `alpha` holds its bytes, and the image chunk's header. Its RIFF size is that of the file so
// made, so that libwebp's size checks see a consistent file.
std::vector<uint8_t> DecoderPrefix(const TLayout& layout, std::span<const uint8_t> alpha) {
  std::vector<uint8_t> out;
  PutChunkHeader(out, "RIFF", 0);
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  if (layout.hasVp8x) {
    PutChunkHeader(out, "VP8X", uint32_t(layout.vp8x.size()));
    out.insert(out.end(), layout.vp8x.begin(), layout.vp8x.end());
    if (!alpha.empty()) {
      PutChunkHeader(out, "ALPH", uint32_t(alpha.size()));
      out.insert(out.end(), alpha.begin(), alpha.end());
      if (alpha.size() & 1) out.push_back(0);
    }
  }
  PutChunkHeader(out, layout.lossless ? "VP8L" : "VP8 ", layout.image.size);
  const uint64_t riff = out.size() - 8 + uint64_t(layout.image.size) + (layout.image.size & 1);
  PutLe32(out.data() + 4, static_cast<uint32_t>(std::min<uint64_t>(riff, UINT32_MAX)));
  return out;
}

// Width, height and alpha as libwebp reads them from the file's first bytes.
bool ReadFeatures(sys::Stream& stream, const TLayout& layout, WebPBitstreamFeatures& features) {
  std::vector<uint8_t> head = DecoderPrefix(layout, {});
  // VP8 and VP8L keep their sizes in the first ten bytes of the image data.
  std::array<uint8_t, 32> start{};
  const int64_t n = std::min<int64_t>({int64_t(start.size()), int64_t(layout.image.size), stream.Size() - layout.image.at});
  if (n <= 0 || !ReadAt(stream, layout.image.at, std::span(start).first(static_cast<size_t>(n)))) return false;
  head.insert(head.end(), start.begin(), start.begin() + n);
  if (WebPGetFeatures(head.data(), head.size(), &features) != VP8_STATUS_OK) return false;
  // An alpha chunk beside lossy data makes the picture transparent, whatever the flags say.
  if (layout.alph.Found()) features.has_alpha = 1;
  return true;
}

void TakeChunk(sys::Stream& stream, const TChunk& chunk, std::vector<uint8_t>& out) {
  // A chunk cut short by the end of the file, or too large for metadata, is left out.
  if (!chunk.Found() || chunk.size > kMaxMetadataBytes || chunk.at + int64_t(chunk.size) > stream.Size()) return;
  std::vector<uint8_t> data(chunk.size);
  if (ReadAt(stream, chunk.at, data)) out = std::move(data);
}

void TakeMetadata(sys::Stream& stream, const TLayout& layout, TEmbeddedMetadata& metadata) {
  // Only the extended format carries metadata chunks.
  if (!layout.hasVp8x) return;
  TakeChunk(stream, layout.exif, metadata.exif);
  TakeChunk(stream, layout.iccp, metadata.icc);
  TakeChunk(stream, layout.xmp, metadata.xmp);
  // Some writers keep a JPEG's "Exif\0\0" prefix in the chunk.
  static constexpr uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (metadata.exif.size() >= 6 && std::memcmp(metadata.exif.data(), kPrefix, 6) == 0)
    metadata.exif.erase(metadata.exif.begin(), metadata.exif.begin() + 6);
}

// libwebp's decode, fed the image data in pieces from the file, into memory of our own.
class TWebPJob final : public TLibraryJob {
 public:
  TWebPJob(std::shared_ptr<TGuardedStream> stream, const TLayout& layout, std::vector<uint8_t> prefix,
           int32_t width, int32_t height, bool alpha)
      : stream_(std::move(stream)), layout_(layout), prefix_(std::move(prefix)), height_(height) {
    WebPInitDecoderConfig(&config_);
    bpp_ = alpha ? 4 : 3;
    config_.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    config_.output.width = width;
    config_.output.height = height;
  }
  ~TWebPJob() override { decoder_.reset(); }

  bool Allocate() {
    const size_t stride = static_cast<size_t>(config_.output.width) * bpp_;
    if (!pixels_.Allocate(stride * static_cast<size_t>(height_))) return false;
    config_.output.is_external_memory = 1;
    config_.output.u.RGBA.rgba = pixels_.Data();
    config_.output.u.RGBA.stride = static_cast<int>(stride);
    config_.output.u.RGBA.size = pixels_.Size();
    decoder_.reset(WebPIDecode(nullptr, 0, &config_));
    return decoder_ != nullptr;
  }

  void Run() override {
    status_ = WebPIAppend(decoder_.get(), prefix_.data(), prefix_.size());
    // Pieces small enough that a request to stop is seen between them while data still come in.
    constexpr size_t kPiece = size_t(64) << 10;
    std::vector<uint8_t> piece(kPiece);
    int64_t at = layout_.image.at;
    const int64_t end = std::min(stream_->Size(), at + int64_t(layout_.image.size));
    while (status_ == VP8_STATUS_SUSPENDED && at < end && !abandoned) {
      const int64_t got = stream_->ReadAt(at, std::span(piece).first(static_cast<size_t>(std::min<int64_t>(kPiece, end - at))));
      if (got <= 0) break;
      status_ = WebPIAppend(decoder_.get(), piece.data(), static_cast<size_t>(got));
      at += got;
      int lastRow = 0;
      WebPIDecGetRGB(decoder_.get(), &lastRow, nullptr, nullptr, nullptr);
      percent = static_cast<int>(99.0 * lastRow / height_);
    }
    int width = 0, height = 0;
    if (!WebPIDecGetRGB(decoder_.get(), &rows_, &width, &height, nullptr) || width != config_.output.width ||
        height != height_)
      rows_ = 0;
    decoder_.reset();  // its own buffers go; the pixels stay in ours
  }

  VP8StatusCode status_ = VP8_STATUS_SUSPENDED;
  int rows_ = 0;  // rows decoded
  int bpp_ = 3;
  TDecodeMemory pixels_;

 private:
  struct TDelete {
    void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
  };
  std::shared_ptr<TGuardedStream> stream_;
  TLayout layout_;
  std::vector<uint8_t> prefix_;
  int32_t height_;
  WebPDecoderConfig config_;
  std::unique_ptr<WebPIDecoder, TDelete> decoder_;
};

}  // namespace

uint64_t WebPDecodeBytes(int32_t width, int32_t height, bool alpha, uint64_t dataBytes) {
  const uint64_t pixels = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
  // Our pixel memory, the buffer's rows (aligned to four bytes), the image data libwebp keeps while
  // it decodes, and its row caches and tables.
  const uint64_t rowBytes = (uint64_t(std::max(width, 0)) * 3 + 3) / 4 * 4;
  return pixels * (alpha ? 4 : 3) + rowBytes * uint64_t(std::max(height, 0)) + dataBytes +
         uint64_t(std::max(width, 0)) * 64 + (uint64_t(1) << 20);
}

void DecodeWebPStream(sys::Stream& stream, TQvBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                      bool headerOnly, TEmbeddedMetadata* metadata) {
  TLayout layout;
  WebPBitstreamFeatures features{};
  if (!WalkChunks(stream, layout) || layout.animated || !ReadFeatures(stream, layout, features)) {
    progress.Abort();
    return;
  }
  const int32_t width = features.width, height = features.height;
  if (width <= 0 || height <= 0 || features.has_animation) {
    progress.Abort();
    return;
  }
  const bool alpha = features.has_alpha != 0;
  params.Width = width;
  params.Height = height;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = alpha ? 4 : 3;
  params.WebPLossless = layout.lossless;
  if (metadata) TakeMetadata(stream, layout, *metadata);
  if (headerOnly) return;

  // A lossless file of a few dozen bytes may truly hold a flat picture of 16383 × 16383: the size of
  // the file says nothing. What the photo was granted decides, before anything is allocated.
  auto inFile = [&](const TChunk& c) {
    return c.Found() ? std::min<uint64_t>(c.size, uint64_t(std::max<int64_t>(0, stream.Size() - c.at))) : 0;
  };
  const uint64_t data = inFile(layout.image) + inFile(layout.alph);
  if (progress.MemoryLimit && WebPDecodeBytes(width, height, alpha, data) > progress.MemoryLimit) {
    progress.Abort();
    return;
  }
  std::vector<uint8_t> alphaBytes;
  if (layout.hasVp8x && layout.alph.Found()) {
    // The alpha plane comes before the colour data: it is part of what the decoder is given first.
    alphaBytes.resize(static_cast<size_t>(inFile(layout.alph)));
    if (!ReadAt(stream, layout.alph.at, alphaBytes)) {
      progress.Abort();
      return;
    }
  }
  auto guarded = std::make_shared<TGuardedStream>(stream);
  TGuardedStreamScope closeGuard(guarded);
  auto job = std::make_shared<TWebPJob>(guarded, layout, DecoderPrefix(layout, alphaBytes), width, height, alpha);
  alphaBytes = {};
  if (!job->Allocate()) {
    progress.Abort();
    return;
  }
  if (!RunLibraryJob(job, progress)) return;  // stopped: the job ends on its own
  const int lastRow = job->status_ == VP8_STATUS_OK || job->status_ == VP8_STATUS_SUSPENDED ? job->rows_ : 0;
  if (lastRow <= 0) {
    progress.Abort();
    return;
  }
  bitmap.AllocateBuffer(width, height, PixelFormat::Rgb24);
  const size_t stride = static_cast<size_t>(width) * job->bpp_;
  const uint8_t* pixels = job->pixels_.Data();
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
    // The rows copied are given back as the buffer's fill, so the two are never both whole.
    if ((y & 63) == 63) {
      job->pixels_.ReleaseBefore((static_cast<size_t>(y) + 1) * stride);
      progress.Report(99);
      if (progress.Aborted()) return;
    }
  }
  if (job->status_ != VP8_STATUS_OK || lastRow < height) progress.ReportDamage("WebP data cut short");
}

}  // namespace qv
