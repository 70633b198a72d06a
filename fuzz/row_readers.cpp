// The TIFF and BMP row readers against the whole loads, on files of any shape: the rows must be
// the bytes the load draws into its colour buffer, a load that fails or draws no picture must end
// the rows with a failure, a header the load refuses must be refused, the damage notes must agree,
// and nothing may read or write out of bounds. Any disagreement stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "io/bmp/bmp_reader.h"
#include "io/tiff/lzw_decoder.h"
#include "io/tiff/tiff_load.h"
#include "io/tiff/tiff_rows.h"
#include "sys/stream.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Outcome {
  bool aborting = false;
  std::string damage;
  qv::TProgressRec progress;
  qv::TIOParamsVals params;
  Outcome(bool native, bool upright, int32_t index) {
    progress.Aborting = &aborting;
    progress.Damage = &damage;
    params.NativePixelFormat = native;
    params.TiffApplyOrientation = upright;
    params.TiffImageIndex = index;
  }
};

// The rows against the whole load's buffer (drawn: the load says it holds the image's pixels).
void Compare(qv::TRowSource* rows, Outcome& byRows, qv::TQvBitmap& bitmap, bool drawn, const Outcome& whole) {
  if (!rows) {
    // Declined (the load is the way) or refused as the load refuses it.
    Require(!byRows.aborting || whole.aborting);
    return;
  }
  Require(!byRows.aborting);
  // A load that failed before it had a buffer (one too large for memory) says nothing of rows.
  const bool buffer = bitmap.HasPixels();
  if (whole.aborting && !buffer) return;
  if (buffer) {
    Require(bitmap.PixelFormat() == qv::PixelFormat::Rgb24);
    Require(rows->Width() == bitmap.Width() && rows->Height() == bitmap.Height());
  }
  const size_t bytes = size_t(3) * size_t(rows->Width());
  int32_t given = 0;
  while (const uint8_t* row = rows->NextRow()) {
    Require(given < rows->Height());
    if (buffer) Require(std::memcmp(row, bitmap.RowPointer(given), bytes) == 0);
    ++given;
  }
  Require(rows->NextRow() == nullptr);
  if (whole.aborting || !drawn || !buffer) {
    Require(rows->Failed());
  } else {
    Require(!rows->Failed() && given == rows->Height());
    Require(byRows.damage == whole.damage);
  }
}

void Tiff(std::span<const uint8_t> bytes, bool native, bool upright, int32_t index) {
  Outcome whole(native, upright, index);
  qv::sys::MemoryStream stream(bytes);
  qv::TQvBitmap bitmap;
  const bool drawn = qv::LoadTiffImage(stream, bitmap, whole.params, whole.progress, true).drawn;
  Outcome byRows(native, upright, index);
  std::unique_ptr<qv::TRowSource> rows =
      qv::OpenTiffRows(std::make_unique<qv::sys::MemoryStream>(bytes), byRows.params, byRows.progress);
  Compare(rows.get(), byRows, bitmap, drawn, whole);
}

void Bmp(std::span<const uint8_t> bytes, bool native) {
  Outcome whole(native, false, 0);
  qv::sys::MemoryStream stream(bytes);
  qv::TQvBitmap bitmap;
  qv::DecodeBmpStream(stream, bitmap, stream.Size(), true, false, whole.progress, whole.params);
  Outcome byRows(native, false, 0);
  std::unique_ptr<qv::TRowSource> rows =
      qv::OpenBmpRows(std::make_unique<qv::sys::MemoryStream>(bytes), byRows.params, byRows.progress);
  // A bitmap load that fails keeps the rows it drew; one that succeeds has drawn the picture.
  Compare(rows.get(), byRows, bitmap, !whole.aborting, whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (qv::InstallDefaultTiffLzwDecoder(), true);
  (void)installed;
  const std::span<const uint8_t> bytes(data, size);
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
    Bmp(bytes, false);
    Bmp(bytes, true);
  } else {
    // Colour and native output, the orientation the load turns, and the second image.
    Tiff(bytes, false, false, 0);
    Tiff(bytes, true, true, 0);
    Tiff(bytes, false, false, 1);
  }
  return 0;
}
