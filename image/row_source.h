#pragma once
// A picture handed out a row at a time, top to bottom: a decoder reading a file as it goes, a
// resampler working over another source's rows, or an image buffer. The conversions that need no
// whole picture chain these, so that a photo of any size passes through a few rows of memory.
#include <cstdint>
#include <string>

#include "image/bitmap.h"

namespace qv {

class TRowSource {
 public:
  virtual ~TRowSource() = default;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  // The next row: Width() pixels of 3 bytes (blue, green, red), valid until the next call. Null once Height() rows were given, and when the source failed
  // (Failed() then tells); a failed source gives no further row.
  virtual const uint8_t* NextRow() = 0;
  virtual bool Failed() const = 0;
  // What a decoder found damaged in its data so far (truncated, corrupt segments); empty for none.
  virtual std::string Damage() const { return {}; }
};

// The rows of an Rgb24 buffer, where they lie.
class TBitmapRows final : public TRowSource {
 public:
  explicit TBitmapRows(TQvBitmap& bitmap) : bitmap_(bitmap) {}
  int32_t Width() const override { return bitmap_.Width(); }
  int32_t Height() const override { return bitmap_.Height(); }
  const uint8_t* NextRow() override { return next_ < bitmap_.Height() ? bitmap_.RowPointer(next_++) : nullptr; }
  bool Failed() const override { return false; }

 private:
  TQvBitmap& bitmap_;
  int32_t next_ = 0;
};

}  // namespace qv
