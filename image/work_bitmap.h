#pragma once
// A bare scratch raster (rows bottom-up, 32-bit aligned) used by resampling.
#include <cstdint>
#include <memory>

namespace qv {

class TQvWorkBitmap {
 public:
  TQvWorkBitmap() = default;
  TQvWorkBitmap(int32_t width, int bits_per_pixel, int32_t height) { Allocate(width, bits_per_pixel, height); }

  // Allocates only when width and height are above 0; the same three values keep the block.
  void Allocate(int32_t width, int bits_per_pixel, int32_t height);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int BitsPerPixel() const { return bits_; }
  int32_t RowLen() const { return row_len_; }
  uint8_t* Row(int32_t y) { return data_.get() + int64_t(row_len_) * (height_ - 1 - y); }
  const uint8_t* Row(int32_t y) const { return data_.get() + int64_t(row_len_) * (height_ - 1 - y); }

 private:
  int32_t width_ = 0, height_ = 0, row_len_ = 0;
  int bits_ = 0;
  std::unique_ptr<uint8_t[]> data_;
};

}  // namespace qv
