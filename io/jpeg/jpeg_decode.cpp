// Decoding a JPEG stream into an Rgb24 buffer, and finding where a JPEG stream starts.
#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <vector>

#include "image/numeric.h"
#include "io/jpeg/color_convert.h"
#include "io/jpeg/jpeg_codec.h"
#include "io/jpeg/jpeg_internal.h"

namespace qv {

using jpeg_detail::AttachSource;
using jpeg_detail::ErrorManager;
using jpeg_detail::InitErrorManager;
using jpeg_detail::JpegGuard;
using jpeg_detail::MessageIndex;
using jpeg_detail::StreamSource;

namespace {

// How far LocateJpegStart looks for the start marker.
constexpr int64_t kStartWindow = 100;

// A JPEG stream can describe a huge image in very few bytes (and a truncated one is completed with
// grey), yet the library and the buffer would allocate for all of it. Images up to kFreePixels are
// always decoded; larger Huffman-coded ones only while the stream holds at least one byte per
// kPixelsPerByte pixels. Huffman-coded data needs at least one bit per 8 × 8 block and component
// (a code is never shorter than a bit, and even a progressive stream codes every DC value), i.e. at
// most 512 pixels per byte, so every complete stream of that kind passes with room to spare.
// Arithmetic coding has no such floor: its adaptive coder spends a vanishing fraction of a bit on a
// flat block, and the decoder reads the end of the data as zeros, so a valid 4000 × 3000 flat image
// takes a few bytes of entropy data. The size of such a stream says nothing about its image, and
// only the library's own dimension limit applies.
constexpr uint64_t kFreePixels = uint64_t{1} << 22;  // 2048 × 2048
constexpr uint64_t kPixelsPerByte = 1024;

// Whether a stream of `available` bytes can be a complete stream of this image under its coding.
bool DataCanFill(const jpeg_decompress_struct& cinfo, uint64_t available) {
  if (cinfo.arith_code) return true;
  const uint64_t pixels = uint64_t{cinfo.image_width} * cinfo.image_height;
  return pixels <= kFreePixels || pixels / kPixelsPerByte <= available;
}

// The decompressor and everything attached to it; destroyed on every way out.
struct Decompressor {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  std::unique_ptr<StreamSource> source;
  Decompressor() = default;
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

// A progressive (multi-scan) stream is decoded whole inside jpeg_start_decompress, before the first
// row comes out: over a second for 48 megapixels. The library's progress hook hands each step of
// that to the caller's handler as 0 % (no row is done yet), so that a caller that stops the load
// between rows can stop it there too; once the abort flag is set, the hook leaves through the error
// exit.
struct InputPasses {
  jpeg_progress_mgr pub;  // first member: the library sees only this part
  TProgressRec* progress;
  bool* abortFlag;
};

void InputPassesMonitor(j_common_ptr cinfo) {
  auto* m = reinterpret_cast<InputPasses*>(cinfo->progress);
  try {
    m->progress->Report(0);
  } catch (...) {
    *m->abortFlag = true;  // nothing may unwind through the library's frames
  }
  if (*m->abortFlag) (*cinfo->err->error_exit)(cinfo);  // back to the guard around the call
}

J_DCT_METHOD DctMethodOr(uint8_t method, J_DCT_METHOD fallback) {
  switch (method) {
    case 0: return JDCT_ISLOW;
    case 1: return JDCT_IFAST;
    case 2: return JDCT_FLOAT;
    default: return fallback;
  }
}

// The scale denominator for JpegScale; 0 means the library's own default.
unsigned ScaleDenominator(const TIOParamsVals& params, JDIMENSION imageWidth,
                          JDIMENSION imageHeight) {
  switch (params.JpegScale) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    case 0: {
      // The largest reduction that still leaves at least the requested size.
      if (params.Width <= 0 || params.Height <= 0) return 1;
      for (int n = 3; n >= 0; --n) {
        if (static_cast<int64_t>(imageWidth >> n) >= params.Width &&
            static_cast<int64_t>(imageHeight >> n) >= params.Height) {
          return 1u << n;
        }
      }
      return 1;
    }
    default: return 0;
  }
}

// Reads the header and decodes the pixels; returns at the first failure with *abortFlag set.
// The markers, the finish call and the warning report are left to the caller.
void DecodeBody(Decompressor& d, sys::Stream& stream, int64_t start, sys::Stream* tablesStream,
                TQvBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress, bool headerOnly,
                bool rawComponents, bool* abortFlag) {
  j_decompress_ptr cinfo = &d.cinfo;
  if (*abortFlag) return;

  try {
    if (tablesStream && tablesStream != &stream) {
      AttachSource(cinfo, d.source, *tablesStream, abortFlag);
      JpegGuard(d.err, [&] { jpeg_read_header(cinfo, FALSE); });
    }
    AttachSource(cinfo, d.source, stream, abortFlag);
  } catch (const EQvJpegException&) {
    return;  // the error exit has set the flag
  }
  if (*abortFlag) return;

  try {
    JpegGuard(d.err, [&] {
      jpeg_save_markers(cinfo, JPEG_COM, 65535);
      for (int m = 0; m < 16; ++m) jpeg_save_markers(cinfo, JPEG_APP0 + m, 65535);
      jpeg_read_header(cinfo, TRUE);
    });
  } catch (const EQvJpegException&) {
    return;
  }
  if (*abortFlag) return;

  params.BitsPerSample = 8;
  switch (cinfo->jpeg_color_space) {
    // The library's blue-green-red output fills Rgb24 rows directly.
    case JCS_GRAYSCALE:
      params.JpegColorSpace = 1;
      cinfo->out_color_space = JCS_EXT_BGR;
      params.SamplesPerPixel = 1;
      break;
    case JCS_RGB:
      params.JpegColorSpace = 0;
      cinfo->out_color_space = JCS_EXT_BGR;
      params.SamplesPerPixel = 3;
      break;
    case JCS_YCbCr:
      params.JpegColorSpace = 2;
      cinfo->out_color_space = JCS_EXT_BGR;
      params.SamplesPerPixel = 3;
      break;
    case JCS_CMYK:
      params.JpegColorSpace = 3;
      cinfo->out_color_space = JCS_CMYK;
      params.SamplesPerPixel = 4;
      break;
    case JCS_YCCK:
      params.JpegColorSpace = 4;
      cinfo->out_color_space = JCS_CMYK;
      params.SamplesPerPixel = 4;
      break;
    default:
      // 2 or more than 4 components: the library would hand out one byte per component, which
      // fits neither an Rgb24 row nor any conversion we have.
      *abortFlag = true;
      return;
  }
  // The caller converts the components itself (JPEG-in-TIFF), so nothing is converted here; this
  // also keeps streams whose components are tagged R, G, B from failing.
  // YCCK still becomes CMYK: its four components are no row format of their own.
  if (rawComponents && cinfo->jpeg_color_space != JCS_YCCK) cinfo->out_color_space = cinfo->jpeg_color_space;

  cinfo->dct_method = DctMethodOr(params.JpegDctMethod, cinfo->dct_method);

  switch (cinfo->density_unit) {
    case 0:  // aspect ratio only: kept as stored, the caller decides
    case 1:
      params.SetDpiX(cinfo->X_density);
      params.SetDpiY(cinfo->Y_density);
      break;
    case 2:  // dots per centimetre
      params.SetDpiX(Trunc32(cinfo->X_density * 2.54));
      params.SetDpiY(Trunc32(cinfo->Y_density * 2.54));
      break;
    default: break;
  }

  params.Palette.clear();
  params.PaletteCount = 0;

  params.JpegProgressive = cinfo->progressive_mode != FALSE;
  params.JpegOriginalWidth = static_cast<int32_t>(cinfo->image_width);
  params.JpegOriginalHeight = static_cast<int32_t>(cinfo->image_height);

  cinfo->scale_num = 1;
  if (unsigned denom = ScaleDenominator(params, cinfo->image_width, cinfo->image_height)) {
    cinfo->scale_denom = denom;
  }
  params.JpegScaleUsed = static_cast<int32_t>(cinfo->scale_denom);

  const uint64_t available = static_cast<uint64_t>(std::max<int64_t>(0, stream.Size() - start));
  if (!DataCanFill(*cinfo, available)) {
    *abortFlag = true;
    return;
  }

  InputPasses passes{};
  passes.pub.progress_monitor = InputPassesMonitor;
  passes.progress = &progress;
  passes.abortFlag = abortFlag;
  if (cinfo->progressive_mode) cinfo->progress = &passes.pub;
  try {
    // A header read needs only the output size. jpeg_start_decompress would read every scan of a
    // progressive stream for it: seconds for a large photo, in the batch's memory estimate and
    // size ordering, where no Stop reached it.
    if (headerOnly)
      JpegGuard(d.err, [&] { jpeg_calc_output_dimensions(cinfo); });
    else
      JpegGuard(d.err, [&] { jpeg_start_decompress(cinfo); });
  } catch (const EQvJpegException&) {
    cinfo->progress = nullptr;
    return;
  }
  cinfo->progress = nullptr;  // the rows report for themselves
  if (*abortFlag) return;
  params.Width = static_cast<int32_t>(cinfo->output_width);
  params.Height = static_cast<int32_t>(cinfo->output_height);

  if (headerOnly) return;

  const bool cmykOut = cinfo->out_color_space == JCS_CMYK;
  // Rows take 3 bytes per pixel; CMYK goes through a 4-byte scratch row.
  if (cmykOut ? cinfo->output_components != 4 : cinfo->output_components > 3) {
    *abortFlag = true;
    return;
  }
  const int32_t width = static_cast<int32_t>(cinfo->output_width);
  const int32_t height = static_cast<int32_t>(cinfo->output_height);
  std::vector<uint8_t> scratch;
  try {
    if (cmykOut) scratch.resize(static_cast<size_t>(width) * 4);
    bitmap.AllocateBuffer(width, height, PixelFormat::Rgb24);
  } catch (const std::exception&) {
    *abortFlag = true;
    return;
  }

  progress.PercentPerRow = 100.0 / height;
  progress.RowsDone = 0;
  int32_t y = 0;
  try {
    while (cinfo->output_scanline < cinfo->output_height) {
      uint8_t* row = bitmap.RowPointer(y);
      JSAMPROW target = cmykOut ? scratch.data() : row;
      JDIMENSION got = 0;
      JpegGuard(d.err, [&] { got = jpeg_read_scanlines(cinfo, &target, 1); });
      if (*abortFlag || got == 0) break;
      if (cmykOut) {
        // A stream whose components the caller takes as stored (JPEG in TIFF) holds ink amounts,
        // not the inverted CMYK of Adobe's JPEG files that the conversion expects.
        if (rawComponents)
          for (uint8_t& b : scratch) b = static_cast<uint8_t>(255 - b);
        ConvertColorRow(scratch.data(), csCMYK, row, csBGR, width);
      }
      y += static_cast<int32_t>(got);
      progress.RowsDone += static_cast<int32_t>(got);
      progress.Report(progress.RowsDone * progress.PercentPerRow);
      if (*abortFlag) break;
    }
  } catch (const EQvJpegException&) {
    // the error exit has set the flag
  } catch (const std::exception&) {
    *abortFlag = true;  // a file-held row that could not be read or written
  }
  if (y < height) *abortFlag = true;
}

}  // namespace

int32_t LocateJpegStart(sys::Stream& stream) {
  const int64_t start = stream.Position();
  std::array<uint8_t, kStartWindow + 2> bytes{};
  const int64_t got = std::max<int64_t>(0, stream.Read(bytes));
  stream.Seek(start);
  for (int64_t i = 0; i < kStartWindow && i + 2 < got; ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8 && bytes[i + 2] == 0xFF) {
      const int64_t p = start + i;
      // A position the 32-bit result cannot carry counts as not found.
      return p <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(p) : -1;
    }
  }
  return -1;
}

void DecodeJpegStream(sys::Stream& stream, sys::Stream* tablesStream, TQvBitmap& bitmap,
                      TIOParamsVals& params, TProgressRec& progress, bool headerOnly,
                      bool rawComponents) {
  params.JpegWarningCount = 0;
  params.JpegWarningCode = 0;
  // Failures are tracked even when the caller gave no flag to report them in.
  bool ownFlag = false;
  bool* abortFlag = progress.Aborting ? progress.Aborting : &ownFlag;

  const int32_t start = LocateJpegStart(stream);
  if (start < 0) {
    *abortFlag = true;
    return;
  }
  stream.Seek(start);

  Decompressor d;
  InitErrorManager(d.err, abortFlag);
  d.cinfo.err = &d.err.pub;
  bool created = true;
  try {
    JpegGuard(d.err, [&] {
      jpeg_CreateDecompress(&d.cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    });
  } catch (const EQvJpegException&) {
    created = false;
  }

  if (created) {
    DecodeBody(d, stream, start, tablesStream, bitmap, params, progress, headerOnly,
               rawComponents, abortFlag);
  }

  // The saved markers, in file order, except a leading APP0 (the JFIF header, which the encoder
  // writes itself).
  params.JpegMarkers.Clear();
  bool first = true;
  for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; created && m; m = m->next) {
    if (!(first && m->marker == JPEG_APP0)) {
      params.JpegMarkers.Append(static_cast<uint8_t>(m->marker),
                                std::span<const uint8_t>(m->data, m->data_length));
    }
    first = false;
  }

  if (created && !*abortFlag && !headerOnly) {
    // An error while finishing neither raises nor marks the load as failed.
    d.err.AbortFlag = nullptr;
    if (d.source) d.source->AbortFlag = nullptr;
    try {
      JpegGuard(d.err, [&] { jpeg_finish_decompress(&d.cinfo); });
    } catch (const EQvJpegException&) {
    }
  }

  if (d.err.pub.num_warnings != 0) {
    params.JpegWarningCount = static_cast<int32_t>(d.err.pub.num_warnings);
    params.JpegWarningCode = MessageIndex(d.err.pub.msg_code);
  }
  // The picture stays as the library drew it (a cut-off image keeps its grey bottom); the note
  // tells the caller that it was drawn from damaged data.
  if (d.err.Damage) progress.ReportDamage(d.err.Damage);
}

}  // namespace qv
