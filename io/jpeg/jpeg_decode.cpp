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
#include "io/jpeg/jpeg_memory.h"

namespace qv {

using jpeg_detail::AttachSource;
using jpeg_detail::ErrorManager;
using jpeg_detail::InitErrorManager;
using jpeg_detail::JpegRowDecoder;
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

// The stream's blocks as its frame header lays them out (the coefficient buffers' size).
uint64_t StoredBlocks(const jpeg_decompress_struct& cinfo) {
  TJpegComponentSampling sampling[MAX_COMPONENTS];
  const int count = std::clamp(cinfo.num_components, 0, MAX_COMPONENTS);
  for (int i = 0; i < count; ++i)
    sampling[i] = {cinfo.comp_info[i].h_samp_factor, cinfo.comp_info[i].v_samp_factor};
  return JpegStoredBlocks(cinfo.image_width, cinfo.image_height, sampling, count);
}

// Reads the header and starts the decompression (for a header read: works out the output size);
// returns at the first failure with *abortFlag set. The markers, the rows, the finish call and the
// warning report are left to the caller.
void StartBody(Decompressor& d, sys::Stream& stream, int64_t start, sys::Stream* tablesStream,
               TIOParamsVals& params, TProgressRec& progress, bool headerOnly, bool rawComponents,
               bool* abortFlag) {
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
  params.JpegStoredBlocks = static_cast<int64_t>(StoredBlocks(*cinfo));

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

}

}  // namespace

namespace jpeg_detail {

// The decoder behind both the whole-picture decode and the rows: the stream's header read and
// decompression started on Open, rows read on demand, and the library's finish and warning report
// at Finish. The saved markers are taken once the decompression has started: every marker before
// the first scan is read by then, and a stream of several scans is read to its end.
class JpegRowDecoder {
 public:
  JpegRowDecoder(sys::Stream& stream, TIOParamsVals& params, TProgressRec& progress, bool rawComponents)
      : stream_(stream), params_(params), progress_(progress), raw_(rawComponents) {
    abortFlag_ = progress.Aborting ? progress.Aborting : &ownFlag_;
  }
  JpegRowDecoder(const JpegRowDecoder&) = delete;
  JpegRowDecoder& operator=(const JpegRowDecoder&) = delete;

  // True when rows can be read (for a header read: when the header was read).
  bool Open(sys::Stream* tablesStream, bool headerOnly) {
    params_.JpegWarningCount = 0;
    params_.JpegWarningCode = 0;
    headerOnly_ = headerOnly;
    const int32_t start = LocateJpegStart(stream_);
    if (start < 0) {
      *abortFlag_ = true;
      return false;
    }
    stream_.Seek(start);
    InitErrorManager(d_.err, abortFlag_);
    d_.cinfo.err = &d_.err.pub;
    try {
      JpegGuard(d_.err, [&] { jpeg_CreateDecompress(&d_.cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct)); });
    } catch (const EQvJpegException&) {
      created_ = false;
      params_.JpegMarkers.Clear();
      return false;
    }
    created_ = true;
    StartBody(d_, stream_, start, tablesStream, params_, progress_, headerOnly, raw_, abortFlag_);
    TakeMarkers();
    if (*abortFlag_ || headerOnly) return !*abortFlag_;

    j_decompress_ptr cinfo = &d_.cinfo;
    cmykOut_ = cinfo->out_color_space == JCS_CMYK;
    // Rows take 3 bytes per pixel; CMYK goes through a 4-byte scratch row.
    if (cmykOut_ ? cinfo->output_components != 4 : cinfo->output_components > 3) {
      *abortFlag_ = true;
      return false;
    }
    width_ = static_cast<int32_t>(cinfo->output_width);
    height_ = static_cast<int32_t>(cinfo->output_height);
    try {
      if (cmykOut_) scratch_.resize(static_cast<size_t>(width_) * 4);
    } catch (const std::exception&) {
      *abortFlag_ = true;
      return false;
    }
    return true;
  }

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t RowsRead() const { return y_; }
  bool Aborted() const { return *abortFlag_; }

  // Decodes the next row into `row` (Width() pixels of 3 bytes); false on failure (the flag set).
  bool ReadRow(uint8_t* row) {
    if (*abortFlag_ || y_ >= height_) return false;
    j_decompress_ptr cinfo = &d_.cinfo;
    try {
      JSAMPROW target = cmykOut_ ? scratch_.data() : row;
      JDIMENSION got = 0;
      JpegGuard(d_.err, [&] { got = jpeg_read_scanlines(cinfo, &target, 1); });
      if (*abortFlag_ || got == 0) {
        *abortFlag_ = true;
        return false;
      }
      if (cmykOut_) {
        // A stream whose components the caller takes as stored (JPEG in TIFF) holds ink amounts,
        // not the inverted CMYK of Adobe's JPEG files that the conversion expects.
        if (raw_)
          for (uint8_t& b : scratch_) b = static_cast<uint8_t>(255 - b);
        ConvertColorRow(scratch_.data(), csCMYK, row, csBGR, width_);
      }
    } catch (const EQvJpegException&) {
      return false;  // the error exit has set the flag
    } catch (const std::exception&) {
      *abortFlag_ = true;  // a file-held row that could not be read or written
      return false;
    }
    ++y_;
    return true;
  }

  // After the rows (or a failure): the library's finish once every row was read, the warning
  // count and the damage note.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    if (!headerOnly_ && created_ && !*abortFlag_ && y_ < height_) *abortFlag_ = true;
    if (created_ && !*abortFlag_ && !headerOnly_) {
      // An error while finishing neither raises nor marks the load as failed.
      d_.err.AbortFlag = nullptr;
      if (d_.source) d_.source->AbortFlag = nullptr;
      try {
        JpegGuard(d_.err, [&] { jpeg_finish_decompress(&d_.cinfo); });
      } catch (const EQvJpegException&) {
      }
    }
    if (d_.err.pub.num_warnings != 0) {
      params_.JpegWarningCount = static_cast<int32_t>(d_.err.pub.num_warnings);
      params_.JpegWarningCode = MessageIndex(d_.err.pub.msg_code);
    }
    // The picture stays as the library drew it (a cut-off image keeps its grey bottom); the note
    // tells the caller that it was drawn from damaged data.
    if (d_.err.Damage) progress_.ReportDamage(d_.err.Damage);
  }

 private:
  // The saved markers, in file order, except a leading APP0 (the JFIF header, which the encoder
  // writes itself).
  void TakeMarkers() {
    params_.JpegMarkers.Clear();
    bool first = true;
    for (jpeg_saved_marker_ptr m = d_.cinfo.marker_list; m; m = m->next) {
      if (!(first && m->marker == JPEG_APP0))
        params_.JpegMarkers.Append(static_cast<uint8_t>(m->marker), std::span<const uint8_t>(m->data, m->data_length));
      first = false;
    }
  }

  sys::Stream& stream_;
  TIOParamsVals& params_;
  TProgressRec& progress_;
  bool raw_;
  bool ownFlag_ = false;
  bool* abortFlag_;
  Decompressor d_;
  bool created_ = false;
  bool headerOnly_ = false;
  bool finished_ = false;
  bool cmykOut_ = false;
  std::vector<uint8_t> scratch_;
  int32_t width_ = 0, height_ = 0, y_ = 0;
};

}  // namespace jpeg_detail

namespace {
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
  JpegRowDecoder decoder(stream, params, progress, rawComponents);
  if (decoder.Open(tablesStream, headerOnly) && !headerOnly) {
    const int32_t width = decoder.Width(), height = decoder.Height();
    bool allocated = true;
    try {
      bitmap.AllocateBuffer(width, height, PixelFormat::Rgb24);
    } catch (const std::exception&) {
      progress.Abort();
      allocated = false;
    }
    if (allocated) {
      progress.PercentPerRow = 100.0 / height;
      progress.RowsDone = 0;
      for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = nullptr;
        try {
          row = bitmap.RowPointer(y);
        } catch (const std::exception&) {
          progress.Abort();  // a file-held row that could not be read or written
          break;
        }
        if (!decoder.ReadRow(row)) break;
        progress.RowsDone += 1;
        progress.Report(progress.RowsDone * progress.PercentPerRow);
        if (decoder.Aborted()) break;
      }
    }
  }
  decoder.Finish();
}

TJpegRows::TJpegRows(std::unique_ptr<sys::Stream> stream, TIOParamsVals& params, const TProgressRec& progress)
    : stream_(std::move(stream)), progress_(progress) {
  progress_.Damage = &damage_;
  if (!progress_.Aborting) progress_.Aborting = &ownFlag_;
  decoder_ = std::make_unique<JpegRowDecoder>(*stream_, params, progress_, false);
  if (!decoder_->Open(nullptr, false)) {
    decoder_->Finish();
    failed_ = true;
    return;
  }
  row_.assign(static_cast<size_t>(decoder_->Width()) * 3 + 3, 0);
}

TJpegRows::~TJpegRows() = default;

int32_t TJpegRows::Width() const { return failed_ ? 0 : decoder_->Width(); }
int32_t TJpegRows::Height() const { return failed_ ? 0 : decoder_->Height(); }

const uint8_t* TJpegRows::NextRow() {
  if (failed_ || decoder_->RowsRead() >= decoder_->Height()) return nullptr;
  if (!decoder_->ReadRow(row_.data())) {
    failed_ = true;
    decoder_->Finish();
    return nullptr;
  }
  // The last row: the library's finish and the damage note come before the caller takes it, so
  // that a caller can decide on the note before it finishes anything of its own.
  if (decoder_->RowsRead() == decoder_->Height()) decoder_->Finish();
  return row_.data();
}

}  // namespace qv
