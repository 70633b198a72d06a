#include "app/core/convert_photo.h"

#include <optional>

#include "io/texts.h"
#include "proc/resample.h"

namespace qv {

namespace {
constexpr const char* kReasonUnreadable = "无法解码";           // the reader reported failure
constexpr const char* kReasonNoPixels = "文件中没有可读取的图像";  // the reader drew nothing

// For the fast decode: the output size of the exact path when `source` is a JPEG that the size rule
// reduces, read from the file's header. The parameter set is then asked for a scaled decode that
// keeps at least that size.
std::optional<TResampleSize> PrepareScaledJpegDecode(TQvImageView& view, const TConversionSettings& s,
                                                     const std::string& source) {
  TIOParamsVals& params = view.IOParams();
  view.IO().ReadFileParamsDetected(source);
  if (params.FileType != kFileTypeJpeg || params.Width <= 0 || params.Height <= 0) return std::nullopt;
  const auto request = SizeRequestFor(s, params.Width, params.Height);
  if (!request) return std::nullopt;
  const TResampleSize size = ResampleTargetSize(params.Width, params.Height, request->width, request->height);
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  params.Width = size.width;
  params.Height = size.height;
  params.JpegScale = 0;
  return size;
}
}  // namespace

void ApplyEffectChain(TQvImageProc& proc, const TConversionSettings& s) {
  if (s.Equalize) proc.HistAutoEqualize();
  if (s.Blur) proc.Blur(2.0);
  // The local-contrast filter is defined for colour pixels only; a bilevel photo kept at 100 % is
  // passed over.
  if (s.Wallis && proc.Bitmap()->PixelFormat() == PixelFormat::Rgb24) proc.WallisFilter(2, 2, 50, 50, 50, 10, 50, false);
  if (s.Negative) proc.Negative();
  if (s.BlackWhite) proc.ConvertToBWOrdered();
}

TConvertResult ConvertPhoto(TQvImageView& view, const TConversionSettings& s, const std::string& source,
                            const std::string& destination, const TConvertOptions& options) {
  TQvBitmap& bitmap = *view.Bitmap();
  TQvImageIO& io = view.IO();
  TIOParamsVals& params = view.IOParams();

  // The buffer is emptied first, so that a reader that gives up before drawing anything cannot
  // leave the previous photo behind to be written under this photo's name.
  bitmap.FreeStorage();
  const auto scaled = options.FastJpegDecode ? PrepareScaledJpegDecode(view, s, source) : std::nullopt;
  view.LoadFile(source);
  if (scaled) params.JpegScale = 1;  // the next load decodes at full size again
  if (io.Aborting) return {false, kReasonUnreadable, TReason::CannotDecode};
  if (!bitmap.HasPixels()) return {false, kReasonNoPixels, TReason::NoPixels};
  const std::string damage = io.Damage;
  const int32_t width = params.Width, height = params.Height;
  if (!damage.empty() && options.KeepDamagedOriginal) return {false, damage, TReason::DamagedOriginalKept, damage, width, height};

  if (scaled) {
    if (bitmap.Width() != scaled->width || bitmap.Height() != scaled->height)
      view.Resample(scaled->width, scaled->height, rfBicubic);
  } else if (auto request = SizeRequestFor(s, params.Width, params.Height)) {
    view.Resample(request->width, request->height, rfBicubic);
  }

  ApplyEffectChain(view.Proc(), s);

  params.JpegProgressive = true;
  if (auto quality = QualityForIndex(s.QualityIndex)) params.JpegQuality = *quality;
  params.JpegColorSpace = (s.GrayLevel || s.BlackWhite) ? 1 : 0;

  view.SaveJpegFile(destination);
  // A save that could not write the whole file left the destination as it was; it must not pass
  // for a converted photo.
  if (io.Aborting) throw EQvFileError(texts::WithName(texts::kCannotCreateFile, destination));
  return {true, {}, TReason::None, damage, width, height, bitmap.Width(), bitmap.Height()};
}

}  // namespace qv
