#pragma once
// TIOParamsVals: everything a reader learns about a file and everything a writer needs besides the
// pixels. Each I/O component owns one set; readers fill it, writers obey it.
//
// Naming: plain fields are public data members named as the parameters are named everywhere else
// (params.JpegQuality, params.IptcInfo …). The six linked fields are private and reached through
// a getter/setter pair — DpiX()/SetDpiX(v), DpiY()/SetDpiY(v), TiffOrientation()/
// SetTiffOrientation(v), ExifOrientation()/SetExifOrientation(v), ExifXResolution()/
// SetExifXResolution(v), ExifYResolution()/SetExifYResolution(v) — because setting one also sets
// its partner. Readers always use the setters; the resets write the fields directly.
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/format_table.h"
#include "image/iptc_info.h"
#include "image/lzw_routines.h"
#include "image/marker_list.h"
#include "image/pixel_format.h"

namespace qv {

// What a parameter set asks of the I/O component that owns it. The component implements it; a set
// made without one keeps its size and resolution fields through resets.
class TIOParamsOwner {
 public:
  virtual ~TIOParamsOwner() = default;
  // The image's size when the component's buffer is held in a platform bitmap; false otherwise.
  virtual bool PlatformBitmapSize(int32_t& width, int32_t& height) const;
  // The attached view's resolution in dots per inch; false when no view is attached.
  virtual bool ViewDpi(int32_t& dpiX, int32_t& dpiY) const;
  // The format registry that FormatDescription looks in; the built-in list unless overridden.
  virtual std::span<const TQvFileFormatInfo> FormatRegistry() const;
};

// Imaging annotations of a TIFF file (tag 32932), kept as the bytes the file holds.
class TQvImagingAnnot {
 public:
  void Clear() { bytes_.clear(); }
  void LoadFromBuffer(std::span<const uint8_t> data) { bytes_.assign(data.begin(), data.end()); }
  void Assign(const TQvImagingAnnot& source) { bytes_ = source.bytes_; }
  std::span<const uint8_t> Bytes() const { return bytes_; }
  bool Empty() const { return bytes_.empty(); }

 private:
  std::vector<uint8_t> bytes_;
};

struct TIcoSize {
  int32_t Width = 0;
  int32_t Height = 0;
  friend bool operator==(const TIcoSize&, const TIcoSize&) = default;
};

// The plain fields, in one copyable block so that Assign copies all of them by construction.
struct TIOParamsFields {
  int32_t BitsPerSample = 8;
  int32_t SamplesPerPixel = 3;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t FileType = 0;

  // --- TIFF ---
  uint8_t TiffCompression = 0;  // 0 none, 1 CCITT MH, 2 G3 1-D, 3 G3 2-D, 4 G4, 5 LZW, 6 old JPEG, 7 JPEG, 8 PackBits, 9 other
  int32_t TiffImageIndex = 0;
  uint8_t TiffPhotometric = 2;  // 0 WhiteIsZero … 7 CIE L*a*b*
  int32_t TiffPlanarConfig = 1;
  // The largest strip or tile as stored, in bytes (what the reader holds of the file at once); 0
  // when not read.
  int64_t TiffLargestChunk = 0;
  int32_t TiffXPos = 0;
  int32_t TiffYPos = 0;
  std::string TiffDocumentName;
  std::string TiffImageDescription;
  std::string TiffPageName;
  int32_t TiffPageNumber = 0;
  int32_t TiffPageCount = 0;
  TTiffLzwDecoder TiffLzwDecoder;  // empty: the reader uses DefaultTiffLzwDecoder
  TTiffLzwEncoder TiffLzwEncoder;
  bool TiffApplyOrientation = false;
  int32_t TiffJpegQuality = 80;
  uint8_t TiffJpegColorSpace = 2;

  // --- GIF ---
  std::string GifVersion = "GIF89a";
  int32_t GifImageIndex = 0;
  int32_t GifXPos = 0;
  int32_t GifYPos = 0;
  int32_t GifDelayTime = 0;
  bool GifTransparent = false;
  TRGB GifTranspColor{};
  bool GifInterlaced = false;
  int32_t GifWinWidth = 0;
  int32_t GifWinHeight = 0;
  TRGB GifBackground{};
  int32_t GifRatio = 0;
  std::vector<std::string> GifComments;
  uint8_t GifAction = 0;
  TGifLzwDecoder GifLzwDecoder;
  TGifLzwEncoder GifLzwEncoder;

  // --- JPEG ---
  uint8_t JpegColorSpace = 2;  // 0 RGB, 1 gray level, 2 YCbCr, 3 CMYK, 4 YCbCrK
  int32_t JpegQuality = 80;
  uint8_t JpegDctMethod = 0;   // 0 accurate integer, 1 fast integer, 2 floating point
  bool JpegOptimalHuffman = false;
  int32_t JpegSmoothing = 0;
  bool JpegProgressive = false;
  uint8_t JpegScale = 1;       // 0 automatic, 1 full, 2 half, 3 quarter, 4 eighth
  TQvMarkerList JpegMarkers;
  int32_t JpegScaleUsed = 1;
  int32_t JpegWarningCount = 0;  // not touched by the resets nor by Assign
  int32_t JpegWarningCode = 0;
  int32_t JpegOriginalWidth = 0;
  int32_t JpegOriginalHeight = 0;
  // The stream's 8 × 8 blocks over all components, padded to whole MCUs (what a progressive decode
  // keeps as coefficients); 0 when not read.
  int64_t JpegStoredBlocks = 0;

  // --- JPEG 2000, PCX, BMP ---
  uint8_t J2kColorSpace = 1;  // 0 gray level, 1 RGB, 2 YCbCr
  double J2kRate = 1.0;
  uint8_t J2kProgression = 0;
  int32_t PcxVersion = 5;
  uint8_t PcxCompression = 1;
  uint8_t BmpVersion = 1;      // 1 Windows 40-byte header, 2 OS/2 12-byte, 3 OS/2 64-byte, 0 other
  uint8_t BmpCompression = 0;  // 0 uncompressed (also bit fields), 1 run-length

  // --- ICO, CUR ---
  int32_t IcoImageIndex = 0;
  TRGB IcoBackground{255, 255, 255};
  int32_t CurImageIndex = 0;
  int32_t CurHotSpotX = 0;
  int32_t CurHotSpotY = 0;
  TRGB CurBackground{255, 255, 255};

  // --- WebP ---
  bool WebPLossless = false;  // the image is coded lossless (VP8L)

  // --- PNG ---
  bool PngInterlaced = false;
  TRGB PngBackground{};
  uint8_t PngFilter = 0;
  int32_t PngCompression = 5;

  // --- Targa ---
  int32_t TgaXPos = 0;
  int32_t TgaYPos = 0;
  bool TgaCompressed = true;
  std::string TgaDescriptor;
  std::string TgaAuthor;
  double TgaDate = 0;  // days since 1899-12-30; set to today, 0:00, by the resets
  std::string TgaJobName;
  TRGB TgaKeyColor{};
  double TgaAspectRatio = 1.0;
  double TgaGamma = 2.2;
  bool TgaGrayLevel = false;

  // --- metadata lists ---
  TQvIptcInfoList IptcInfo;
  TQvImagingAnnot ImagingAnnotations;
  std::vector<std::string> PxmComments;

  // --- EXIF (the orientation and the resolutions are linked; see TIOParamsVals) ---
  bool ExifPresent = false;
  std::string ExifImageDescription;
  std::string ExifMake;
  std::string ExifModel;
  int32_t ExifResolutionUnit = 0;  // 2 inch, 3 centimetre
  std::string ExifSoftware;
  std::string ExifDateTime;
  std::array<double, 2> ExifWhitePoint{};
  std::array<double, 6> ExifPrimaryChromaticities{};
  std::array<double, 3> ExifYCbCrCoefficients{};
  int32_t ExifYCbCrPositioning = 0;
  std::array<double, 6> ExifReferenceBlackWhite{};
  std::string ExifCopyright;
  std::string ExifArtist;
  double ExifExposureTime = 0;
  double ExifFNumber = 0;
  int32_t ExifExposureProgram = 0;
  std::array<int32_t, 2> ExifIsoSpeedRatings{};
  std::string ExifVersion;
  std::string ExifDateTimeOriginal;
  std::string ExifDateTimeDigitized;
  double ExifCompressedBitsPerPixel = 0;
  double ExifShutterSpeedValue = 0;
  double ExifApertureValue = 0;
  double ExifBrightnessValue = 0;
  double ExifExposureBiasValue = 0;
  double ExifMaxApertureValue = 0;
  double ExifSubjectDistance = 0;
  int32_t ExifMeteringMode = 0;
  int32_t ExifLightSource = 0;
  int32_t ExifFlash = 0;
  double ExifFocalLength = 0;
  std::string ExifSubsecTime;
  std::string ExifSubsecTimeOriginal;
  std::string ExifSubsecTimeDigitized;
  std::string ExifFlashpixVersion;
  int32_t ExifColorSpace = 0;
  int32_t ExifPixelXDimension = 0;
  int32_t ExifPixelYDimension = 0;
  std::string ExifRelatedSoundFile;
  double ExifFocalPlaneXResolution = 0;
  double ExifFocalPlaneYResolution = 0;
  int32_t ExifFocalPlaneResolutionUnit = 0;
  double ExifExposureIndex = 0;
  int32_t ExifSensingMethod = 0;
  int32_t ExifFileSource = 0;
  int32_t ExifSceneType = 0;
  std::string ExifUserComment;      // after the 8-byte character-code prefix
  std::string ExifUserCommentCode;  // that prefix
  std::string ExifComponentsConfiguration;  // the four channel codes, as read
  // The tags the source's EXIF block (or TIFF directory) had. A number is written back when the
  // source had it, even as 0 (no flash, no exposure bias); a 0 the source never had is not a fact
  // about the photo and is left out.
  std::set<uint16_t> ExifTagsRead;
  // The ICC profile of a TIFF source (tag 34675); a JPEG source keeps its profile in its markers.
  std::vector<uint8_t> TiffIccProfile;

  // --- video, PostScript, PDF ---
  int32_t AviFrameCount = 0;
  int32_t AviFrameDelay = 0;
  int32_t PsPaperWidth = 595;
  int32_t PsPaperHeight = 842;
  uint8_t PsCompression = 1;
  std::string PsTitle = "No Title";
  int32_t PdfPaperWidth = 595;
  int32_t PdfPaperHeight = 842;
  uint8_t PdfCompression = 2;
  std::string PdfTitle;
  std::string PdfAuthor;
  std::string PdfSubject;
  std::string PdfKeywords;
  std::string PdfCreator;
  std::string PdfProducer;

  // --- general ---
  bool NativePixelFormat = false;  // not copied by Assign
  std::string FileName;
  std::vector<TRGB> Palette;       // blue-green-red entries of the image last read; empty = none
  int32_t PaletteCount = 0;        // kept equal to Palette.size() by whoever fills the palette
  int32_t GifImageCount = 0;
  int32_t TiffImageCount = 0;
  std::array<TIcoSize, 16> IcoSizes{{{64, 64}}};  // the first 64 × 64, the others 0 × 0
  std::array<int32_t, 16> IcoBitCounts{8};        // the first 8, the others 0
};

class TIOParamsVals : public TIOParamsFields {
 public:
  explicit TIOParamsVals(TIOParamsOwner* owner = nullptr);
  TIOParamsVals(const TIOParamsVals&) = delete;
  TIOParamsVals& operator=(const TIOParamsVals&) = delete;
  ~TIOParamsVals();

  TIOParamsOwner* OwnerIO() const { return owner_; }

  // Every field to its default; size and resolution come from the owner where it has them.
  void SetDefaults();
  // The reset run before every read: metadata and the texts that readers fill are cleared; writer
  // settings, size, resolution, palette, type and name keep their values.
  void ClearForLoad();
  // EXIF fields to empty or 0 (written directly: DpiX, DpiY and TiffOrientation keep theirs),
  // ExifPresent false, thumbnail freed.
  void ClearExif();
  // Copies every field of `source` except OwnerIO, NativePixelFormat and the JPEG warning fields.
  void Assign(const TIOParamsVals& source);
  // Copies only what a writer uses.
  void AssignWriteSettings(const TIOParamsVals& source);
  // "JPEG Bitmap (JPG) Gray level": the registry's description, the first extension, and a suffix
  // by type; empty when the type is not registered and has no suffix.
  std::string FormatDescription() const;

  // --- linked fields ---
  int32_t DpiX() const { return dpi_x_; }
  int32_t DpiY() const { return dpi_y_; }
  void SetDpiX(int32_t v);  // also ExifXResolution := v
  void SetDpiY(int32_t v);  // also ExifYResolution := v
  int32_t TiffOrientation() const { return tiff_orientation_; }
  int32_t ExifOrientation() const { return exif_orientation_; }
  void SetTiffOrientation(int32_t v);  // writes both
  void SetExifOrientation(int32_t v);  // writes both
  double ExifXResolution() const { return exif_x_resolution_; }
  double ExifYResolution() const { return exif_y_resolution_; }
  void SetExifXResolution(double v);  // both fields := v truncated toward zero
  void SetExifYResolution(double v);

  // --- one element of the array EXIF fields (0-based, no range check) ---
  int32_t GetExifIsoSpeedRatings(int i) const { return ExifIsoSpeedRatings[i]; }
  void SetExifIsoSpeedRatings(int i, int32_t v) { ExifIsoSpeedRatings[i] = v; }
  double GetExifWhitePoint(int i) const { return ExifWhitePoint[i]; }
  void SetExifWhitePoint(int i, double v) { ExifWhitePoint[i] = v; }
  double GetExifPrimaryChromaticities(int i) const { return ExifPrimaryChromaticities[i]; }
  void SetExifPrimaryChromaticities(int i, double v) { ExifPrimaryChromaticities[i] = v; }
  double GetExifYCbCrCoefficients(int i) const { return ExifYCbCrCoefficients[i]; }
  void SetExifYCbCrCoefficients(int i, double v) { ExifYCbCrCoefficients[i] = v; }
  double GetExifReferenceBlackWhite(int i) const { return ExifReferenceBlackWhite[i]; }
  void SetExifReferenceBlackWhite(int i, double v) { ExifReferenceBlackWhite[i] = v; }

  // The EXIF thumbnail, created when first needed; null when there is none.
  std::unique_ptr<TQvBitmap> ExifThumbnail;

 private:
  TIOParamsOwner* owner_ = nullptr;
  int32_t dpi_x_ = 0;
  int32_t dpi_y_ = 0;
  int32_t tiff_orientation_ = 1;
  int32_t exif_orientation_ = 0;
  double exif_x_resolution_ = 0;
  double exif_y_resolution_ = 0;
};

// The process-wide default resolution in dots per inch: used where a file gives none (or one below
// 2) and by the JPEG writer when DpiX or DpiY is 0. 300 × 300 unless the program sets something else
// at start-up.
extern int32_t DefaultDpiX;
extern int32_t DefaultDpiY;

// Today's date at 0:00 local time as days since 1899-12-30.
double TodayAsDate();

}  // namespace qv
