/*
 * Holds a 1- or 8-bit mask in one zero-filled block with bottom-up rows, plus a bounding box of
 * pixels written non-zero and a Full flag. Without an allocated block, GetPixel and SetPixel
 * ignore every coordinate.
 */
#include "image/mask.h"

#include <algorithm>
#include <cstring>

#include "image/pixel_format.h"

namespace qv {

void TQvMask::Allocate(int32_t width, int32_t height, int bits) {
  bits_ = bits == 1 ? 1 : 8;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  row_len_ = RowLength(width_, bits_);
  int64_t size = int64_t(row_len_) * height_;
  data_ = size > 0 ? std::make_unique<uint8_t[]>(static_cast<size_t>(size)) : nullptr;  // zero-filled
  left = kEmptyLeft;
  top = right = bottom = 0;
  Full = false;
}

void TQvMask::Fill(uint8_t value) {
  if (data_) std::memset(data_.get(), value, static_cast<size_t>(int64_t(row_len_) * height_));
  Full = bits_ == 1 || value == 255;
}

// Rows are stored bottom-up: with height 4, row 0 starts at 3 × row_len_ and row 3 at offset 0.
uint8_t* TQvMask::RowAddress(int32_t y) { return data_.get() + int64_t(row_len_) * (height_ - 1 - y); }
const uint8_t* TQvMask::RowAddress(int32_t y) const {
  return data_.get() + int64_t(row_len_) * (height_ - 1 - y);
}

int TQvMask::GetPixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || !data_) return 0;
  const uint8_t* row = RowAddress(y);
  // Bit 0x80 >> (x and 7) of byte x >> 3: x = 10 reads byte 1 with mask 0x20.
  if (bits_ == 1) return (row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
  return row[x];
}

void TQvMask::SetPixel(int32_t x, int32_t y, int value) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || !data_) return;
  if (value != 0) {
    // The first non-zero write sets the box to that one pixel; writing zero never shrinks it.
    if (IsEmpty()) {
      left = right = x;
      top = bottom = y;
    } else {
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // In an 8-bit mask any value other than 255 makes the mask no longer full.
  if (Full && !(bits_ == 1 || value == 255)) Full = false;
  uint8_t* row = RowAddress(y);
  if (bits_ == 1) {
    uint8_t bit = 0x80 >> (x & 7);
    if (value != 0)
      row[x >> 3] |= bit;
    else
      row[x >> 3] &= uint8_t(~bit);
  } else {
    row[x] = static_cast<uint8_t>(value);
  }
}

}  // namespace qv
