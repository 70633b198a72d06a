#include <algorithm>
#include <cstring>
#include <libheif/heif.h>
#include <memory>
#include <optional>
#include <vector>

#include "image/pixel_format.h"
#include "io/heif/heif_boxes.h"
#include "io/heif/heif_codec.h"
#include "io/library_job.h"

namespace qv {

namespace {

template <typename T, void (*Free)(T*)>
struct TFree {
  void operator()(T* p) const { Free(p); }
};
using TContext = std::unique_ptr<heif_context, TFree<heif_context, heif_context_free>>;
using THandle = std::unique_ptr<const heif_image_handle, TFree<const heif_image_handle, heif_image_handle_release>>;
using TImage = std::unique_ptr<const heif_image, TFree<const heif_image, heif_image_release>>;
using TOptions = std::unique_ptr<heif_decoding_options, TFree<heif_decoding_options, heif_decoding_options_free>>;

// Largest side libheif is asked to decode; the front end's memory budget keeps larger photos from
// being read at all.
constexpr int kMaxSide = 1 << 16;

void TakeMetadata(const heif_image_handle* handle, TEmbeddedMetadata& metadata) {
  heif_item_id ids[4];
  const int count = heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", ids, 4);
  if (count > 0) {
    const size_t size = heif_image_handle_get_metadata_size(handle, ids[0]);
    std::vector<uint8_t> block(size);
    if (size > 4 && heif_image_handle_get_metadata(handle, ids[0], block.data()).code == heif_error_Ok) {
      // The block starts with the 32-bit offset of the TIFF header behind these four bytes.
      const uint32_t skip = (uint32_t(block[0]) << 24) | (uint32_t(block[1]) << 16) | (uint32_t(block[2]) << 8) | block[3];
      if (skip <= size - 4) metadata.exif.assign(block.begin() + 4 + skip, block.end());
    }
  }
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    std::vector<uint8_t> icc(size);
    if (size > 0 && heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok)
      metadata.icc = std::move(icc);
  }
  heif_item_id xmp[4];
  const int xmpCount = heif_image_handle_get_list_of_metadata_block_IDs(handle, "mime", xmp, 4);
  for (int i = 0; i < xmpCount; ++i) {
    const char* content = heif_image_handle_get_metadata_content_type(handle, xmp[i]);
    if (!content || std::strcmp(content, "application/rdf+xml") != 0) continue;
    std::vector<uint8_t> packet(heif_image_handle_get_metadata_size(handle, xmp[i]));
    if (!packet.empty() && heif_image_handle_get_metadata(handle, xmp[i], packet.data()).code == heif_error_Ok)
      metadata.xmp = std::move(packet);
    break;
  }
}

// libheif reads the file through this, from the caller's stream: only the boxes and the item data it
// needs, never the whole file. The offsets are the file's own (the stream may start inside a
// larger one).
struct THeifSource {
  std::shared_ptr<TGuardedStream> stream;
  int64_t base = 0;
  int64_t position = 0;
};

int64_t SourcePosition(void* user) { return static_cast<THeifSource*>(user)->position; }

// libheif asks only for bytes it was told are there, and takes a failed read for a broken promise
// (it stops the process). A read that comes short (the file shrank, or the decode was given up and
// the stream is gone) gives zeros instead: a damaged picture, which the decoder reports, and which
// a given-up decode ends on soon.
int SourceRead(void* data, size_t size, void* user) {
  auto* source = static_cast<THeifSource*>(user);
  auto* bytes = static_cast<uint8_t*>(data);
  const int64_t got = std::max<int64_t>(0, source->stream->ReadAt(source->base + source->position, {bytes, size}));
  std::fill(bytes + got, bytes + size, uint8_t(0));
  source->position += static_cast<int64_t>(size);
  return 0;
}

int SourceSeek(int64_t position, void* user) {
  auto* source = static_cast<THeifSource*>(user);
  if (position < 0 || position > source->stream->Size() - source->base) return 1;
  source->position = position;
  return 0;
}

heif_reader_grow_status SourceWait(int64_t size, void* user) {
  auto* source = static_cast<THeifSource*>(user);
  return size <= source->stream->Size() - source->base ? heif_reader_grow_status_size_reached
                                                       : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kSourceReader{1, SourcePosition, SourceRead, SourceSeek, SourceWait};

// The 'meta' box is read whole for the grid's facts; one larger than this is no photo's.
constexpr int64_t kMaxMetaBytes = int64_t(16) << 20;

// The payload of the top-level 'meta' box, found from the box headers.
std::vector<uint8_t> ReadMetaBox(THeifSource& source) {
  const int64_t size = source.stream->Size() - source.base;
  int64_t pos = 0;
  for (int n = 0; n < 1024 && pos + 8 <= size; ++n) {
    uint8_t head[16];
    if (source.stream->ReadAt(source.base + pos, std::span(head, 8)) != 8) break;
    uint64_t boxSize = (uint64_t(head[0]) << 24) | (uint64_t(head[1]) << 16) | (uint64_t(head[2]) << 8) | head[3];
    int64_t header = 8;
    if (boxSize == 1) {
      if (source.stream->ReadAt(source.base + pos + 8, std::span(head + 8, 8)) != 8) break;
      boxSize = 0;
      for (int i = 8; i < 16; ++i) boxSize = (boxSize << 8) | head[i];
      header = 16;
    } else if (boxSize == 0) {
      boxSize = static_cast<uint64_t>(size - pos);
    }
    if (boxSize < static_cast<uint64_t>(header) || boxSize > static_cast<uint64_t>(size - pos)) break;
    if (std::memcmp(head + 4, "meta", 4) == 0) {
      if (boxSize - header > static_cast<uint64_t>(kMaxMetaBytes)) break;
      std::vector<uint8_t> meta(static_cast<size_t>(boxSize) - static_cast<size_t>(header));
      if (source.stream->ReadAt(source.base + pos + header, meta) != static_cast<int64_t>(meta.size())) break;
      return meta;
    }
    pos += static_cast<int64_t>(boxSize);
  }
  return {};
}

// libheif's decode of the primary image, apart from the caller (libheif cannot be stopped inside a
// decode). It owns the context, the handle and the source, so that a decode given up may finish
// on its own.
class THeifJob final : public TLibraryJob {
 public:
  explicit THeifJob(std::shared_ptr<TGuardedStream> stream, int64_t base) {
    source_.stream = std::move(stream);
    source_.base = base;
  }
  ~THeifJob() override {
    image_.reset();
    handle_.reset();
    context_.reset();
  }

  bool Open() {
    context_.reset(heif_context_alloc());
    if (!context_) return false;
    heif_context_set_maximum_image_size_limit(context_.get(), kMaxSide);
    if (heif_context_read_from_reader(context_.get(), &kSourceReader, &source_, nullptr).code != heif_error_Ok)
      return false;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context_.get(), &raw).code != heif_error_Ok || !raw) return false;
    handle_.reset(raw);
    return true;
  }

  void Run() override {
    TOptions options(heif_decoding_options_alloc());
    if (!options) return;
    options->ignore_transformations = 0;
    // A grid reports its tiles as they are done.
    options->progress_user_data = this;
    options->start_progress = [](heif_progress_step, int maximum, void* user) {
      static_cast<THeifJob*>(user)->steps_ = std::max(maximum, 1);
    };
    options->on_progress = [](heif_progress_step, int done, void* user) {
      auto* job = static_cast<THeifJob*>(user);
      job->percent = static_cast<int>(99.0 * done / job->steps_.load());
    };
    heif_image* decoded = nullptr;
    const heif_error error = heif_decode_image(handle_.get(), &decoded, heif_colorspace_RGB,
                                               alpha_ ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                               options.get());
    if (error.code != heif_error_Ok || !decoded) {
      if (decoded) heif_image_release(decoded);
      return;
    }
    image_.reset(decoded);
  }

  // libheif and its codecs keep C++ objects of their own until the process ends.
  bool FinishBeforeExit() const override { return true; }

  THeifSource source_;
  TContext context_;
  THandle handle_;
  TImage image_;
  bool alpha_ = false;

 private:
  std::atomic<int> steps_{1};
};

}  // namespace

uint64_t HeifDecodeBytes(int32_t width, int32_t height, bool alpha, int32_t bitsPerSample, bool grid) {
  const uint64_t pixels = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
  const uint64_t sample = bitsPerSample > 8 ? 2 : 1;
  // The codec's planes: a grid is drawn whole into full-resolution planes, one a channel; a single
  // picture comes as 4:2:0 planes, with the codec's reference picture beside them.
  const uint64_t planes = grid ? (alpha ? 4 : 3) * sample : 3 * sample;
  // Then libheif's interleaved copy, our buffer (rows aligned to four bytes), and the tiles and
  // tables the codec holds while it works.
  const uint64_t rowBytes = (uint64_t(std::max(width, 0)) * 3 + 3) / 4 * 4;
  return pixels * (planes + (alpha ? 4 : 3)) + rowBytes * uint64_t(std::max(height, 0)) + (uint64_t(16) << 20);
}

void DecodeHeifStream(sys::Stream& stream, TQvBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                      bool headerOnly, TEmbeddedMetadata* metadata) {
  if (stream.Remaining() <= 12) {
    progress.Abort();
    return;
  }
  auto guarded = std::make_shared<TGuardedStream>(stream);
  TGuardedStreamScope closeGuard(guarded);
  auto job = std::make_shared<THeifJob>(guarded, stream.Position());
  if (!job->Open()) {
    progress.Abort();
    return;
  }
  const heif_image_handle* handle = job->handle_.get();
  const int width = heif_image_handle_get_width(handle);
  const int height = heif_image_handle_get_height(handle);
  if (width <= 0 || height <= 0) {
    progress.Abort();
    return;
  }
  const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  job->alpha_ = alpha;
  params.Width = width;
  params.Height = height;
  params.BitsPerSample = std::max(8, heif_image_handle_get_luma_bits_per_pixel(handle));
  params.SamplesPerPixel = alpha ? 4 : 3;
  if (metadata) TakeMetadata(handle, *metadata);
  if (headerOnly) return;

  // A grid whose tiles leave part of the picture it declares uncovered is damaged: libheif would
  // draw the rest black, at the full declared size.
  const std::vector<uint8_t> meta = ReadMetaBox(job->source_);
  const THeifPrimary primary = ReadHeifPrimary(meta, [&](uint64_t offset, std::span<uint8_t> dest) {
    return offset <= uint64_t(INT64_MAX - job->source_.base) &&
           guarded->ReadAt(job->source_.base + int64_t(offset), dest) == int64_t(dest.size());
  });
  const std::optional<THeifGrid>& grid = primary.grid;
  if (grid && !grid->Covered()) {
    progress.ReportDamage("HEIF grid tiles do not cover the picture");
    progress.Abort();
    return;
  }
  if (primary.identityOfNoImage) {
    progress.ReportDamage("HEIF picture derived from an item that is no picture");
    progress.Abort();
    return;
  }
  // The decoded planes are as large as the stored picture, before any crop.
  const int storedWidth = std::max(heif_image_handle_get_ispe_width(handle), width);
  const int storedHeight = std::max(heif_image_handle_get_ispe_height(handle), height);
  if (progress.MemoryLimit &&
      HeifDecodeBytes(storedWidth, storedHeight, alpha, params.BitsPerSample, grid.has_value()) > progress.MemoryLimit) {
    progress.Abort();
    return;
  }
  if (!RunLibraryJob(job, progress)) return;  // stopped: the decode ends on its own
  TImage image = std::move(job->image_);
  if (!image) {
    progress.Abort();
    return;
  }
  int stride = 0;
  const uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int outWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int outHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
  // A picture of another size than the file declares (a forged coding parameter set) is not the
  // photo the header read promised, nor what the memory estimate was made for.
  if (!pixels || outWidth != width || outHeight != height) {
    progress.Abort();
    return;
  }
  bitmap.AllocateBuffer(outWidth, outHeight, PixelFormat::Rgb24);
  const int step = alpha ? 4 : 3;
  for (int y = 0; y < outHeight; ++y) {
    if ((y & 63) == 63) {
      progress.Report(99);
      if (progress.Aborted()) return;
    }
    const uint8_t* in = pixels + static_cast<size_t>(y) * stride;
    uint8_t* out = bitmap.RowPointer(y);
    for (int x = 0; x < outWidth; ++x, in += step, out += 3) {
      const uint8_t a = alpha ? in[3] : 255;
      out[0] = OverWhite(in[2], a);
      out[1] = OverWhite(in[1], a);
      out[2] = OverWhite(in[0], a);
    }
  }
  progress.Report(100);
}

}  // namespace qv
