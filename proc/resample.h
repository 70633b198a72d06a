#pragma once
// Scaling an image buffer into another of a given size, with the filter's method.
#include <cstdint>
#include <memory>
#include <vector>

#include "image/bitmap.h"
#include "image/row_source.h"
#include "proc/progress.h"

namespace qv {

enum TResampleFilter : uint8_t {
  rfNone = 0,
  rfTriangle = 1,
  rfHermite = 2,
  rfBell = 3,
  rfBSpline = 4,
  rfLanczos3 = 5,
  rfMitchell = 6,
  rfNearest = 7,
  rfLinear = 8,
  rfFastLinear = 9,
  rfBilinear = 10,
  rfBicubic = 11,
};

struct TResampleSize {
  int32_t width;
  int32_t height;
};

// The size a (newWidth, newHeight) request gives for a width × height image: −1 keeps the aspect
// ratio from the other side, 0 keeps the current side, other values are taken by magnitude; each
// side is at least 1. Products are taken in 64 bits; a side beyond 32 bits raises EQvImageTooLarge.
// Call only with width, height > 0 and not both requests negative.
TResampleSize ResampleTargetSize(int32_t width, int32_t height, int32_t new_width, int32_t new_height);

// Resamples `source` into `dest`, which must already be allocated at the target size in the
// source's format. Mono1 sources give grey Rgb24 (unless nothing changes in size); sources other
// than Rgb24 and Mono1 are resampled through an Rgb24 copy unless the filter is rfNone. An alpha
// plane of the source is resampled alongside. `progress` is called with (sender, percent).
// `stop` is looked at between bands of rows: once it answers, the work is abandoned and false is
// returned; `dest` then holds only the rows done so far and must not be used. The source is
// changed only where fully transparent pixels of an alpha photo are greyed (as when it finishes).
bool ResampleBuffer(TQvBitmap& source, TQvBitmap& dest, TResampleFilter filter,
                    const TQvProgressEvent& progress = {}, void* sender = nullptr,
                    const TQvStopCheck& stop = {});

// The area resampling of rfBicubic (cubic) or rfBilinear into width × height, over the rows of
// another source as they are asked for: the same bytes ResampleBuffer gives for an Rgb24 buffer of
// those rows, holding five source rows and the column tables. `stop` is looked at between bands of
// source rows and before each row; once it answers, or the source fails, no further row is given.
class TResampledRows final : public TRowSource {
 public:
  TResampledRows(TRowSource& source, int32_t width, int32_t height, bool cubic, TQvStopCheck stop = {});
  ~TResampledRows() override;
  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  const uint8_t* NextRow() override;
  bool Failed() const override { return failed_; }
  std::string Damage() const override { return source_.Damage(); }

 private:
  struct State;
  TRowSource& source_;
  int32_t width_, height_;
  TQvStopCheck stop_;
  std::unique_ptr<State> state_;
  std::vector<uint8_t> row_;
  bool failed_ = false;
};

}  // namespace qv
