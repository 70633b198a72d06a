// The header pass of the TIFF reader: find the image, report its tags, check that the data can fill
// what the header promises, and choose the pixel path.
#include <algorithm>
#include <new>
#include <stdexcept>

#include "image/numeric.h"
#include "io/jpeg/jpeg_codec.h"
#include "io/tiff/tiff_internal.h"
#include "proc/flip_rotate.h"

namespace qv {

namespace {

enum : uint16_t {
  kImageWidth = 256, kImageLength = 257, kBitsPerSample = 258, kCompression = 259, kPhotometric = 262,
  kFillOrder = 266, kDocumentName = 269, kImageDescription = 270, kMake = 271, kModel = 272,
  kStripOffsets = 273, kOrientation = 274, kSamplesPerPixel = 277, kRowsPerStrip = 278,
  kStripByteCounts = 279, kXResolution = 282, kYResolution = 283, kPlanarConfig = 284, kPageName = 285,
  kXPosition = 286, kYPosition = 287, kT4Options = 292, kResolutionUnit = 296, kPageNumber = 297,
  kSoftware = 305, kDateTime = 306, kPredictor = 317, kWhitePoint = 318, kPrimaryChromaticities = 319,
  kColorMap = 320, kTileWidth = 322, kTileLength = 323, kTileOffsets = 324, kTileByteCounts = 325,
  kExtraSamples = 338, kJpegTables = 347, kJpegProc = 512, kJpegIf = 513, kJpegIfLength = 514,
  kYCbCrCoefficients = 529, kYCbCrPositioning = 531, kReferenceBlackWhite = 532, kAnnotations = 32932,
  kArtist = 315, kCopyright = 33432, kIptc = 33723, kExifIfd = 34665, kIccProfile = 34675
};

uint8_t MapCompression(uint32_t c, uint32_t t4) {
  switch (c) {
    case 1: return 0;
    case 2: return 1;
    case 3: return (t4 & 1) ? 3 : 2;
    case 4: return 4;
    case 5: return 5;
    case 6: return 6;
    case 7: return 7;
    case 32773: return 8;
    default: return 9;
  }
}


// ColorMap entry values by the element rule, from one look-up of the entry and at most one read of
// its values: SHORT and LONG values as stored (cut to what the stream holds, missing ones 0), any
// other type all 0. Looking the entry up again for each of the up to 3 × 65536 elements made a file
// with many tags and an unreadable map take seconds.
std::vector<TRGB> ReadColorMap(const TTIFFDirectory& dir, int32_t bits) {
  const TTIFFEntry* e = dir.Find(kColorMap);
  if (!e || bits < 0 || bits > 16) return {};
  const uint32_t n = 1u << bits;
  std::vector<uint32_t> values;
  if (e->Type == kTiffShort || e->Type == kTiffLong) values = dir.EntryValues(*e, 3 * n);
  auto element = [&](uint32_t i) -> uint32_t { return i < values.size() ? values[i] : 0; };
  std::vector<TRGB> pal(n);
  for (uint32_t i = 0; i < n; ++i) {
    pal[i].r = static_cast<uint8_t>(element(i) >> 8);
    pal[i].g = static_cast<uint8_t>(element(n + i) >> 8);
    pal[i].b = static_cast<uint8_t>(element(2 * n + i) >> 8);
  }
  return pal;
}

void ReportExif(TIOParamsVals& p, const TTIFFDirectory& x) {
  p.ExifExposureTime = x.Rational(33434, 0, 0);
  p.ExifFNumber = x.Rational(33437, 0, 0);
  p.ExifExposureProgram = static_cast<int32_t>(x.Integer(34850, 0));
  p.SetExifIsoSpeedRatings(0, static_cast<int32_t>(x.Element(34855, 0)));
  // A single rating stays single: the element rule would repeat it as a second one.
  const TTIFFEntry* iso = x.Find(34855);
  p.SetExifIsoSpeedRatings(1, iso && iso->Count >= 2 ? static_cast<int32_t>(x.Element(34855, 1)) : 0);
  p.ExifComponentsConfiguration = x.InlineText(37121);
  for (const TTIFFEntry& e : x.Entries) p.ExifTagsRead.insert(e.Tag);
  p.ExifVersion = x.InlineText(36864);
  p.ExifFlashpixVersion = x.InlineText(40960);
  p.ExifDateTimeOriginal = x.Text(36867);
  p.ExifDateTimeDigitized = x.Text(36868);
  p.ExifCompressedBitsPerPixel = x.Rational(37122, 0, 0);
  p.ExifShutterSpeedValue = x.Rational(37377, 0, 0);
  p.ExifApertureValue = x.Rational(37378, 0, 0);
  p.ExifBrightnessValue = x.Rational(37379, 0, 0);
  p.ExifExposureBiasValue = x.Rational(37380, 0, 0);
  p.ExifMaxApertureValue = x.Rational(37381, 0, 0);
  p.ExifSubjectDistance = x.Rational(37382, 0, 0);
  p.ExifFocalLength = x.Rational(37386, 0, 0);
  p.ExifMeteringMode = static_cast<int32_t>(x.Integer(37383, 0));
  p.ExifLightSource = static_cast<int32_t>(x.Integer(37384, 0));
  p.ExifFlash = static_cast<int32_t>(x.Integer(37385, 0));
  // The comment starts with an 8-byte character-code prefix.
  const std::string comment = x.Text(37510);
  if (comment.empty()) {
    p.ExifUserComment.clear();
    p.ExifUserCommentCode.clear();
  } else {
    p.ExifUserCommentCode = comment.substr(0, 8);
    p.ExifUserComment = comment.size() > 8 ? comment.substr(8) : std::string();
  }
  p.ExifSubsecTime = x.Text(37520);
  p.ExifSubsecTimeOriginal = x.Text(37521);
  p.ExifSubsecTimeDigitized = x.Text(37522);
  p.ExifColorSpace = static_cast<int32_t>(x.Integer(40961, 0));
  p.ExifPixelXDimension = static_cast<int32_t>(x.Integer(40962, 0));
  p.ExifPixelYDimension = static_cast<int32_t>(x.Integer(40963, 0));
  p.ExifRelatedSoundFile = x.Text(40964);
  p.ExifFocalPlaneXResolution = x.Rational(41486, 0, 0);
  p.ExifFocalPlaneYResolution = x.Rational(41487, 0, 0);
  p.ExifFocalPlaneResolutionUnit = static_cast<int32_t>(x.Integer(41488, 0));
  p.ExifExposureIndex = x.Rational(41493, 0, 0);
  p.ExifSensingMethod = static_cast<int32_t>(x.Integer(41495, 0));
  p.ExifFileSource = static_cast<int32_t>(x.Integer(41728, 0));
  p.ExifSceneType = static_cast<int32_t>(x.Integer(41729, 0));
}

// Bytes the stream can supply for the chunks of a table: the sum of what each chunk can read,
// capped at the bytes after the base (chunks may share data).
uint64_t ChunkBytes(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts, int64_t base,
                    int64_t size) {
  const uint64_t cap = size > base ? uint64_t(size - base) : 0;
  uint64_t sum = 0;
  for (size_t i = 0; i < offsets.size() && sum < cap; ++i) {
    const int64_t pos = base + int64_t(offsets[i]);
    if (pos >= size) continue;
    const uint64_t left = uint64_t(size - pos);
    const uint64_t want = i < counts.size() && counts[i] != 0 ? counts[i] : left;
    sum += std::min(want, left);
  }
  return std::min(sum, cap);
}

// The largest of those chunks as the reader takes it from the stream.
uint64_t LargestChunk(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts, int64_t base,
                      int64_t size) {
  uint64_t most = 0;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const int64_t pos = base + int64_t(offsets[i]);
    if (pos >= size) continue;
    const uint64_t left = uint64_t(size - pos);
    most = std::max(most, std::min<uint64_t>(i < counts.size() && counts[i] != 0 ? counts[i] : left, left));
  }
  return most;
}

// Whether `data` bytes can fill an image of these dimensions. Compressed data is allowed the
// densest output its coding can reach, so that a tiny file that claims a huge image is refused
// before anything is allocated:
// - Raw data cut short (a truncated file) still draws what is there, the missing bytes as 0, as a
//   truncated compressed strip does; the allocation stays within the PackBits bound of what the
//   file holds.
// - PackBits: a 2-byte run gives at most 128 bytes (64:1).
// - LZW: strings that grow by one byte per code give about 1365:1 before the table is full; 1400.
// - CCITT: a row identical to its reference costs one bit in two-dimensional coding, whatever its
//   width; at least one bit per row, and rows of at most 65536 blank pixels per bit.
// - JPEG: a flat block costs at least a DC and an end-of-block code (one bit each); with the widest
//   sampling that is well under 1024 pixels per byte.
// - Anything else (no pixels will be drawn, but a mask may be allocated): the LZW ratio.
bool DataCanFill(const TTIFFVars& v, uint64_t data, bool tiled) {
  const uint64_t w = uint32_t(v.ImageWidth), h = uint32_t(v.ImageLength);
  // The buffer takes at least one bit per pixel whatever the file says, so the data must too.
  const uint64_t s = std::max<uint32_t>(uint32_t(v.SamplesPerPixel), 1);
  const uint64_t b = std::max<uint32_t>(uint32_t(v.BitsPerSample), 1);
  if (w == 0 || h == 0) return true;
  data = std::min<uint64_t>(data, uint64_t(1) << 40);
  const uint64_t row = v.PlanarConfig == 2 ? TiffRowBytes(w, 1, b) * s : TiffRowBytes(w, s, b);
  const uint64_t tile_row = tiled ? TiffRowBytes(uint32_t(std::max(v.TileWidth, 0)), s, b) : 0;
  auto fits = [&](uint64_t limit) {
    // row × h ≤ limit, and one tile row ≤ limit, without overflowing.
    return row <= limit / h && tile_row <= limit;
  };
  switch (v.Compression) {
    case 1: case 32773: return fits(data * 64);
    case 2: case 3: case 4: return h <= data * 8 && fits(data * 8192);
    case 6: case 7: return w <= (data * 1024) / h && (!tiled || uint64_t(uint32_t(std::max(v.TileWidth, 0))) <= data * 1024);
    default: return fits(data * 1400);
  }
}

// Whether a pixel path (or the JPEG path) can draw this image at all.
bool HasPixelPath(const TTIFFVars& v) {
  const int p = v.Photometric, s = v.SamplesPerPixel, b = v.BitsPerSample;
  if (s < 1 || b < 1) return false;
  switch (v.Compression) {
    case 1: case 2: case 3: case 4: case 5: case 32773: break;
    case 7: return v.PlanarConfig != 2;
    default: return false;
  }
  if (v.PlanarConfig == 2) return p == 2 && s == 3 && b == 8;
  if (p == 2 && (s == 3 || s == 4) && (b == 8 || b == 16)) return true;
  if (p == 2 && s == 1 && b == 16) return true;
  if (p == 3 && s == 2 && b == 8) return true;
  if (p == 3 && b <= 8 && b >= 1) return true;
  if ((p == 0 || p == 1) && s == 1 && (b == 8 || b == 4 || b == 16 || b == 1)) return true;
  if (p == 5 && s == 4 && b == 8) return true;
  if (p == 8 && s == 3 && b == 8) return true;
  return false;
}

}  // namespace

bool ReadTiffImageHeader(sys::Stream& Stream, TIOParamsVals* Params, TProgressRec& Progress,
                         const TTiffReadOptions& options, int32_t& ImageCount, TTiffImageHeader& image) {
  ImageCount = 0;
  const int64_t base = options.baseAtPosition ? Stream.Position() : 0;
  image.base = base;
  uint8_t header[8] = {};
  Stream.Read(header);
  if (!((header[0] == 'I' && header[1] == 'I') || (header[0] == 'M' && header[1] == 'M'))) {
    Progress.Abort();
    return false;
  }
  const bool le = header[0] == 'I';
  TTIFFDirectory dir(Stream, base, le);
  const uint32_t first = dir.U32(header + 4);
  if (first == 0) return false;
  const int32_t wanted = Params ? Params->TiffImageIndex : -1;
  const bool found = WalkIfdChain(Stream, base, le, first, wanted, Params ? &dir : nullptr, ImageCount);
  if (!found || !Params) return false;
  TIOParamsVals& P = *Params;

  // The EXIF directory has a walk of its own, which does not count towards the images.
  TTIFFDirectory exif(Stream, base, le);
  const uint32_t exif_offset = dir.Integer(kExifIfd, 0);
  if (exif_offset > 0) {
    int32_t exif_count = 0;
    WalkIfdChain(Stream, base, le, exif_offset, 0, &exif, exif_count);
    P.ExifPresent = true;
  }

  TTIFFVars& v = image.vars;
  v.LittleEndian = le;
  v.Params = Params;
  const uint32_t width = dir.Integer(kImageWidth, 0), length = dir.Integer(kImageLength, 0);
  // Sizes of 2^31 and more do not fit the buffer's signed dimensions.
  if (width >= 0x80000000u || length >= 0x80000000u) {
    Progress.Abort();
    return false;
  }
  v.ImageWidth = static_cast<int32_t>(width);
  v.ImageLength = static_cast<int32_t>(length);
  v.SamplesPerPixel = static_cast<int32_t>(dir.Integer(kSamplesPerPixel, 1));
  if (dir.Has(kBitsPerSample)) {
    const std::vector<uint32_t> bits = dir.Array(kBitsPerSample);
    if (std::adjacent_find(bits.begin(), bits.end(), std::not_equal_to<>()) != bits.end()) {
      Progress.Abort();
      return false;
    }
    v.BitsPerSample = bits.empty() ? 1 : static_cast<int32_t>(bits[0]);
  }

  v.Compression = static_cast<uint16_t>(dir.Integer(kCompression, 1));
  v.Photometric = static_cast<uint16_t>(dir.Integer(kPhotometric, 2));
  v.FillOrder = static_cast<int32_t>(dir.Integer(kFillOrder, 1));
  v.DocumentName = dir.Text(kDocumentName);
  v.ImageDescription = dir.Text(kImageDescription);
  v.StripOffsets = dir.Array(kStripOffsets);
  v.Orientation = static_cast<uint16_t>(dir.Integer(kOrientation, 1));
  const uint32_t rows_per_strip = dir.Integer(kRowsPerStrip, length);
  v.RowsPerStrip = rows_per_strip == 0xFFFFFFFFu ? v.ImageLength : static_cast<int32_t>(rows_per_strip);
  v.StripByteCounts = dir.Array(kStripByteCounts);
  v.XResolution = dir.Rational(kXResolution, 0, 0);
  v.YResolution = dir.Rational(kYResolution, 0, 0);
  v.PlanarConfig = static_cast<uint16_t>(dir.Integer(kPlanarConfig, 1));
  v.PageName = dir.Text(kPageName);
  v.XPosition = dir.Rational(kXPosition, 0, 0);
  v.YPosition = dir.Rational(kYPosition, 0, 0);
  v.T4Options = static_cast<int32_t>(dir.Integer(kT4Options, 0));
  v.ResolutionUnit = static_cast<int32_t>(dir.Integer(kResolutionUnit, 2));
  v.PageNumber[0] = static_cast<int32_t>(dir.Element(kPageNumber, 0));
  v.PageNumber[1] = static_cast<int32_t>(dir.Element(kPageNumber, 1));
  v.Software = dir.Text(kSoftware);
  v.Predictor = static_cast<int32_t>(dir.Integer(kPredictor, 1));
  v.TileWidth = static_cast<int32_t>(dir.Integer(kTileWidth, 0xFFFFFFFFu));
  v.TileLength = static_cast<int32_t>(dir.Integer(kTileLength, 0xFFFFFFFFu));
  v.TileOffsets = dir.Array(kTileOffsets);
  v.TileByteCounts = dir.Array(kTileByteCounts);
  v.ExtraSamples = static_cast<int32_t>(dir.Integer(kExtraSamples, 0));
  v.JPEGTables = dir.Bytes(kJpegTables, 1);
  v.JPEGProc = static_cast<int32_t>(dir.Integer(kJpegProc, 0));
  v.JPEGInterchangeFormat = static_cast<int32_t>(dir.Integer(kJpegIf, 0));
  v.JPEGInterchangeFormatLength = static_cast<int32_t>(dir.Integer(kJpegIfLength, 0));

  // A bilevel image marked RGB is read as WhiteIsZero.
  if (v.SamplesPerPixel == 1 && v.BitsPerSample == 1 && v.Compression >= 1 && v.Compression <= 4 &&
      v.Photometric == 2)
    v.Photometric = 0;

  v.Palette = ReadColorMap(dir, v.BitsPerSample);
  // The IPTC block is read in units of the entry's type; types of unknown size carry none.
  if (const TTIFFEntry* e = dir.Find(kIptc); e && TiffTypeSize(e->Type) > 0) {
    const std::vector<uint8_t> block = dir.Bytes(kIptc, TiffTypeSize(e->Type));
    P.IptcInfo.ParseIptcBlock(block);
  } else {
    P.IptcInfo.Clear();
  }
  if (dir.Has(kAnnotations)) P.ImagingAnnotations.LoadFromBuffer(dir.Bytes(kAnnotations, 1));

  // Report.
  P.Width = v.ImageWidth;
  P.Height = v.ImageLength;
  P.BitsPerSample = v.BitsPerSample;
  P.SamplesPerPixel = v.SamplesPerPixel;
  P.TiffCompression = MapCompression(v.Compression, static_cast<uint32_t>(v.T4Options));
  if (v.Photometric <= 6)
    P.TiffPhotometric = static_cast<uint8_t>(v.Photometric);
  else if (v.Photometric == 8)
    P.TiffPhotometric = 7;
  P.TiffDocumentName = v.DocumentName;
  P.TiffImageDescription = v.ImageDescription;
  P.ExifMake = dir.Text(kMake);
  P.ExifModel = dir.Text(kModel);
  P.SetTiffOrientation(v.Orientation);
  P.TiffPlanarConfig = v.PlanarConfig;
  P.TiffPageName = v.PageName;
  P.ExifResolutionUnit = v.ResolutionUnit;
  P.TiffPageNumber = v.PageNumber[0];
  P.TiffPageCount = v.PageNumber[1];
  P.ExifSoftware = v.Software;
  P.ExifDateTime = dir.Text(kDateTime);
  for (uint32_t i = 0; i < 2; ++i) P.SetExifWhitePoint(int(i), dir.Rational(kWhitePoint, i, 0));
  for (uint32_t i = 0; i < 6; ++i) P.SetExifPrimaryChromaticities(int(i), dir.Rational(kPrimaryChromaticities, i, 0));
  for (uint32_t i = 0; i < 3; ++i) P.SetExifYCbCrCoefficients(int(i), dir.Rational(kYCbCrCoefficients, i, 0));
  P.ExifYCbCrPositioning = static_cast<int32_t>(dir.Integer(kYCbCrPositioning, 0));
  for (uint32_t i = 0; i < 6; ++i) P.SetExifReferenceBlackWhite(int(i), dir.Rational(kReferenceBlackWhite, i, 0));
  P.ExifCopyright = dir.Text(kCopyright);
  P.ExifArtist = dir.Text(kArtist);
  for (const TTIFFEntry& e : dir.Entries) P.ExifTagsRead.insert(e.Tag);
  P.TiffIccProfile = dir.Has(kIccProfile) ? dir.Bytes(kIccProfile, 1) : std::vector<uint8_t>{};
  ReportExif(P, exif);
  P.TiffImageCount = ImageCount;
  P.Palette = v.Palette;
  P.PaletteCount = static_cast<int32_t>(P.Palette.size());

  const double f = v.ResolutionUnit == 3 ? 2.54 : 1.0;
  const int32_t dpi_x = Trunc32(v.XResolution * f), dpi_y = Trunc32(v.YResolution * f);
  P.SetDpiX(dpi_x == 0 ? DefaultDpiX : dpi_x);
  P.SetDpiY(dpi_y == 0 ? DefaultDpiY : dpi_y);
  P.TiffXPos = Trunc32(v.XPosition * f);
  P.TiffYPos = Trunc32(v.YPosition * f);

  if ((v.ImageWidth == 0 || v.ImageLength == 0) && !options.acceptZeroSize) {
    Progress.Abort();
    return false;
  }
  if (v.Compression == 5) {
    v.LzwDecoder = P.TiffLzwDecoder ? P.TiffLzwDecoder : DefaultTiffLzwDecoder;
    if (!v.LzwDecoder) {
      Progress.Abort();
      return false;
    }
  }
  v.IgnoreAlpha = options.ignoreAlpha;
  // What the reader holds of the file at once, for the memory a conversion is judged to take.
  if (v.Compression != 6 || v.JPEGProc >= 2) {
    const bool tiledData = (v.TileWidth > 0 || v.TileLength > 0) && !v.TileOffsets.empty();
    P.TiffLargestChunk = int64_t(tiledData ? LargestChunk(v.TileOffsets, v.TileByteCounts, base, Stream.Size())
                                           : LargestChunk(v.StripOffsets, v.StripByteCounts, base, Stream.Size()));
  }
  if (options.paramsOnly) return true;

  // Nothing is allocated for an image the data cannot fill.
  const bool tiled = v.TileWidth > 0 || v.TileLength > 0;
  const int64_t stream_size = Stream.Size();
  uint64_t data;
  if (v.Compression == 6 && v.JPEGProc < 2) {
    data = stream_size > base ? uint64_t(stream_size - base) : 0;
  } else if (tiled && !v.TileOffsets.empty()) {
    data = ChunkBytes(v.TileOffsets, v.TileByteCounts, base, stream_size);
  } else {
    data = ChunkBytes(v.StripOffsets, v.StripByteCounts, base, stream_size);
  }
  if (!DataCanFill(v, data, tiled)) {
    Progress.Abort();
    return false;
  }

  // The pixel path, and the buffer's pixel format for the row paths.
  image.tiled = tiled;
  if (v.Compression == 6 && v.JPEGProc < 2) {
    image.path = TTiffPixelPath::OldStyleJpeg;
  } else {
    const bool native = P.NativePixelFormat;
    const int bps = v.BitsPerSample, spp = v.SamplesPerPixel, pm = v.Photometric;
    if (bps == 1 && spp == 1 && pm != 3)
      image.format = PixelFormat::Mono1;
    else if (native && bps == 8 && spp == 1 && pm == 3)
      image.format = PixelFormat::Palette8;
    else if (native && bps == 8 && spp == 1 && pm == 1)
      image.format = PixelFormat::Gray8;
    else if (native && bps == 16 && spp == 1 && pm == 1)
      image.format = PixelFormat::Gray16;
    const bool has_chunks = tiled ? (!v.TileOffsets.empty() || !v.StripOffsets.empty()) : !v.StripOffsets.empty();
    image.path = !HasPixelPath(v) || !has_chunks ? TTiffPixelPath::None
                  : tiled                         ? TTiffPixelPath::Tiles
                                                  : TTiffPixelPath::Strips;
  }
  image.wantsMask = !v.IgnoreAlpha && ((v.SamplesPerPixel == 4 && v.ExtraSamples == 2) ||
                                        (v.SamplesPerPixel == 2 && v.BitsPerSample == 8) ||
                                        (v.SamplesPerPixel == 4 && v.Photometric == 2));
  return true;
}

}  // namespace qv
