/*
 * Sizes the scratch raster, reusing its block only when all three sizes match and one already
 * exists.
 */
#include "image/work_bitmap.h"

#include "image/pixel_format.h"

namespace qv {

void TQvWorkBitmap::Allocate(int32_t width, int bits_per_pixel, int32_t height) {
  if (width == width_ && height == height_ && bits_per_pixel == bits_ && data_) return;
  width_ = width;
  height_ = height;
  bits_ = bits_per_pixel;
  row_len_ = RowLength(width, bits_per_pixel);
  data_.reset();
  if (width > 0 && height > 0) {
    // Computed in 64 bits so that row length times height cannot overflow.
    int64_t size = int64_t(row_len_) * height;
    data_ = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
  }
}

}  // namespace qv
