#pragma once
// A 1- or 8-bit mask with a bounding box of its set pixels: a selection for the operation frame and
// an alpha source for readers. Rows are stored bottom-up like a memory-located buffer.
#include <cstdint>
#include <limits>
#include <memory>

namespace qv {

class TQvMask {
 public:
  static constexpr int32_t kEmptyLeft = std::numeric_limits<int32_t>::max();

  // Zero-fills, marks the box empty and clears Full. Bits other than 1 are taken as 8.
  void Allocate(int32_t width, int32_t height, int bits);
  // Every byte := value; Full := 1-bit mask or value 255.
  void Fill(uint8_t value);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int Bits() const { return bits_; }
  int32_t RowLen() const { return row_len_; }
  uint8_t* RowAddress(int32_t y);
  const uint8_t* RowAddress(int32_t y) const;

  // 0 outside the mask; a 1-bit mask gives its bit (0 or 1).
  int GetPixel(int32_t x, int32_t y) const;
  // Ignored outside. A non-zero value grows the box; a 1-bit mask stores 1 for any non-zero value.
  void SetPixel(int32_t x, int32_t y, int value);

  bool IsEmpty() const { return left == kEmptyLeft; }

  int32_t left = kEmptyLeft, top = 0, right = 0, bottom = 0;
  bool Full = false;

 private:
  int32_t width_ = 0, height_ = 0, row_len_ = 0;
  int bits_ = 1;
  std::unique_ptr<uint8_t[]> data_;
};

}  // namespace qv
