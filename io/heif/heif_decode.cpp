#include <algorithm>
#include <cstring>
#include <libheif/heif.h>
#include <memory>
#include <vector>

#include "image/pixel_format.h"
#include "io/heif/heif_codec.h"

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

}  // namespace

void DecodeHeifStream(sys::Stream& stream, TQvBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                      bool headerOnly, TEmbeddedMetadata* metadata) {
  const int64_t size = stream.Remaining();
  if (size <= 12) {
    progress.Abort();
    return;
  }
  std::vector<uint8_t> data(static_cast<size_t>(size));
  if (!stream.ReadExact(data)) {
    progress.Abort();
    return;
  }
  TContext context(heif_context_alloc());
  if (!context) {
    progress.Abort();
    return;
  }
  heif_context_set_maximum_image_size_limit(context.get(), kMaxSide);
  if (heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr).code != heif_error_Ok) {
    progress.Abort();
    return;
  }
  heif_image_handle* raw = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok || !raw) {
    progress.Abort();
    return;
  }
  THandle handle(raw);
  const int width = heif_image_handle_get_width(handle.get());
  const int height = heif_image_handle_get_height(handle.get());
  if (width <= 0 || height <= 0) {
    progress.Abort();
    return;
  }
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  params.Width = width;
  params.Height = height;
  params.BitsPerSample = std::max(8, heif_image_handle_get_luma_bits_per_pixel(handle.get()));
  params.SamplesPerPixel = alpha ? 4 : 3;
  if (metadata) TakeMetadata(handle.get(), *metadata);
  if (headerOnly) return;

  TOptions options(heif_decoding_options_alloc());
  if (!options) {
    progress.Abort();
    return;
  }
  options->ignore_transformations = 0;
  heif_image* decoded = nullptr;
  const heif_error error = heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                                             alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                             options.get());
  if (error.code != heif_error_Ok || !decoded) {
    if (decoded) heif_image_release(decoded);
    progress.Abort();
    return;
  }
  TImage image(decoded);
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
    if (progress.Aborted()) return;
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
