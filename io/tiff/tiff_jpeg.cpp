// JPEG inside TIFF: one JPEG stream per strip or tile (with shared tables), and the old-style
// layout where the whole image is one embedded JPEG file.
#include <algorithm>

#include "io/jpeg/jpeg_codec.h"
#include "io/tiff/tiff_internal.h"

namespace qv {

void DecodeTiffJpegChunk(TTIFFVars& Vars, TQvBitmap& Bitmap, int64_t Y0, int64_t Rows, int32_t Width,
                         std::span<const uint8_t> Chunk, int64_t X0, size_t ChunkCount, TProgressRec& Progress) {
  sys::MemoryStream data(Chunk);
  std::unique_ptr<sys::MemoryStream> tables;
  if (!Vars.JPEGTables.empty()) tables = std::make_unique<sys::MemoryStream>(std::span<const uint8_t>(Vars.JPEGTables));

  // With one chunk the decoder reports per row itself; with several, progress moves per chunk and
  // the decoder only shares the failure flag.
  TProgressRec rec;
  if (ChunkCount == 1) {
    rec = Progress;
  } else {
    rec.Aborting = Progress.Aborting;
    rec.Damage = Progress.Damage;
    ++Progress.RowsDone;
    Progress.Report(Progress.RowsDone * Progress.PercentPerChunk);
  }

  // Strips tagged RGB with tables carry their components as R, G, B: take them as they are.
  // Separated (CMYK) data is the TIFF's own ink samples, whatever markers the stream carries.
  const bool rawRgb = tables != nullptr && Vars.Photometric == 2;
  const bool raw = rawRgb || Vars.Photometric == 5;
  // A parameter set of its own keeps the strip's size, resolution and markers out of the image's.
  TIOParamsVals own;
  TQvBitmap part;
  DecodeJpegStream(data, tables.get(), part, own, rec, false, raw);
  if (Progress.Aborted() || !part.HasPixels()) return;
  if (rawRgb && part.PixelFormat() == PixelFormat::Rgb24)
    for (int32_t y = 0; y < part.Height(); ++y) SwapRedBlue(part.RowPointer(y), part.Width());
  if (part.PixelFormat() != Bitmap.PixelFormat()) part.ConvertPixelFormat(Bitmap.PixelFormat());
  if (part.PixelFormat() != Bitmap.PixelFormat()) return;
  const int32_t w = std::min(part.Width(), Width);
  const int32_t h = static_cast<int32_t>(std::min<int64_t>(part.Height(), Rows));
  part.CopyRectTo(Bitmap, 0, 0, static_cast<int32_t>(X0), static_cast<int32_t>(Y0), w, h);
  Vars.PixelsDrawn = true;
}

void ReadOldStyleJpeg(TTIFFVars& Vars, sys::Stream& Stream, int64_t Base, TQvBitmap& Bitmap, TProgressRec& Progress) {
  const int64_t pos = Base + int64_t(uint32_t(Vars.JPEGInterchangeFormat));
  const int64_t left = Stream.Size() - pos;
  if (left <= 0) {
    Progress.Abort();
    return;
  }
  const int64_t n = Vars.JPEGInterchangeFormatLength > 0 ? std::min<int64_t>(Vars.JPEGInterchangeFormatLength, left) : left;
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  Stream.Seek(pos);
  bytes.resize(static_cast<size_t>(std::max<int64_t>(Stream.Read(bytes), 0)));
  sys::MemoryStream jpeg(std::move(bytes));
  TIOParamsVals own;
  DecodeJpegStream(jpeg, nullptr, Bitmap, own, Progress, false, false);
  if (!Progress.Aborted() && Bitmap.HasPixels()) Vars.PixelsDrawn = true;
}

}  // namespace qv
