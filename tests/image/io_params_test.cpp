/*
 * Checks how TIOParamsVals fills in its defaults, how it links DPI to EXIF resolution and TIFF
 * orientation to EXIF orientation, and what ClearForLoad, SetDefaults, Assign and
 * AssignWriteSettings each keep or replace. FakeOwner implements TIOParamsOwner with answers the
 * test sets through its fields, so a test can choose whether the owner supplies a bitmap size, a
 * view resolution or its own format registry. FormatDescription is checked against the built-in
 * registry and against one supplied by an owner. The last test checks the built-in format table on
 * its own.
 */
#include "image/io_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace {

// An owner whose image may sit in a platform bitmap and that may have a view attached.
class FakeOwner : public TIOParamsOwner {
 public:
  // When a flag is false, the matching override returns false and leaves its outputs untouched, so
  // SetDefaults has nothing to take from the owner.
  bool bitmap = false, view = false;
  int32_t w = 0, h = 0, dpiX = 0, dpiY = 0;
  std::vector<TQvFileFormatInfo> registry;  // empty: the built-in list
  // Writes width and height only when bitmap is true, and reports whether it did.
  bool PlatformBitmapSize(int32_t& width, int32_t& height) const override {
    if (!bitmap) return false;
    width = w;
    height = h;
    return true;
  }
  bool ViewDpi(int32_t& x, int32_t& y) const override {
    if (!view) return false;
    x = dpiX;
    y = dpiY;
    return true;
  }
  // An empty registry falls back to the base class list, so only a test that fills this vector
  // changes what FormatDescription looks up.
  std::span<const TQvFileFormatInfo> FormatRegistry() const override {
    return registry.empty() ? TIOParamsOwner::FormatRegistry() : std::span<const TQvFileFormatInfo>(registry);
  }
};

// Fills the fields that the load-time reset is meant to clear.
void FillMetadata(TIOParamsVals& p) {
  // ClearForLoad must empty every field set here. SetExifOrientation(6) also writes the TIFF
  // orientation through the linked setter, which is why the load test later expects 6 there.
  p.IptcInfo.Append(2, 5, std::vector<uint8_t>{'t'});
  p.JpegMarkers.Append(0xE1, std::vector<uint8_t>{1, 2});
  p.ImagingAnnotations.LoadFromBuffer(std::vector<uint8_t>{9});
  p.ExifPresent = true;
  p.ExifMake = "Cam";
  // The length constructor keeps all eight bytes, including the NULs; a plain literal would stop
  // at the first NUL and give "ASCII".
  p.ExifUserCommentCode = std::string("ASCII\0\0\0", 8);
  p.SetExifOrientation(6);
  p.ExifResolutionUnit = 2;
  p.ExifFNumber = 2.8;
  p.SetExifIsoSpeedRatings(1, 400);
  p.SetExifReferenceBlackWhite(5, 255);
  // Held through a unique_ptr, so clearing it must leave nullptr.
  p.ExifThumbnail = std::make_unique<TQvBitmap>();
  p.ExifArtist = "Ann";
  p.ExifComponentsConfiguration = "\1\2\3";
  p.ExifTagsRead = {37385};
  p.TiffIccProfile = {1, 2, 3};
  p.GifComments = {"gif"};
  p.PxmComments = {"pxm"};
  p.TiffDocumentName = "doc";
  p.TiffImageDescription = "desc";
  p.TiffPageName = "page";
  p.TgaDescriptor = "d";
  p.TgaAuthor = "a";
  p.TgaJobName = "j";
}

TEST(IOParams, NewSetDefaults) {
  TIOParamsVals p;
  EXPECT_EQ(p.OwnerIO(), nullptr);
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_EQ(p.JpegColorSpace, 2);
  EXPECT_EQ(p.JpegScale, 1);
  EXPECT_EQ(p.JpegScaleUsed, 1);
  EXPECT_FALSE(p.JpegProgressive);
  EXPECT_EQ(p.TiffOrientation(), 1);
  EXPECT_EQ(p.ExifOrientation(), 0);  // the EXIF reset comes after the orientation setter
  EXPECT_EQ(p.DpiX(), 0);
  EXPECT_EQ(p.DpiY(), 0);
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.TiffPhotometric, 2);
  EXPECT_EQ(p.TiffPlanarConfig, 1);
  EXPECT_EQ(p.TiffJpegQuality, 80);
  EXPECT_EQ(p.GifVersion, "GIF89a");
  EXPECT_EQ(p.PcxVersion, 5);
  EXPECT_EQ(p.BmpVersion, 1);
  // The extra parentheses keep the commas inside the braces from splitting the macro arguments.
  EXPECT_EQ(p.IcoBackground, (TRGB{255, 255, 255}));
  EXPECT_EQ(p.PngBackground, (TRGB{0, 0, 0}));
  EXPECT_EQ(p.IcoSizes[0], (TIcoSize{64, 64}));
  EXPECT_EQ(p.IcoSizes[15], (TIcoSize{0, 0}));
  EXPECT_EQ(p.IcoBitCounts[0], 8);
  EXPECT_EQ(p.IcoBitCounts[1], 0);
  EXPECT_TRUE(p.TgaCompressed);
  EXPECT_DOUBLE_EQ(p.TgaGamma, 2.2);
  EXPECT_EQ(p.PsTitle, "No Title");
  EXPECT_EQ(p.PsPaperHeight, 842);
  EXPECT_EQ(p.PdfCompression, 2);
  EXPECT_EQ(p.ExifThumbnail, nullptr);
  EXPECT_EQ(p.JpegWarningCount, 0);

  // TgaDate: today at 0:00, days since 1899-12-30 (2000-01-01 is day 36526).
  EXPECT_EQ(p.TgaDate, std::floor(p.TgaDate));
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::tm jan1{};
  // tm_year counts from 1900, so 100 is 2000; the value-initialized tm_mon of 0 is January.
  jan1.tm_year = 100;
  jan1.tm_mday = 1;
  // Both dates are set to noon and tm_isdst to -1, so a daylight-saving hour can shift the
  // difference by at most an hour, and rounding removes it.
  jan1.tm_hour = 12;
  local.tm_hour = 12;
  local.tm_min = local.tm_sec = 0;
  local.tm_isdst = jan1.tm_isdst = -1;
  // For example, a today of 2000-01-03 gives 172800 seconds, so 2 days, and TgaDate is expected to
  // be 36528.
  const double days = std::round(std::difftime(std::mktime(&local), std::mktime(&jan1)) / 86400.0);
  EXPECT_EQ(p.TgaDate, 36526 + days);
}

TEST(IOParams, DefaultsTakeSizeAndResolutionFromTheOwnerOnlyWhenItHasThem) {
  FakeOwner noView;
  // This owner has neither a view nor a bitmap, so both overrides return false.
  TIOParamsVals a(&noView);
  EXPECT_EQ(a.OwnerIO(), &noView);
  EXPECT_EQ(a.DpiX(), 0);
  a.SetDpiX(150);
  a.Width = 640;
  a.SetDefaults();
  EXPECT_EQ(a.DpiX(), 150);  // no view: kept
  EXPECT_EQ(a.Width, 640);   // no platform bitmap: kept
  EXPECT_EQ(a.ExifXResolution(), 0);

  FakeOwner owner;
  owner.view = true;
  owner.dpiX = 96;
  owner.dpiY = 72;
  owner.bitmap = true;
  owner.w = 320;
  owner.h = 200;
  // The constructor runs the defaults, which take resolution from ViewDpi and size from
  // PlatformBitmapSize.
  TIOParamsVals b(&owner);
  EXPECT_EQ(b.DpiX(), 96);
  EXPECT_EQ(b.DpiY(), 72);
  EXPECT_EQ(b.Width, 320);
  EXPECT_EQ(b.Height, 200);
  // The EXIF resolutions, set through the linked setters on the way, end up reset.
  EXPECT_EQ(b.ExifXResolution(), 0);
  EXPECT_EQ(b.ExifYResolution(), 0);
}

TEST(IOParams, LinkedSettersKeepPartnersInStep) {
  struct Case {
    double exif;
    int32_t dpi;
  } truncations[] = {{71.9, 71}, {300.0, 300}, {0.99, 0}, {-3.7, -3}, {NAN, 0}, {4294967296.0 + 72.5, 72}};
  for (const Case& c : truncations) {
    SCOPED_TRACE(c.exif);
    TIOParamsVals p;
    p.SetExifXResolution(c.exif);
    EXPECT_EQ(p.DpiX(), c.dpi);
    EXPECT_EQ(p.ExifXResolution(), c.dpi);
    p.SetExifYResolution(c.exif);
    EXPECT_EQ(p.DpiY(), c.dpi);
    EXPECT_EQ(p.ExifYResolution(), c.dpi);
  }
  TIOParamsVals p;
  p.SetExifXResolution(1e300);  // no undefined conversion; the value is whatever the low bits say
  EXPECT_EQ(p.ExifXResolution(), p.DpiX());

  // The other direction: an integer DPI is written to the EXIF resolution as a double.
  p.SetDpiX(96);
  EXPECT_EQ(p.ExifXResolution(), 96.0);
  p.SetDpiY(120);
  EXPECT_EQ(p.ExifYResolution(), 120.0);
  EXPECT_EQ(p.DpiX(), 96);

  // Orientation is linked both ways, as resolution is.
  p.SetTiffOrientation(8);
  EXPECT_EQ(p.ExifOrientation(), 8);
  p.SetExifOrientation(3);
  EXPECT_EQ(p.TiffOrientation(), 3);
}

TEST(IOParams, ClearForLoadKeepsWriterSettingsAndClearsMetadata) {
  TIOParamsVals p;
  p.JpegQuality = 30;
  p.JpegProgressive = true;
  p.Width = 800;
  p.Height = 600;
  p.SetDpiX(200);
  p.SetDpiY(100);
  // Overwritten to 6 by FillMetadata's EXIF orientation setter, which writes both orientations.
  p.SetTiffOrientation(5);
  p.FileType = 3;
  p.FileName = "a.jpg";
  p.Palette = {TRGB{1, 2, 3}};
  p.PaletteCount = 1;
  FillMetadata(p);

  p.ClearForLoad();
  EXPECT_EQ(p.JpegQuality, 30);
  EXPECT_TRUE(p.JpegProgressive);
  EXPECT_EQ(p.Width, 800);
  EXPECT_EQ(p.Height, 600);
  EXPECT_EQ(p.DpiX(), 200);
  EXPECT_EQ(p.DpiY(), 100);
  EXPECT_EQ(p.TiffOrientation(), 6);  // the EXIF setter wrote it; the EXIF reset leaves it
  EXPECT_EQ(p.FileType, 3);
  EXPECT_EQ(p.FileName, "a.jpg");
  EXPECT_EQ(p.PaletteCount, 1);
  EXPECT_EQ(p.Palette.size(), 1u);

  EXPECT_EQ(p.IptcInfo.Count(), 0);
  // Clearing the IPTC list counts as a change, so Modified is true after the reset.
  EXPECT_TRUE(p.IptcInfo.Modified);
  EXPECT_EQ(p.JpegMarkers.Count(), 0);
  EXPECT_TRUE(p.ImagingAnnotations.Empty());
  EXPECT_FALSE(p.ExifPresent);
  EXPECT_EQ(p.ExifThumbnail, nullptr);
  EXPECT_EQ(p.ExifMake, "");
  EXPECT_EQ(p.ExifUserCommentCode, "");
  EXPECT_EQ(p.ExifArtist, "");
  EXPECT_EQ(p.ExifComponentsConfiguration, "");
  EXPECT_TRUE(p.ExifTagsRead.empty());
  EXPECT_TRUE(p.TiffIccProfile.empty());
  EXPECT_EQ(p.ExifOrientation(), 0);
  EXPECT_EQ(p.ExifXResolution(), 0);
  EXPECT_EQ(p.ExifYResolution(), 0);
  EXPECT_EQ(p.ExifResolutionUnit, 0);
  EXPECT_EQ(p.ExifFNumber, 0);
  EXPECT_EQ(p.GetExifIsoSpeedRatings(1), 0);
  EXPECT_EQ(p.GetExifReferenceBlackWhite(5), 0);
  EXPECT_TRUE(p.GifComments.empty());
  EXPECT_TRUE(p.PxmComments.empty());
  // Each of these text fields must be empty after the reset.
  for (const std::string* s : {&p.TiffDocumentName, &p.TiffImageDescription, &p.TiffPageName, &p.TgaDescriptor,
                               &p.TgaAuthor, &p.TgaJobName})
    EXPECT_EQ(*s, "");

  // SetDefaults goes further than ClearForLoad and resets the writer settings, file name and
  // palette too. With no owner, size and DPI have no source and stay.
  p.SetDefaults();
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_FALSE(p.JpegProgressive);
  EXPECT_EQ(p.FileType, 0);
  EXPECT_EQ(p.FileName, "");
  EXPECT_EQ(p.PaletteCount, 0);
  EXPECT_TRUE(p.Palette.empty());
  EXPECT_EQ(p.TiffOrientation(), 1);
  EXPECT_EQ(p.Width, 800);  // no owner: size and resolution stay
  EXPECT_EQ(p.DpiX(), 200);
}

// SetDefaults keeps both JPEG warning fields but still resets NativePixelFormat.
TEST(IOParams, ResetsLeaveTheJpegWarningFieldsAlone) {
  TIOParamsVals p;
  p.JpegWarningCount = 2;
  p.JpegWarningCode = 118;
  p.NativePixelFormat = true;
  p.SetDefaults();
  EXPECT_EQ(p.JpegWarningCount, 2);
  EXPECT_EQ(p.JpegWarningCode, 118);
  EXPECT_FALSE(p.NativePixelFormat);
}

TEST(IOParams, AssignCopiesAllButOwnerNativeFormatAndWarnings) {
  FakeOwner srcOwner, dstOwner;
  TIOParamsVals src(&srcOwner), dst(&dstOwner);
  src.JpegQuality = 55;
  src.Width = 123;
  src.SetDpiX(300);
  src.SetDpiY(301);
  src.ClearExif();             // resolutions now differ from the EXIF ones …
  src.SetExifOrientation(7);  // … and the orientations are both 7
  src.ExifMake = "Maker";
  src.IcoSizes[3] = {32, 16};
  // Read back through GetExifWhitePoint on the copy.
  src.ExifWhitePoint[1] = 0.33;
  src.Palette = {TRGB{1, 2, 3}, TRGB{4, 5, 6}};
  src.PaletteCount = 2;
  src.GifComments = {"one", "two"};
  // A single 2:5 dataset holding "x". Parsing leaves src's Modified false, yet the copy expects
  // true because copying the list sets it.
  src.IptcInfo.ParseIptcBlock(std::vector<uint8_t>{0x1C, 2, 5, 0, 1, 'x'});
  src.JpegMarkers.Append(0xFE, std::vector<uint8_t>{'c'});
  src.NativePixelFormat = true;
  src.JpegWarningCount = 4;
  src.JpegWarningCode = 9;
  // The encoder is a callable member. Calling it on dst and getting the 42 byte shows it was
  // carried over.
  src.TiffLzwEncoder = [](std::span<const uint8_t>, std::vector<uint8_t>& out) {
    out.assign(1, 42);
    return true;
  };
  src.ExifThumbnail = std::make_unique<TQvBitmap>();
  // A 4x3 Gray8 bitmap with one marked pixel, used to show the copy is deep.
  src.ExifThumbnail->AllocateBuffer(4, 3, PixelFormat::Gray8);
  src.ExifThumbnail->RowPointer(1)[2] = 77;

  // Set before Assign to show that dst keeps its own warning count.
  dst.JpegWarningCount = 1;
  dst.Assign(src);

  EXPECT_EQ(dst.OwnerIO(), &dstOwner);
  EXPECT_FALSE(dst.NativePixelFormat);
  EXPECT_EQ(dst.JpegWarningCount, 1);
  EXPECT_EQ(dst.JpegWarningCode, 0);
  EXPECT_EQ(dst.JpegQuality, 55);
  EXPECT_EQ(dst.Width, 123);
  EXPECT_EQ(dst.DpiX(), 300);
  EXPECT_EQ(dst.DpiY(), 301);
  EXPECT_EQ(dst.ExifXResolution(), 0);  // copied as they were, after the DPI setters
  EXPECT_EQ(dst.ExifYResolution(), 0);
  EXPECT_EQ(dst.TiffOrientation(), 7);
  EXPECT_EQ(dst.ExifOrientation(), 7);
  EXPECT_EQ(dst.ExifMake, "Maker");
  EXPECT_EQ(dst.IcoSizes[3], (TIcoSize{32, 16}));
  EXPECT_EQ(dst.GetExifWhitePoint(1), 0.33);
  EXPECT_EQ(dst.GifComments, src.GifComments);
  ASSERT_EQ(dst.IptcInfo.Count(), 1);
  EXPECT_TRUE(dst.IptcInfo.Modified);
  ASSERT_EQ(dst.JpegMarkers.Count(), 1);
  EXPECT_EQ(dst.JpegMarkers.CodeAt(0), 0xFE);
  ASSERT_TRUE(dst.TiffLzwEncoder);
  std::vector<uint8_t> packed;
  dst.TiffLzwEncoder({}, packed);
  EXPECT_EQ(packed, std::vector<uint8_t>{42});

  // The palette is a copy of its own.
  ASSERT_EQ(dst.PaletteCount, 2);
  ASSERT_EQ(dst.Palette.size(), 2u);
  // Changing src after the copy must not reach dst.
  src.Palette[0] = TRGB{9, 9, 9};
  EXPECT_EQ(dst.Palette[0], (TRGB{1, 2, 3}));

  ASSERT_NE(dst.ExifThumbnail, nullptr);
  // A separate bitmap with the same size and pixels, not a shared pointer.
  EXPECT_NE(dst.ExifThumbnail.get(), src.ExifThumbnail.get());
  EXPECT_EQ(dst.ExifThumbnail->Width(), 4);
  EXPECT_EQ(dst.ExifThumbnail->Height(), 3);
  EXPECT_EQ(dst.ExifThumbnail->RowPointer(1)[2], 77);

  // A source without a thumbnail leaves the destination's in place; without a palette frees it.
  TIOParamsVals bare;
  TQvBitmap* kept = dst.ExifThumbnail.get();
  // bare has no thumbnail, so dst keeps its own. bare's empty palette and default JpegQuality of
  // 80 are copied over.
  dst.Assign(bare);
  EXPECT_EQ(dst.ExifThumbnail.get(), kept);
  EXPECT_EQ(dst.PaletteCount, 0);
  EXPECT_TRUE(dst.Palette.empty());
  EXPECT_EQ(dst.JpegQuality, 80);

  // Self-assignment must not free or replace the thumbnail.
  dst.Assign(dst);  // no effect on itself
  EXPECT_EQ(dst.ExifThumbnail.get(), kept);
}

TEST(IOParams, AssignWriteSettingsCopiesOnlyWriterSettings) {
  TIOParamsVals src, dst;
  src.JpegQuality = 40;
  src.JpegProgressive = true;
  src.TiffCompression = 5;
  // The linked setter also sets src's EXIF orientation, so dst gets both.
  src.SetTiffOrientation(4);
  src.BmpVersion = 2;
  src.TgaGrayLevel = true;
  src.BitsPerSample = 1;
  src.Width = 10;
  src.FileName = "x.tif";
  src.ExifMake = "M";
  // DPI, size, file name, EXIF text and IPTC are not writer settings, so dst keeps its defaults
  // for them.
  src.SetDpiX(42);
  src.IptcInfo.Append(2, 5, std::vector<uint8_t>{1});

  dst.AssignWriteSettings(src);
  EXPECT_EQ(dst.JpegQuality, 40);
  EXPECT_TRUE(dst.JpegProgressive);
  EXPECT_EQ(dst.TiffCompression, 5);
  EXPECT_EQ(dst.TiffOrientation(), 4);
  EXPECT_EQ(dst.ExifOrientation(), 4);
  EXPECT_EQ(dst.BmpVersion, 2);
  EXPECT_TRUE(dst.TgaGrayLevel);
  EXPECT_EQ(dst.BitsPerSample, 1);
  EXPECT_EQ(dst.Width, 0);
  EXPECT_EQ(dst.FileName, "");
  EXPECT_EQ(dst.ExifMake, "");
  EXPECT_EQ(dst.DpiX(), 0);
  EXPECT_EQ(dst.IptcInfo.Count(), 0);
}

// The expected text is the registry name plus a suffix chosen from one field of that format. For
// example, TIFF compression 9 maps to no suffix, and a type not in the registry gives "".
TEST(IOParams, FormatDescription) {
  struct Case {
    int32_t type;
    void (*set)(TIOParamsVals&);
    const char* expected;
  } cases[] = {
      {1, [](TIOParamsVals& p) { p.TiffCompression = 5; }, "TIFF Bitmap (TIF) LZW"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 8; }, "TIFF Bitmap (TIF) PackBits RLE"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 9; }, "TIFF Bitmap (TIF)"},
      {5, [](TIOParamsVals& p) { p.BmpVersion = 1; }, "Windows Bitmap (BMP) ver.3"},
      {5, [](TIOParamsVals& p) { p.BmpVersion = 3; }, "Windows Bitmap (BMP) OS/2 v.2"},
      {3, [](TIOParamsVals& p) { p.JpegColorSpace = 1; }, "JPEG Bitmap (JPG) Gray level"},
      {3, [](TIOParamsVals& p) { p.JpegColorSpace = 0; }, "JPEG Bitmap (JPG)"},
      {2, [](TIOParamsVals& p) { p.GifInterlaced = true; }, "CompuServe Bitmap (GIF) Interlaced"},
      {4, [](TIOParamsVals& p) { p.PcxCompression = 0; }, "PaintBrush (PCX) Uncompressed"},
      {8, [](TIOParamsVals&) {}, "Portable Network Graphics (PNG)"},
      {11, [](TIOParamsVals& p) { p.TgaCompressed = false; }, "Targa Bitmap (TGA) Uncompressed"},
      {12, [](TIOParamsVals&) {}, "Portable Pixmap, GrayMap, BitMap (PXM)"},
      {14, [](TIOParamsVals& p) { p.J2kColorSpace = 2; }, "JPEG2000 Code Stream (J2K) YCbCr"},
      {18, [](TIOParamsVals&) {}, "Adobe PDF (PDF)"},
      {15, [](TIOParamsVals&) {}, ""},  // video is not registered
      {0, [](TIOParamsVals&) {}, ""},
  };
  for (const Case& c : cases) {
    TIOParamsVals p;
    p.FileType = c.type;
    // The setter runs after FileType is set and before the description is built.
    c.set(p);
    EXPECT_EQ(p.FormatDescription(), c.expected) << "type " << c.type;
  }

  // The owner's registry is the one consulted: a type missing from it gives just the suffix,
  // and a lower-case first extension is shown in upper case.
  FakeOwner owner;
  // Registers type 40 under "Own Format", with "own" as its first extension.
  owner.registry = {{40, "Own Format", "own;ow2", 0, true, false}};
  TIOParamsVals p(&owner);
  p.FileType = 40;
  // Only the first extension is shown, in upper case.
  EXPECT_EQ(p.FormatDescription(), "Own Format (OWN)");
  p.FileType = 11;
  // Type 11 is missing from the owner's registry, so the name part is empty and only the TGA
  // suffix is left, from the default TgaCompressed of true.
  EXPECT_EQ(p.FormatDescription(), " Compressed");
}

TEST(FormatTable, BuiltInFormatsInRegistryOrder) {
  const auto& table = BuiltInFormats();
  std::vector<int32_t> types;
  for (const auto& f : table) types.push_back(f.FileType);
  // The table keeps registry order rather than numeric order, so 16 comes before 13. Type 15 is
  // absent.
  EXPECT_EQ(types, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 13, 14, 17, 18}));
  EXPECT_EQ(FindFileFormat(15), nullptr);
  ASSERT_NE(FindFileFormat(1), nullptr);
  EXPECT_EQ(FindFileFormat(1)->Extensions, "TIF;TIFF;FAX;G3N;G3F");
  EXPECT_EQ(FindFileFormat(11)->Extensions, "TGA;TARGA;VDA;ICB;VST;PIX");
  EXPECT_EQ(FindFileFormat(14)->DialogPage, 512u);
  EXPECT_EQ(FindFileFormat(3)->DialogPage, 4u);
  std::set<int32_t> readOnly, writeOnly;
  for (const auto& f : table) {
    if (!f.CanWrite) readOnly.insert(f.FileType);
    if (!f.CanRead) writeOnly.insert(f.FileType);
  }
  // A format counts as read-only when CanWrite is false, and as write-only when CanRead is false.
  EXPECT_EQ(readOnly, (std::set<int32_t>{7, 9, 10}));
  EXPECT_EQ(writeOnly, (std::set<int32_t>{17, 18}));
}

}  // namespace
}  // namespace qv
