// Encoding an image buffer as a JPEG stream.
#include <algorithm>
#include <cstring>
#include <vector>

#include "io/jpeg/color_convert.h"
#include "io/jpeg/jpeg_codec.h"
#include "io/jpeg/jpeg_internal.h"

namespace qv {


using jpeg_detail::AttachDestination;
using jpeg_detail::ErrorManager;
using jpeg_detail::InitErrorManager;
using jpeg_detail::JpegGuard;
using jpeg_detail::StreamDestination;

namespace {

struct Compressor {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  StreamDestination dest{};
  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() { jpeg_destroy_compress(&cinfo); }
};

// A JFIF header from the list would follow the library's own header marker; after an Adobe marker
// it makes decoders read RGB-coded data as YCbCr. The library always writes the right one itself.
bool IsJfifHeader(const TQvMarkerList& markers, int32_t i) {
  if (markers.CodeAt(i) != JPEG_APP0) return false;
  std::span<const uint8_t> data = markers.BytesAt(i);
  return data.size() >= 4 && std::memcmp(data.data(), "JFIF", 4) == 0;
}

// Rows of a progressive (or Huffman-optimised) encode only gather coefficients; the library codes
// every scan inside jpeg_finish_compress, well over a second for 48 megapixels. These passes report
// through the library's progress hook, so that a caller that stops the save between rows can stop
// it there too: the rows take the first half of the percentages, the passes the rest (below 100,
// which stays the report of a finished encode).
constexpr double kRowShareOfPasses = 50;

struct FinishPasses {
  jpeg_progress_mgr pub;  // first member: the library sees only this part
  TProgressRec* progress;
  bool* abortFlag;
  bool stopped;   // the hook left through the error exit because the caller stopped the save
  int firstPass;  // the pass the hook first saw, or -1
};

void FinishPassesMonitor(j_common_ptr cinfo) {
  auto* m = reinterpret_cast<FinishPasses*>(cinfo->progress);
  if (m->firstPass < 0) m->firstPass = m->pub.completed_passes;
  const int passes = std::max(1, m->pub.total_passes - m->firstPass);
  const double inPass = m->pub.pass_limit > 0 ? double(m->pub.pass_counter) / double(m->pub.pass_limit) : 0;
  const double share = (m->pub.completed_passes - m->firstPass + inPass) / passes;
  try {
    m->progress->Report(kRowShareOfPasses + share * (99 - kRowShareOfPasses));
  } catch (...) {
    *m->abortFlag = true;  // nothing may unwind through the library's frames
  }
  if (!*m->abortFlag) return;
  m->stopped = true;
  (*cinfo->err->error_exit)(cinfo);  // jumps back to the guard around jpeg_finish_compress
}

}  // namespace

void EncodeJpegStream(sys::Stream& stream, TQvBitmap& bitmap, const TIOParamsVals& params,
                      TProgressRec& progress) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0 || !bitmap.HasPixels()) {
    progress.Abort();
    return;
  }
  // Rows are handed to the library as 3-byte blue-green-red pixels; anything else (a bilevel
  // image in practice) is encoded from an Rgb24 copy.
  TQvBitmap* source = &bitmap;
  std::unique_ptr<TQvBitmap> copy;
  if (bitmap.PixelFormat() != PixelFormat::Rgb24) {
    copy = std::make_unique<TQvBitmap>();
    copy->Assign(&bitmap);
    copy->ConvertPixelFormat(PixelFormat::Rgb24);
    source = copy.get();
  }
  TBitmapRows rows(*source);
  EncodeJpegRows(stream, rows, params, progress);
}

void EncodeJpegRows(sys::Stream& stream, TRowSource& rows, const TIOParamsVals& params, TProgressRec& progress) {
  bool ownFlag = false;
  bool* abortFlag = progress.Aborting ? progress.Aborting : &ownFlag;
  const int32_t width = rows.Width();
  const int32_t height = rows.Height();
  if (width <= 0 || height <= 0) {
    *abortFlag = true;
    return;
  }

  Compressor c;
  InitErrorManager(c.err, abortFlag);
  c.cinfo.err = &c.err.pub;
  j_compress_ptr cinfo = &c.cinfo;
  JpegGuard(c.err, [&] {
    jpeg_CreateCompress(cinfo, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
  });
  AttachDestination(cinfo, c.dest, stream, abortFlag);
  if (*abortFlag) return;

  cinfo->image_width = static_cast<JDIMENSION>(width);
  cinfo->image_height = static_cast<JDIMENSION>(height);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_EXT_BGR;  // the byte order of an Rgb24 row
  J_COLOR_SPACE jpegSpace = JCS_RGB;
  bool cmykIn = false;
  switch (params.JpegColorSpace) {
    case 0: jpegSpace = JCS_RGB; break;
    case 1: jpegSpace = JCS_GRAYSCALE; break;
    case 2: jpegSpace = JCS_YCbCr; break;
    case 3: jpegSpace = JCS_CMYK; cmykIn = true; break;
    case 4: jpegSpace = JCS_YCCK; cmykIn = true; break;
    default: jpegSpace = JCS_RGB; break;
  }
  if (cmykIn) {
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_CMYK;
  }
  // The colour space decides the header marker: JFIF for grayscale and YCbCr, Adobe otherwise.
  JpegGuard(c.err, [&] {
    jpeg_set_defaults(cinfo);
    jpeg_set_colorspace(cinfo, jpegSpace);
  });

  // Written only with a JFIF header.
  cinfo->density_unit = 1;
  cinfo->X_density = static_cast<UINT16>(params.DpiX() != 0 ? params.DpiX() : DefaultDpiX);
  cinfo->Y_density = static_cast<UINT16>(params.DpiY() != 0 ? params.DpiY() : DefaultDpiY);

  switch (params.JpegDctMethod) {
    case 0: cinfo->dct_method = JDCT_ISLOW; break;
    case 1: cinfo->dct_method = JDCT_IFAST; break;
    case 2: cinfo->dct_method = JDCT_FLOAT; break;
    default: break;
  }
  cinfo->optimize_coding = params.JpegOptimalHuffman ? TRUE : FALSE;
  cinfo->smoothing_factor = params.JpegSmoothing;

  JpegGuard(c.err, [&] {
    jpeg_set_quality(cinfo, params.JpegQuality, TRUE);
    if (params.JpegProgressive) jpeg_simple_progression(cinfo);
    jpeg_start_compress(cinfo, TRUE);
  });
  // Only an encode that codes its scans at the end has passes worth reporting; the others keep
  // the hook unset, and their rows report 0 to 100 as before.
  const bool passesAtEnd = cinfo->progressive_mode || cinfo->optimize_coding;

  // The source's markers go right after the library's own header marker. An Adobe marker describes
  // the colour coding of the file it came from, never of this one.
  const TQvMarkerList& markers = params.JpegMarkers;
  for (int32_t i = 0; i < markers.Count(); ++i) {
    if (markers.CodeAt(i) == 0xEE || IsJfifHeader(markers, i)) continue;
    const uint8_t code = markers.CodeAt(i);
    const uint8_t* data = markers.DataAt(i);
    const unsigned length = markers.LengthAt(i);
    // A marker's 16-bit length counts itself: 65,533 payload bytes at most. A longer entry cannot be
    // written as one marker; it is left out and the photo keeps the rest.
    if (length > 65533) continue;
    JpegGuard(c.err, [&] { jpeg_write_marker(cinfo, code, data, length); });
  }

  progress.PercentPerRow = (passesAtEnd ? kRowShareOfPasses : 100.0) / height;
  progress.RowsDone = 0;
  std::vector<uint8_t> scratch(cmykIn ? static_cast<size_t>(width) * 4 : 0);
  while (cinfo->next_scanline < cinfo->image_height) {
    // The library only reads the rows it is given.
    uint8_t* row = const_cast<uint8_t*>(rows.NextRow());
    if (!row) {
      *abortFlag = true;  // the source failed or was stopped: the stream stays short
      break;
    }
    JSAMPROW line = row;
    if (cmykIn) {
      ConvertColorRow(row, csBGR, scratch.data(), csCMYK, width);
      line = scratch.data();
    }
    JDIMENSION written = 0;
    JpegGuard(c.err, [&] { written = jpeg_write_scanlines(cinfo, &line, 1); });
    if (written == 0) break;
    progress.RowsDone += static_cast<int32_t>(written);
    progress.Report(progress.RowsDone * progress.PercentPerRow);
    if (*abortFlag) break;
  }

  // A failed write or a user abort leaves the stream short: finishing would only add to it.
  if (*abortFlag) return;
  FinishPasses passes{};
  passes.pub.progress_monitor = FinishPassesMonitor;
  passes.progress = &progress;
  passes.abortFlag = abortFlag;
  passes.firstPass = -1;
  if (passesAtEnd) cinfo->progress = &passes.pub;
  try {
    JpegGuard(c.err, [&] { jpeg_finish_compress(cinfo); });
  } catch (const EQvJpegException&) {
    if (!passes.stopped) throw;
    return;  // stopped by the caller, as between rows: the flag is set, the stream is short
  }
  if (passesAtEnd) progress.Report(100);
}

}  // namespace qv
