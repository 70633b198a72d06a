/*
 * Implements the parameter set each I/O component holds: resets to defaults, the clear before a
 * read, full and writer-only copies, the format description text, and setters that keep DPI and
 * EXIF resolution, and TIFF and EXIF orientation, in pairs. The plain fields sit in
 * TIOParamsFields, so SetDefaults and Assign replace them in one block assignment and then restore
 * the few fields that must survive. The linked private fields lie outside that block and are
 * always rewritten separately, mostly through their setters. An owner, when present, supplies
 * bitmap size, view DPI and the format registry; with a null owner the size and DPI are kept and
 * the built-in registry is used.
 */
#include "image/io_params.h"

#include <cmath>
#include <ctime>
#include <limits>

#include "image/format_table.h"

namespace qv {

int32_t DefaultDpiX = 300;
int32_t DefaultDpiY = 300;

// The base answers "not available", so unless a component overrides these, SetDefaults keeps the
// current size and resolution.
bool TIOParamsOwner::PlatformBitmapSize(int32_t&, int32_t&) const { return false; }
bool TIOParamsOwner::ViewDpi(int32_t&, int32_t&) const { return false; }
std::span<const TQvFileFormatInfo> TIOParamsOwner::FormatRegistry() const { return BuiltInFormats(); }

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts February and its leap day at the end of the year, so January
  // and February count in the previous year. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy
  // 306, doe 135080, and 4·146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  // Floor division for negative years: (y − 399) / 400 rounds toward minus infinity, so yoe stays
  // in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The month index counts from March as 0, and (153·index + 2) / 5 gives the days before that
  // month; January (index 10) gives 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Truncation toward zero of a value that may come from a file: done in 64 bits, the low 32 bits
// kept; NaN gives 0 and values beyond the 64-bit range saturate, where a plain cast would be
// undefined.
int32_t TruncToInt32(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kLimit = 9223372036854775807.0;  // 2^63
  int64_t t;
  // 2^63 is exact as a double. Values from −2^63 up to, but not including, 2^63 convert directly;
  // anything outside that range saturates.
  if (v >= kLimit)
    t = std::numeric_limits<int64_t>::max();
  else if (v < -kLimit)
    t = std::numeric_limits<int64_t>::min();
  else
    t = static_cast<int64_t>(v);
  // Going through unsigned keeps the low 32 bits by modular arithmetic, so 3e9 gives −1294967296
  // and 2^32 + 5 gives 5.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(t)));
}

}  // namespace

double TodayAsDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The result is a difference of whole-day counts, so the time of day is dropped.
  // DaysFromCivil(1899, 12, 30) is −25569, so 1970-01-01 gives 25569.
  return static_cast<double>(DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                           static_cast<unsigned>(local.tm_mday)) -
                             DaysFromCivil(1899, 12, 30));
}

// SetDefaults runs on fields that are still at their initialisers, so the size it keeps is 0 × 0
// unless the owner reports one.
TIOParamsVals::TIOParamsVals(TIOParamsOwner* owner) : owner_(owner) { SetDefaults(); }

TIOParamsVals::~TIOParamsVals() = default;

void TIOParamsVals::SetDefaults() {
  // The member initialisers of TIOParamsFields are the defaults; a fresh block carries all of them.
  // Only the size (kept unless the owner has one) and the JPEG warning fields (zeroed by the JPEG
  // reader itself) survive.
  const int32_t width = Width, height = Height;
  const int32_t warningCount = JpegWarningCount, warningCode = JpegWarningCode;
  // This replaces every plain field, containers included, with a fresh default block. The private
  // linked fields and ExifThumbnail are outside the block and are dealt with below.
  static_cast<TIOParamsFields&>(*this) = TIOParamsFields{};
  Width = width;
  Height = height;
  JpegWarningCount = warningCount;
  JpegWarningCode = warningCode;

  if (owner_ != nullptr) {
    int32_t w = 0, h = 0;
    if (owner_->PlatformBitmapSize(w, h)) {
      Width = w;
      Height = h;
    }
    int32_t dx = 0, dy = 0;
    // Without a view, dpi_x_ and dpi_y_ keep their previous values, because the block assignment
    // does not reach them.
    if (owner_->ViewDpi(dx, dy)) {
      SetDpiX(dx);
      SetDpiY(dy);
    }
  }

  // The block assignment has just emptied these routines; copying the installed defaults gives
  // each reset set the routines current at that moment.
  TiffLzwDecoder = DefaultTiffLzwDecoder;
  TiffLzwEncoder = DefaultTiffLzwEncoder;
  GifLzwDecoder = DefaultGifLzwDecoder;
  GifLzwEncoder = DefaultGifLzwEncoder;
  SetTiffOrientation(1);
  TgaDate = TodayAsDate();
  JpegMarkers.Clear();
  IptcInfo.Clear();  // a reset counts as a change of the IPTC list
  // Last, so that the EXIF orientation and resolutions end at 0 although the setters above wrote them.
  ClearExif();
}

void TIOParamsVals::ClearForLoad() {
  // Clear marks the IPTC list as Modified; a reader that then parses an IPTC block sets the flag
  // back to false through ParseIptcBlock.
  IptcInfo.Clear();
  ImagingAnnotations.Clear();
  JpegMarkers.Clear();
  TiffIccProfile.clear();
  ClearExif();
  GifComments.clear();
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TgaDescriptor.clear();
  TgaAuthor.clear();
  TgaJobName.clear();
  PxmComments.clear();
}

void TIOParamsVals::ClearExif() {
  ExifPresent = false;
  ExifThumbnail.reset();
  ExifImageDescription.clear();
  ExifMake.clear();
  ExifModel.clear();
  exif_orientation_ = 0;
  exif_x_resolution_ = 0;
  exif_y_resolution_ = 0;
  ExifResolutionUnit = 0;
  ExifSoftware.clear();
  ExifDateTime.clear();
  ExifWhitePoint.fill(0);
  ExifPrimaryChromaticities.fill(0);
  ExifYCbCrCoefficients.fill(0);
  ExifYCbCrPositioning = 0;
  ExifReferenceBlackWhite.fill(0);
  ExifCopyright.clear();
  ExifExposureTime = 0;
  ExifFNumber = 0;
  ExifExposureProgram = 0;
  ExifIsoSpeedRatings.fill(0);
  ExifVersion.clear();
  ExifDateTimeOriginal.clear();
  ExifDateTimeDigitized.clear();
  ExifCompressedBitsPerPixel = 0;
  ExifShutterSpeedValue = 0;
  ExifApertureValue = 0;
  ExifBrightnessValue = 0;
  ExifExposureBiasValue = 0;
  ExifMaxApertureValue = 0;
  ExifSubjectDistance = 0;
  ExifMeteringMode = 0;
  ExifLightSource = 0;
  ExifFlash = 0;
  ExifFocalLength = 0;
  ExifSubsecTime.clear();
  ExifSubsecTimeOriginal.clear();
  ExifSubsecTimeDigitized.clear();
  ExifFlashpixVersion.clear();
  ExifColorSpace = 0;
  ExifPixelXDimension = 0;
  ExifPixelYDimension = 0;
  ExifRelatedSoundFile.clear();
  ExifFocalPlaneXResolution = 0;
  ExifFocalPlaneYResolution = 0;
  ExifFocalPlaneResolutionUnit = 0;
  ExifExposureIndex = 0;
  ExifSensingMethod = 0;
  ExifFileSource = 0;
  ExifSceneType = 0;
  ExifUserComment.clear();
  ExifUserCommentCode.clear();
  ExifArtist.clear();
  ExifComponentsConfiguration.clear();
  // With the set emptied, none of the zeroed numbers above counts as read from a source, so none
  // of them is written back.
  ExifTagsRead.clear();
}

void TIOParamsVals::Assign(const TIOParamsVals& source) {
  if (&source == this) return;
  const bool nativePixelFormat = NativePixelFormat;
  const int32_t warningCount = JpegWarningCount, warningCode = JpegWarningCode;
  // Every plain field at once (lists, text lists, palette and routines are deep copies).
  static_cast<TIOParamsFields&>(*this) = static_cast<const TIOParamsFields&>(source);
  NativePixelFormat = nativePixelFormat;
  JpegWarningCount = warningCount;
  JpegWarningCode = warningCode;
  IptcInfo.CopyFrom(&source.IptcInfo);  // a copied list counts as changed

  // The linked fields are outside the block, so they are copied here. The setters write both
  // partners, and the three EXIF fields are then overwritten with the source's own values, so an
  // unequal pair (DpiX 300 with ExifXResolution 0 after ClearExif) is reproduced exactly.
  SetDpiX(source.dpi_x_);
  SetDpiY(source.dpi_y_);
  SetTiffOrientation(source.tiff_orientation_);
  exif_x_resolution_ = source.exif_x_resolution_;
  exif_y_resolution_ = source.exif_y_resolution_;
  exif_orientation_ = source.exif_orientation_;

  // When the source has no thumbnail, this set's own thumbnail, if any, is kept. Otherwise an
  // existing bitmap is reused and passed to Assign.
  if (source.ExifThumbnail) {
    if (!ExifThumbnail) ExifThumbnail = std::make_unique<TQvBitmap>();
    ExifThumbnail->Assign(source.ExifThumbnail.get());
  }
}

// Unlike Assign, this leaves size, resolution, metadata and IPTC untouched. The orientation goes
// through the setter, so ExifOrientation also takes the source's TiffOrientation.
void TIOParamsVals::AssignWriteSettings(const TIOParamsVals& source) {
  BitsPerSample = source.BitsPerSample;
  SamplesPerPixel = source.SamplesPerPixel;
  TiffCompression = source.TiffCompression;
  TiffPhotometric = source.TiffPhotometric;
  TiffPlanarConfig = source.TiffPlanarConfig;
  SetTiffOrientation(source.tiff_orientation_);
  TiffLzwDecoder = source.TiffLzwDecoder;
  TiffLzwEncoder = source.TiffLzwEncoder;
  TiffApplyOrientation = source.TiffApplyOrientation;
  TiffJpegQuality = source.TiffJpegQuality;
  TiffJpegColorSpace = source.TiffJpegColorSpace;
  GifInterlaced = source.GifInterlaced;
  GifLzwDecoder = source.GifLzwDecoder;
  GifLzwEncoder = source.GifLzwEncoder;
  JpegColorSpace = source.JpegColorSpace;
  JpegQuality = source.JpegQuality;
  JpegDctMethod = source.JpegDctMethod;
  JpegOptimalHuffman = source.JpegOptimalHuffman;
  JpegSmoothing = source.JpegSmoothing;
  JpegProgressive = source.JpegProgressive;
  J2kColorSpace = source.J2kColorSpace;
  J2kRate = source.J2kRate;
  J2kProgression = source.J2kProgression;
  PcxVersion = source.PcxVersion;
  PcxCompression = source.PcxCompression;
  BmpVersion = source.BmpVersion;
  BmpCompression = source.BmpCompression;
  PngInterlaced = source.PngInterlaced;
  PngFilter = source.PngFilter;
  PngCompression = source.PngCompression;
  TgaCompressed = source.TgaCompressed;
  TgaGrayLevel = source.TgaGrayLevel;
}

namespace {
const char* FormatSuffix(const TIOParamsVals& p) {
  switch (p.FileType) {
    case kFileTypeTiff: {
      static const char* const kTiff[] = {" Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D", " Group 4 Fax",
                                          " LZW",          " Jpeg v.5", " Jpeg",       " PackBits RLE"};
      // The compression code indexes the table; code 9 ("other") is past the nine entries and
      // gives no suffix.
      return p.TiffCompression < std::size(kTiff) ? kTiff[p.TiffCompression] : "";
    }
    case kFileTypeGif:
      return p.GifInterlaced ? " Interlaced" : "";
    case kFileTypeJpeg: {
      static const char* const kJpeg[] = {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"};
      // Code 0 (RGB) maps to the empty entry, so an RGB JPEG gets no suffix.
      return p.JpegColorSpace < std::size(kJpeg) ? kJpeg[p.JpegColorSpace] : "";
    }
    case kFileTypePcx:
      // Any nonzero PCX compression gives no suffix.
      return p.PcxCompression == 0 ? " Uncompressed" : "";
    case kFileTypeBmp: {
      static const char* const kBmp[] = {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"};
      return p.BmpVersion < std::size(kBmp) ? kBmp[p.BmpVersion] : "";
    }
    case kFileTypePng:
      return p.PngInterlaced ? " Interlaced" : "";
    case kFileTypeTga:
      // Targa is the one type here that always gets a suffix.
      return p.TgaCompressed ? " Compressed" : " Uncompressed";
    case kFileTypeJp2:
    case kFileTypeJ2k: {
      static const char* const kJ2k[] = {" Gray level", " RGB", " YCbCr"};
      return p.J2kColorSpace < std::size(kJ2k) ? kJ2k[p.J2kColorSpace] : "";
    }
    default:
      return "";
  }
}
}  // namespace

std::string TIOParamsVals::FormatDescription() const {
  std::string text;
  // With a null owner the built-in list is used.
  const std::span<const TQvFileFormatInfo> registry =
      owner_ != nullptr ? owner_->FormatRegistry() : std::span<const TQvFileFormatInfo>(BuiltInFormats());
  // An unregistered type yields the suffix alone, leading space included, such as " Compressed"
  // for a Targa type the registry lacks.
  if (const TQvFileFormatInfo* f = FindFileFormat(registry, FileType))
    text = f->Description + " (" + f->FirstExtension() + ")";
  text += FormatSuffix(*this);
  return text;
}

// Each setter writes both fields of its pair, so the pair stays equal until a direct write such as
// ClearExif separates it.
void TIOParamsVals::SetDpiX(int32_t v) {
  dpi_x_ = v;
  exif_x_resolution_ = v;
}

void TIOParamsVals::SetDpiY(int32_t v) {
  dpi_y_ = v;
  exif_y_resolution_ = v;
}

void TIOParamsVals::SetTiffOrientation(int32_t v) {
  tiff_orientation_ = v;
  exif_orientation_ = v;
}

void TIOParamsVals::SetExifOrientation(int32_t v) {
  exif_orientation_ = v;
  tiff_orientation_ = v;
}

// The value is truncated before it is stored, so after SetExifXResolution(72.6) both fields read
// 72; a NaN from a file stores 0 in both.
void TIOParamsVals::SetExifXResolution(double v) {
  const int32_t t = TruncToInt32(v);
  exif_x_resolution_ = t;
  dpi_x_ = t;
}

void TIOParamsVals::SetExifYResolution(double v) {
  const int32_t t = TruncToInt32(v);
  exif_y_resolution_ = t;
  dpi_y_ = t;
}

}  // namespace qv
