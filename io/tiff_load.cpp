// TIFF loads through the front end: files, streams (optionally behind a 12-byte block header) and
// the parameters-only read.
#include <cstring>

#include "io/image_io.h"
#include "io/jpeg_metadata.h"
#include "io/texts.h"
#include "io/tiff/tiff_reader.h"

namespace qv {

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// LoadTiffStream has no result, but LoadTiffFile gives back the image count the reader met; the
// stream load leaves it here for the file load on the same thread.
thread_local int32_t last_tiff_image_count = 0;

}  // namespace

int32_t TQvImageIO::LoadTiffFile(const std::filesystem::path& fileName) {
  Aborting = true;
  last_tiff_image_count = 0;
  if (!bitmap_) {
    FinishWork();
    return 0;
  }
  auto stream = OpenForReading(fileName);
  const bool headers = StreamHeaders;
  StreamHeaders = false;  // a file carries no block header
  try {
    LoadTiffStream(*stream);
  } catch (...) {
    StreamHeaders = headers;
    throw;
  }
  StreamHeaders = headers;
  stream.reset();
  params_->FileName = fileName.string();
  return last_tiff_image_count;
}

void TQvImageIO::LoadTiffStream(sys::Stream& stream) {
  Aborting = false;
  last_tiff_image_count = 0;
  if (!bitmap_) {
    FinishWork();
    return;
  }
  params_->ClearForLoad();

  // An optional block header: "TIFF", a zero byte, and at 8 the length of the TIFF data after it.
  const int64_t header_pos = stream.Position();
  uint8_t header[12] = {};
  if (StreamHeaders) {
    if (!stream.ReadExact(header) || std::memcmp(header, "TIFF", 4) != 0 || header[4] != 0) {
      Aborting = true;
      FinishWork();
      return;
    }
  }

  TProgressRec progress = MakeProgress();
  bitmap_->DropAlphaPlane();
  std::unique_ptr<TQvMask> mask;
  int32_t count = 0;
  const bool drawn = DecodeTiffStream(bitmap_, stream, count, params_.get(), progress, false, mask, !StreamHeaders,
                                      false, false);
  last_tiff_image_count = count;
  // A load that found no image leaves the previous photo untouched by the reader; empty the buffer
  // so that nobody takes it for this file's pixels.
  if (!drawn && !Aborting && bitmap_->HasPixels()) bitmap_->AllocateBuffer(0, 0, PixelFormat::None);

  ApplyDefaultDpi();
  TiffMetadataToJpeg(*params_);
  if (mask && drawn) bitmap_->AlphaPlane().CopyFromMask(mask.get());
  mask.reset();
  if (AutoAdjustDPI) AdjustDpiAspect();
  if (StreamHeaders) stream.Seek(header_pos + 12 + int64_t(Le32(header + 8)));

  PassDpiToView();
  params_->FileName.clear();
  params_->FileType = 1;
  UpdateView();
  FinishWork();
}

void TQvImageIO::ReadTiffParams(sys::Stream& stream, TProgressRec& progress) {
  std::unique_ptr<TQvMask> mask;
  int32_t count = 0;
  DecodeTiffStream(nullptr, stream, count, params_.get(), progress, true, mask, true, true, false);
}

}  // namespace qv
