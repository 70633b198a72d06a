#include "app/core/convert_photo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "io/jpeg_metadata.h"
#include "io/formats.h"
#include "io/texts.h"
#include "proc/flip_rotate.h"
#include "proc/resample.h"
#include "sys/stream.h"

namespace qv {

namespace {
constexpr const char* kReasonUnreadable = "无法解码";           // the reader reported failure
constexpr const char* kReasonNoPixels = "文件中没有可读取的图像";  // the reader drew nothing

// The quality bounds of a target file size.
constexpr int32_t kLowestQuality = 10;
constexpr int32_t kHighestQuality = 100;

// The orientation the pixels must be turned from (EXIF Orientation of a JPEG, the directory's of a
// TIFF; the loads keep both in one field), or 1 when they are upright or the user keeps them stored.
int32_t StoredOrientation(const TIOParamsVals& params, const TOutputOptions& out) {
  const int32_t o = params.TiffOrientation();
  return out.autoOrient && o >= 2 && o <= 8 ? o : 1;
}

// Orientations 5 to 8 store the picture on its side.
bool OnItsSide(int32_t orientation) { return orientation >= 5; }

// Turns the buffer from its stored orientation to the one it is displayed in. The flips work on
// colour and bilevel buffers; any other format is turned as colour (the JPEG writer takes colour
// anyway).
void TurnUpright(TQvBitmap& bitmap, int32_t orientation) {
  if (bitmap.PixelFormat() != PixelFormat::Rgb24 && bitmap.PixelFormat() != PixelFormat::Mono1)
    bitmap.ConvertPixelFormat(PixelFormat::Rgb24);
  TurnToOrientation(bitmap, orientation);
}

// The size request of the settings for a w0 × h0 picture (as displayed), less one that would enlarge
// a `current` buffer when the user keeps small photos as they are.
std::optional<TSizeRequest> RequestFor(const TConversionSettings& s, const TOutputOptions& out, int32_t w0, int32_t h0,
                                       int32_t currentWidth, int32_t currentHeight) {
  auto request = SizeRequestFor(s, w0, h0);
  if (!request || !out.noEnlarge || currentWidth <= 0 || currentHeight <= 0) return request;
  if (request->width < 0 && request->height < 0) return request;
  const TResampleSize size = ResampleTargetSize(currentWidth, currentHeight, request->width, request->height);
  if (size.width > currentWidth || size.height > currentHeight) return std::nullopt;
  return request;
}

// For the fast decode: the output size (as displayed) of the exact path when the photo is a JPEG that
// the size rule reduces, from the file's header in the parameter set. The parameter set is then
// asked for a scaled decode that keeps at least that size (in the stored orientation).
std::optional<TResampleSize> PrepareScaledJpegDecode(const TIOParamsVals& header, TIOParamsVals& params,
                                                     const TConversionSettings& s, const TOutputOptions& out) {
  if (header.FileType != kFileTypeJpeg || header.Width <= 0 || header.Height <= 0) return std::nullopt;
  const bool side = OnItsSide(StoredOrientation(header, out));
  const int32_t w0 = side ? header.Height : header.Width, h0 = side ? header.Width : header.Height;
  const auto request = RequestFor(s, out, w0, h0, w0, h0);
  if (!request) return std::nullopt;
  const TResampleSize size = ResampleTargetSize(w0, h0, request->width, request->height);
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  params.Width = side ? size.height : size.width;
  params.Height = side ? size.width : size.height;
  params.JpegScale = 0;
  return size;
}

TMetadataKeeping KeepingOf(TMetadataMode mode) {
  switch (mode) {
    case TMetadataMode::Keep: return TMetadataKeeping::Keep;
    case TMetadataMode::Strip: return TMetadataKeeping::Strip;
    case TMetadataMode::Rebuild: break;
  }
  return TMetadataKeeping::Rebuild;
}

// The writer of a format other than JPEG, or an error naming the format when this build has none.
int32_t WriterTypeFor(TOutputFormat format) {
  const TFormatRow* row = FormatForSaveExtension(ExtensionFor(format));
  if (!row || !row->saveFile) throw std::runtime_error(std::string("no writer for ") + FormatName(format) + " output");
  return row->fileType;
}

// The size of the output at `quality`, encoded in memory; nothing when the encoder failed.
std::optional<uint64_t> EncodedSize(TQvImageView& view, TOutputFormat format, int32_t fileType, int32_t quality) {
  view.IOParams().JpegQuality = quality;
  sys::MemoryStream memory;
  if (format == TOutputFormat::Jpeg)
    view.IO().SaveJpegStream(memory);
  else
    view.IO().SaveStreamAs(memory, fileType);
  if (view.IO().Aborting) return std::nullopt;
  return static_cast<uint64_t>(memory.Size());
}

// The highest quality from 10 to 100 whose output is at most `limit` bytes, by bisection on sizes
// encoded in memory; 10 and `over` set when even that does not fit. At the end the quality above
// the one chosen is known not to fit (or the chosen one is 100).
int32_t QualityForSize(TQvImageView& view, TOutputFormat format, int32_t fileType, uint64_t limit, bool& over) {
  over = false;
  auto fits = [&](int32_t q) {
    const auto size = EncodedSize(view, format, fileType, q);
    return size && *size <= limit;
  };
  if (fits(kHighestQuality)) return kHighestQuality;
  if (!fits(kLowestQuality)) {
    over = true;
    return kLowestQuality;
  }
  int32_t good = kLowestQuality, bad = kHighestQuality;
  while (bad - good > 1) {
    const int32_t mid = good + (bad - good) / 2;
    (fits(mid) ? good : bad) = mid;
  }
  return good;
}

void Save(TQvImageView& view, TOutputFormat format, const std::string& destination) {
  if (format == TOutputFormat::Jpeg)
    view.SaveJpegFile(destination);
  else
    view.SaveFile(destination);
}

// The output's access and modification times become the source's, as they were before the
// conversion (converting in place replaces the source itself).
void KeepDates(const struct stat& source, const std::string& destination) {
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::utimensat(AT_FDCWD, destination.c_str(), times, 0) != 0)
    throw EQvFileError(texts::WithName(texts::kCannotCreateFile, destination));
}

}  // namespace

TPhotoRoute RouteFor(const TIOParamsVals& header, const TConversionSettings& s, const TConvertOptions& options) {
  const TFormatRow* row = FormatForType(header.FileType);
  if (options.WholePicture || !row || !row->rowsReadable || !row->openRows || !row->rowsReadable(header)) return TPhotoRoute::Whole;
  const TOutputOptions& out = options.output;
  if (StoredOrientation(header, out) != 1) return TPhotoRoute::Whole;
  const bool effects = s.Equalize || s.Blur || s.Wallis || s.Negative || s.BlackWhite;
  if (effects || out.targetSize > 0 || out.format != TOutputFormat::Jpeg) return TPhotoRoute::RowsToPicture;
  return TPhotoRoute::RowsToWriter;
}

void CheckWriterFor(TOutputFormat format) {
  if (format != TOutputFormat::Jpeg) WriterTypeFor(format);
}

void ApplyEffectChain(TQvImageProc& proc, const TConversionSettings& s) {
  // Aborting tells of the last operation: once one was abandoned, the part-done pixels are no input
  // for the next effect.
  if (s.Equalize) proc.HistAutoEqualize();
  if (proc.Aborting) return;
  if (s.Blur) proc.Blur(2.0);
  if (proc.Aborting) return;
  // The local-contrast filter is defined for colour pixels only; a bilevel photo kept at 100 % is
  // passed over.
  if (s.Wallis && proc.Bitmap()->PixelFormat() == PixelFormat::Rgb24) proc.WallisFilter(2, 2, 50, 50, 50, 10, 50, false);
  if (proc.Aborting) return;
  if (s.Negative) proc.Negative();
  if (proc.Aborting) return;
  if (s.BlackWhite) proc.ConvertToBWOrdered();
}

namespace {

// The last rows of a damaged photo that must not be written: the source's last row is withheld
// once the decoder has named damage, so that nothing downstream finishes a file.
class TUndamagedRows final : public TRowSource {
 public:
  explicit TUndamagedRows(TRowSource& source) : source_(source) {}
  int32_t Width() const override { return source_.Width(); }
  int32_t Height() const override { return source_.Height(); }
  const uint8_t* NextRow() override {
    if (refused_) return nullptr;
    const uint8_t* row = source_.NextRow();
    if (row && ++given_ == source_.Height() && !source_.Damage().empty()) refused_ = true;
    return refused_ ? nullptr : row;
  }
  bool Failed() const override { return refused_ || source_.Failed(); }
  std::string Damage() const override { return source_.Damage(); }
  bool Refused() const { return refused_; }

 private:
  TRowSource& source_;
  int32_t given_ = 0;
  bool refused_ = false;
};

}  // namespace

TConvertResult ConvertPhoto(TQvImageView& view, const TConversionSettings& s, const std::string& source,
                            const std::string& destination, const TConvertOptions& options) {
  TQvBitmap& bitmap = *view.Bitmap();
  TQvImageIO& io = view.IO();
  TIOParamsVals& params = view.IOParams();
  const TOutputOptions& out = options.output;
  TQvImageProc& proc = view.Proc();
  proc.Cancel = options.cancel;
  proc.Aborting = false;
  // Looked at after each long step: a stopped conversion returns before anything is written.
  auto stopped = [&] { return proc.Aborting || (options.cancel && options.cancel->load(std::memory_order_relaxed)); };
  const TConvertResult abandoned{.abandoned = true};

  // Checked before any work, so that a run asked for a format this build cannot write ends at once.
  const int32_t writerType = out.format == TOutputFormat::Jpeg ? kFileTypeJpeg : WriterTypeFor(out.format);
  struct stat sourceTimes {};
  if (out.keepDates && ::stat(source.c_str(), &sourceTimes) != 0)
    throw EQvFileError(texts::WithName(texts::kCannotOpenFile, source));

  // The buffer is emptied first, so that a reader that gives up before drawing anything cannot
  // leave the previous photo behind to be written under this photo's name.
  bitmap.FreeStorage();
  // The header decides the route and the fast decode's scale: the run's, or read here.
  if (!options.header) io.ReadFileParamsDetected(source);
  const TIOParamsVals& header = options.header ? *options.header : params;
  TPhotoRoute route = RouteFor(header, s, options);
  const auto scaled = options.FastJpegDecode ? PrepareScaledJpegDecode(header, params, s, out) : std::nullopt;
  std::unique_ptr<TRowSource> rows;
  if (route != TPhotoRoute::Whole) {
    rows = io.OpenRowsFile(source);
    // This file reads only whole after all (or its header differs from the one read first).
    if (rows && RouteFor(params, s, options) == TPhotoRoute::Whole) rows.reset();
    if (!rows && !io.Aborting) route = TPhotoRoute::Whole;
  }
  if (route == TPhotoRoute::Whole) view.LoadFile(source);
  if (scaled) params.JpegScale = 1;  // the next load decodes at full size again
  if (stopped()) return abandoned;
  if (io.Aborting) return {false, kReasonUnreadable, TReason::CannotDecode};
  if (route == TPhotoRoute::Whole && !bitmap.HasPixels()) return {false, kReasonNoPixels, TReason::NoPixels};
  std::string damage = io.Damage;
  const int32_t width = params.Width, height = params.Height;
  if (!damage.empty() && options.KeepDamagedOriginal) return {false, damage, TReason::DamagedOriginalKept, damage, width, height};

  // Upright before the size rule, so that the box applies to the picture as it is seen.
  const int32_t orientation = StoredOrientation(params, out);
  if (orientation != 1) TurnUpright(bitmap, orientation);
  if (stopped()) return abandoned;
  const bool side = OnItsSide(orientation);
  const int32_t w0 = side ? height : width, h0 = side ? width : height;

  // The size the picture is written at; nothing when it stays as decoded.
  const int32_t decodedWidth = rows ? rows->Width() : bitmap.Width();
  const int32_t decodedHeight = rows ? rows->Height() : bitmap.Height();
  std::optional<TResampleSize> size;
  if (scaled) {
    if (decodedWidth != scaled->width || decodedHeight != scaled->height) size = scaled;
  } else if (auto request = RequestFor(s, out, w0, h0, decodedWidth, decodedHeight)) {
    if (request->width >= 0 || request->height >= 0)
      size = ResampleTargetSize(decodedWidth, decodedHeight, request->width, request->height);
  }

  // Rows: sized as they come, withheld at the end when damage must keep the photo unwritten.
  std::unique_ptr<TUndamagedRows> undamaged;
  std::unique_ptr<TResampledRows> resampled;
  TRowSource* picture = rows.get();
  if (rows) {
    if (options.KeepDamagedOriginal) picture = (undamaged = std::make_unique<TUndamagedRows>(*rows)).get();
    if (size)
      picture = (resampled = std::make_unique<TResampledRows>(*picture, size->width, size->height, true,
                                                              TQvStopCheck{options.cancel, &proc.Aborting}))
                    .get();
  }
  // After the rows: what the reader found, and why the file could not be written.
  auto rowsOutcome = [&]() -> std::optional<TConvertResult> {
    damage = rows->Damage();
    if (stopped()) return abandoned;
    if (undamaged && undamaged->Refused())
      return TConvertResult{false, damage, TReason::DamagedOriginalKept, damage, width, height};
    if (picture->Failed()) return TConvertResult{false, kReasonUnreadable, TReason::CannotDecode};
    return std::nullopt;
  };

  if (route == TPhotoRoute::RowsToPicture) {
    bitmap.AllocateBuffer(picture->Width(), picture->Height(), PixelFormat::Rgb24);
    for (int32_t y = 0; y < picture->Height(); ++y) {
      if ((y & 63) == 0 && stopped()) break;
      const uint8_t* row = picture->NextRow();
      if (!row) break;
      std::memcpy(bitmap.RowPointer(y), row, size_t(picture->Width()) * 3);
    }
    if (auto failed = rowsOutcome()) {
      bitmap.FreeStorage();
      return *failed;
    }
  } else if (route == TPhotoRoute::Whole && size) {
    view.Resample(size->width, size->height, rfBicubic);
  }
  if (stopped()) return abandoned;

  ApplyEffectChain(proc, s);
  if (stopped()) return abandoned;
  const int32_t outWidth = route == TPhotoRoute::RowsToWriter ? picture->Width() : bitmap.Width();
  const int32_t outHeight = route == TPhotoRoute::RowsToWriter ? picture->Height() : bitmap.Height();

  params.JpegProgressive = true;
  if (auto quality = QualityForIndex(s.QualityIndex)) params.JpegQuality = *quality;
  params.JpegColorSpace = (s.GrayLevel || s.BlackWhite) ? 1 : out.ycbcr ? 2 : 0;

  // Every writer runs the metadata step again before it encodes; prepared here, the markers are
  // what the chosen keeping leaves and that step changes nothing more.
  if (out.metadata != TMetadataMode::Rebuild || orientation != 1)
    PrepareMetadata(params, KeepingOf(out.metadata), orientation != 1, outWidth, outHeight);

  // A PNG is lossless: it has no quality to trade for size.
  bool overSize = false;
  if (out.targetSize > 0 && out.format != TOutputFormat::Png)
    params.JpegQuality = QualityForSize(view, out.format, writerType, out.targetSize, overSize);
  if (stopped()) return abandoned;

  // A new file is born with the photo's own permissions, so that a private photo stays private.
  io.NewFileModeFrom = source;
  try {
    if (route == TPhotoRoute::RowsToWriter)
      io.SaveJpegRowsFile(destination, *picture);
    else
      Save(view, out.format, destination);
  } catch (...) {
    io.NewFileModeFrom.clear();
    throw;
  }
  io.NewFileModeFrom.clear();
  if (route == TPhotoRoute::RowsToWriter && io.Aborting)
    if (auto failed = rowsOutcome()) return *failed;
  // A save that could not write the whole file left the destination as it was; it must not pass
  // for a converted photo.
  if (io.Aborting && stopped()) return abandoned;
  if (io.Aborting) throw EQvFileError(texts::WithName(texts::kCannotCreateFile, destination));
  if (route == TPhotoRoute::RowsToWriter) damage = rows->Damage();
  if (out.keepDates) KeepDates(sourceTimes, destination);
  TConvertResult result{true, {}, TReason::None, damage, width, height, outWidth, outHeight};
  result.quality = out.format == TOutputFormat::Png ? 0 : params.JpegQuality;
  result.overTargetSize = overSize;
  return result;
}

}  // namespace qv
