/*
 * Builds, once, a table of format rows that ties each file type to its name, its load, save and
 * photo extension lists, its content tests and its callbacks for loading, saving, header reads,
 * row reading and memory estimates, and answers lookups from it. Lookups by type or extension walk
 * the rows in table order and return the first match. DetectContent gathers every row's tests,
 * sorts them by step number and runs them on a probe, restoring the stream after each.
 * AddedFormatInfos turns rows whose types FindFileFormat does not know, other than AVI, into
 * format descriptions.
 */
#include "io/formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "io/bmp/bmp_memory.h"
#include "io/bmp/bmp_reader.h"
#include "io/heif/heif_codec.h"
#include "io/heif/heif_memory.h"
#include "io/image_io.h"
#include "io/jpeg/jpeg_codec.h"
#include "io/jpeg/jpeg_memory.h"
#include "io/jpeg_metadata.h"
#include "io/png/png_codec.h"
#include "io/png/png_memory.h"
#include "io/tiff/tiff_load.h"
#include "io/tiff/tiff_memory.h"
#include "io/tiff/tiff_rows.h"
#include "io/webp/webp_codec.h"
#include "io/webp/webp_memory.h"

namespace qv {

namespace {

// ---------------------------------------------------------------------------------------------
// Content tests

bool StartsWith(const TContentProbe& p, const void* sig, size_t n) {
  return p.head.size() >= n && std::memcmp(p.head.data(), sig, n) == 0;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Each test also needs the whole stream to exceed a minimum size, which can be larger than the
// signature itself: a "BM" file must be over 14 bytes.
bool IsJpegStreamHeader(const TContentProbe& p) { return p.size > 12 && StartsWith(p, "JFIF\0", 5); }
bool IsGif(const TContentProbe& p) { return p.size > 13 && StartsWith(p, "GIF", 3); }
bool IsPcx2(const TContentProbe& p) { return p.size > 12 && StartsWith(p, "PCX2\0", 5); }
bool IsPcxName(const TContentProbe& p) { return p.size > 4 && StartsWith(p, "PCX\0", 4); }
bool IsBmp(const TContentProbe& p) { return p.size > 14 && StartsWith(p, "BM", 2); }
bool IsPcxHeader(const TContentProbe& p) { return p.size > 128 && p.head.size() >= 2 && p.head[0] == 0x0A && p.head[1] <= 5; }
bool IsTiffStreamHeader(const TContentProbe& p) { return p.size > 12 && StartsWith(p, "TIFF\0", 5); }
bool IsTiff(const TContentProbe& p) { return p.size > 8 && (StartsWith(p, "II", 2) || StartsWith(p, "MM", 2)); }

bool IsPng(const TContentProbe& p) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return p.size > 8 && StartsWith(p, sig, 8);
}

// Icon and cursor directories: reserved 0, the resource type (1 icon, 2 cursor), at least one
// entry, and a first entry whose reserved byte is 0 and whose image lies behind the directory.
bool IsIconDirectory(const TContentProbe& p, uint16_t type) {
  const auto& b = p.head;
  if (b.size() < 22 || Le16(&b[0]) != 0 || Le16(&b[2]) != type) return false;
  const uint16_t count = Le16(&b[4]);
  if (count == 0) return false;
  // Byte 9 is the reserved byte of the first 16-byte entry, which follows the 6-byte directory
  // header; bytes 14 to 21 are that entry's image size and image offset.
  if (b[6 + 3] != 0) return false;
  const uint32_t bytes = b[14] | (b[15] << 8) | (b[16] << 16) | (uint32_t(b[17]) << 24);
  const uint32_t offset = b[18] | (b[19] << 8) | (b[20] << 16) | (uint32_t(b[21]) << 24);
  // With count entries the directory ends at 6 + 16 × count, so two entries demand an offset of at
  // least 38, and the image must start before the end of the stream.
  return bytes > 0 && offset >= 6u + 16u * count && int64_t(offset) < p.size;
}
bool IsIco(const TContentProbe& p) { return IsIconDirectory(p, 1); }
bool IsCur(const TContentProbe& p) { return IsIconDirectory(p, 2); }

// Targa has no signature: the header's fields must hold values the format allows.
bool IsTarga(const TContentProbe& p) {
  const auto& b = p.head;
  if (b.size() < 18) return false;
  const uint8_t map_type = b[1], image_type = b[2], map_bits = b[7], depth = b[16], descriptor = b[17];
  if (map_type > 1) return false;
  if (image_type != 1 && image_type != 2 && image_type != 3 && image_type != 9 && image_type != 10 && image_type != 11)
    return false;
  if (map_type == 1 && map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) return false;
  // Image types 1 and 9 are refused when the header says there is no colour map.
  if (map_type == 0 && (image_type == 1 || image_type == 9)) return false;
  if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
  if (descriptor & 0xC0) return false;
  return Le16(&b[12]) > 0 && Le16(&b[14]) > 0;
}

// "P1" to "P6" followed by white space.
bool IsPortableAnymap(const TContentProbe& p) {
  const auto& b = p.head;
  return b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' &&
         (b[2] == ' ' || b[2] == '\t' || b[2] == '\r' || b[2] == '\n' || b[2] == '#');
}

// "RIFF", a length, "WEBP".
bool IsWebP(const TContentProbe& p) {
  // The 12-byte head is needed for the comparison at offset 8; the RIFF length field in between is
  // not checked.
  return p.size > 12 && p.head.size() >= 12 && StartsWith(p, "RIFF", 4) && std::memcmp(&p.head[8], "WEBP", 4) == 0;
}

// An ISO base media file whose 'ftyp' box names a HEIF still-image brand; AVIF when it names an
// AV1 brand before any HEVC one.
enum class THeifKind { None, Heif, Avif };
THeifKind HeifKind(const TContentProbe& p) {
  const auto& b = p.head;
  if (b.size() < 16 || std::memcmp(&b[4], "ftyp", 4) != 0) return THeifKind::None;
  const uint32_t box = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  // The first box's big-endian size must be at least 16 and a multiple of 4, so it holds the major
  // brand, the minor version and whole compatible brands.
  if (box < 16 || box % 4 != 0) return THeifKind::None;
  // Brands are read only as far as both the box and the peeked head reach.
  const size_t end = std::min<size_t>(box, b.size());
  auto brand = [&](size_t at) { return std::string_view(reinterpret_cast<const char*>(&b[at]), 4); };
  static constexpr std::string_view kHevc[] = {"heic", "heix", "hevc", "hevx", "heim", "heis"};
  static constexpr std::string_view kAv1[] = {"avif", "avis"};
  static constexpr std::string_view kGeneric[] = {"mif1", "msf1"};
  bool generic = false;
  // After the major brand at 8 the step is 8, skipping the minor version, then 4: a 24-byte box
  // gives brands at 8, 16 and 20. The first HEVC or AV1 brand decides, so "avif" listed before
  // "heic" makes AVIF; a generic brand gives HEIF only when no specific brand appears.
  for (size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {  // the major brand, then the compatible ones
    const std::string_view name = brand(at);
    if (std::find(std::begin(kHevc), std::end(kHevc), name) != std::end(kHevc)) return THeifKind::Heif;
    if (std::find(std::begin(kAv1), std::end(kAv1), name) != std::end(kAv1)) return THeifKind::Avif;
    if (std::find(std::begin(kGeneric), std::end(kGeneric), name) != std::end(kGeneric)) generic = true;
  }
  return generic ? THeifKind::Heif : THeifKind::None;
}
bool IsHeif(const TContentProbe& p) { return HeifKind(p) == THeifKind::Heif; }
bool IsAvif(const TContentProbe& p) { return HeifKind(p) == THeifKind::Avif; }

// A JPEG start near the beginning (the JPEG codec's own search).
bool HasJpegStart(const TContentProbe& p) { return p.stream && LocateJpegStart(*p.stream) >= 0; }

bool IsJp2(const TContentProbe& p) {
  static const uint8_t sig[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return StartsWith(p, sig, 12);
}
bool IsJ2k(const TContentProbe& p) {
  static const uint8_t sig[4] = {0xFF, 0x4F, 0xFF, 0x51};
  return StartsWith(p, sig, 4);
}
bool IsAvi(const TContentProbe& p) {
  return p.head.size() >= 12 && StartsWith(p, "RIFF", 4) && std::memcmp(&p.head[8], "AVI ", 4) == 0;
}

// ---------------------------------------------------------------------------------------------
// Entry points of the formats with frames of their own

void LoadJpeg(TQvImageIO& io, const std::filesystem::path& f) { io.LoadJpegFile(f); }
void LoadJpeg(TQvImageIO& io, sys::Stream& s) { io.LoadJpegStream(s); }
void LoadTiff(TQvImageIO& io, const std::filesystem::path& f) { io.LoadTiffFile(f); }
void LoadTiff(TQvImageIO& io, sys::Stream& s) { io.LoadTiffStream(s); }
void LoadBmp(TQvImageIO& io, const std::filesystem::path& f) { io.LoadBmpFile(f); }
void LoadBmp(TQvImageIO& io, sys::Stream& s) { io.LoadBmpStream(s); }
void SaveJpeg(TQvImageIO& io, const std::filesystem::path& f) { io.SaveJpegFile(f); }
void SaveJpeg(TQvImageIO& io, sys::Stream& s) { io.SaveJpegStream(s); }

void JpegHeader(TQvImageIO& io, sys::Stream& stream, TProgressRec& progress) {
  TQvBitmap scratch;  // header reads never touch the component's pixels
  // The header goes into the component's parameter set, and JpegAfterLoad then works on it as
  // after a full load.
  DecodeJpegStream(stream, nullptr, scratch, io.Params(), progress, true, false);
  JpegAfterLoad(io.Params());
}

// Every JPEG the decoder reads comes out as rows; the steps after the load are the JPEG load's.
bool JpegRowsReadable(const TIOParamsVals&) { return true; }
std::unique_ptr<TRowSource> JpegRows(TQvImageIO& io, std::unique_ptr<sys::Stream> stream, TProgressRec& progress) {
  auto rows = std::make_unique<TJpegRows>(std::move(stream), io.Params(), progress);
  // The load's parameter steps run before the failure check, so even a failed open leaves the
  // header's parameters processed. The JPEG path does not use RowsNeedNoStretch; with
  // AutoAdjustDPI it calls AdjustDpiAspect instead.
  io.ApplyDefaultDpi();
  JpegAfterLoad(io.Params());
  if (io.AutoAdjustDPI) io.AdjustDpiAspect();
  if (rows->Failed()) return nullptr;
  return rows;
}

void TiffHeader(TQvImageIO& io, sys::Stream& stream, TProgressRec& progress) {
  ReadTiffHeaderOnly(stream, io.Params(), progress);
}

void BmpHeader(TQvImageIO& io, sys::Stream& stream, TProgressRec& progress) {
  TQvBitmap scratch;
  // dataSize is the bytes from the stream's position to its end; the stream starts with the file
  // header and only the header is read, so scratch stays untouched.
  DecodeBmpStream(stream, scratch, stream.Size() - stream.Position(), true, true, progress, io.Params());
}

// Rows of our own readers, with the load's steps after the reader. A load that would stretch the
// picture to square pixels (AutoAdjustDPI with unequal resolutions) is not a matter of rows: such
// a file is loaded whole.
bool RowsNeedNoStretch(TQvImageIO& io) {
  const TIOParamsVals& p = io.Params();
  // True unless AutoAdjustDPI is on with two positive, unequal resolutions: DpiX 300 and DpiY 150
  // give false, while a zero or negative resolution counts as needing no stretch.
  return !io.AutoAdjustDPI || p.DpiX() == p.DpiY() || p.DpiX() <= 0 || p.DpiY() <= 0;
}

std::unique_ptr<TRowSource> TiffRows(TQvImageIO& io, std::unique_ptr<sys::Stream> stream, TProgressRec& progress) {
  std::unique_ptr<TRowSource> rows = OpenTiffRows(std::move(stream), io.Params(), progress);
  // The default resolution is applied before the stretch check so that the check sees the
  // resolutions a full load would; when the check fails the row source is destroyed and null
  // returned.
  io.ApplyDefaultDpi();
  TiffMetadataToJpeg(io.Params());
  return RowsNeedNoStretch(io) ? std::move(rows) : nullptr;
}

std::unique_ptr<TRowSource> BmpRows(TQvImageIO& io, std::unique_ptr<sys::Stream> stream, TProgressRec& progress) {
  // Same order as TiffRows without the metadata step; OpenBmpRows has already set Aborting when
  // the header is bad.
  std::unique_ptr<TRowSource> rows = OpenBmpRows(std::move(stream), io.Params(), progress);
  io.ApplyDefaultDpi();
  return RowsNeedNoStretch(io) ? std::move(rows) : nullptr;
}

// The formats read and written through the common frames.
template <int32_t Type>
void LoadCoded(TQvImageIO& io, const std::filesystem::path& f) {
  // The file type is a template argument so that each instantiation fits a row's plain
  // function-pointer fields while still passing its type to the common frames.
  io.LoadCodedFile(f, Type);
}
template <int32_t Type>
void LoadCoded(TQvImageIO& io, sys::Stream& s) {
  io.LoadCodedStream(s, Type);
}
template <int32_t Type>
void CodedHeader(TQvImageIO& io, sys::Stream& s, TProgressRec& progress) {
  io.ReadCodedHeader(s, Type, progress);
}
template <int32_t Type>
void SaveCoded(TQvImageIO& io, const std::filesystem::path& f) {
  io.SaveCodedFile(f, Type);
}
template <int32_t Type>
void SaveCoded(TQvImageIO& io, sys::Stream& s) {
  io.SaveCodedStream(s, Type);
}

void EncodePng(sys::Stream& s, TQvBitmap& b, const TIOParamsVals& p, const TEmbeddedMetadata& m,
               const TSaveOptions& o, TProgressRec& progress) {
  // Adapters from the common encode signature to each format's encoder: PNG uses only the gray
  // option, and WebP ignores the parameter set.
  EncodePngStream(s, b, p, m, o.gray, progress);
}
void EncodeWebP(sys::Stream& s, TQvBitmap& b, const TIOParamsVals&, const TEmbeddedMetadata& m, const TSaveOptions& o,
                TProgressRec& progress) {
  EncodeWebPStream(s, b, m, o.quality, o.gray, progress);
}

const TFormatCodec kPngCodec{DecodePngStream, EncodePng, false};
const TFormatCodec kWebPCodec{DecodeWebPStream, EncodeWebP, false};
// The HEIF codec has no encoder; the HEIF and AVIF rows share it.
const TFormatCodec kHeifCodec{DecodeHeifStream, nullptr, true};

// ---------------------------------------------------------------------------------------------
// The rows

// Detection steps: the traditional order, with the signatures added since placed before the
// search for a JPEG start (which would look into any file).
constexpr TContentTest kJpegTests[] = {{10, IsJpegStreamHeader}, {140, HasJpegStart}};
// Step numbers order tests across all rows in DetectContent, so WebP, HEIF and AVIF at 134 to 137
// run before JPEG's second test at 140. Numbers should not repeat: std::sort is not stable, so
// tests sharing a number would run in unspecified order.
constexpr TContentTest kGifTests[] = {{20, IsGif}};
constexpr TContentTest kPcxTests[] = {{30, IsPcx2}, {40, IsPcxName}, {60, IsPcxHeader}};
constexpr TContentTest kBmpTests[] = {{50, IsBmp}};
constexpr TContentTest kTiffTests[] = {{70, IsTiffStreamHeader}, {80, IsTiff}};
constexpr TContentTest kPngTests[] = {{90, IsPng}};
constexpr TContentTest kIcoTests[] = {{100, IsIco}};
constexpr TContentTest kCurTests[] = {{110, IsCur}};
constexpr TContentTest kTgaTests[] = {{120, IsTarga}};
constexpr TContentTest kPxmTests[] = {{130, IsPortableAnymap}};
constexpr TContentTest kWebPTests[] = {{134, IsWebP}};
constexpr TContentTest kHeifTests[] = {{136, IsHeif}};
constexpr TContentTest kAvifTests[] = {{137, IsAvif}};
constexpr TContentTest kJp2Tests[] = {{150, IsJp2}};
constexpr TContentTest kJ2kTests[] = {{160, IsJ2k}};
constexpr TContentTest kAviTests[] = {{170, IsAvi}};

// Extensions are stored lower case with the leading dot, and lookups compare them exactly. ".jfif"
// loads as JPEG but is not a save extension, so FormatForSaveExtension finds no row for it.
constexpr std::string_view kJpegLoad[] = {".jpg", ".jpeg", ".jpe", ".jfif"};
constexpr std::string_view kJpegSave[] = {".jpg", ".jpeg", ".jpe"};
constexpr std::string_view kTiffExt[] = {".tif", ".tiff", ".fax", ".g3n", ".g3f"};
constexpr std::string_view kTiffPhotos[] = {".tif", ".tiff"};
constexpr std::string_view kBmpExt[] = {".bmp", ".dib", ".rle"};
constexpr std::string_view kBmpPhotos[] = {".bmp"};
constexpr std::string_view kGifExt[] = {".gif"};
constexpr std::string_view kPcxExt[] = {".pcx"};
constexpr std::string_view kIcoExt[] = {".ico"};
constexpr std::string_view kCurExt[] = {".cur"};
constexpr std::string_view kPngExt[] = {".png"};
constexpr std::string_view kWmfExt[] = {".wmf"};
constexpr std::string_view kEmfExt[] = {".emf"};
constexpr std::string_view kTgaExt[] = {".tga", ".targa", ".vda", ".icb", ".vst", ".win"};
constexpr std::string_view kPxmLoad[] = {".pxm", ".ppm", ".pgm", ".pbm"};
// The same names as the load list in another order; AddedFormatInfos uses the load list whenever a
// row has one.
constexpr std::string_view kPxmSave[] = {".pxm", ".pbm", ".pgm", ".ppm"};
constexpr std::string_view kWbmpExt[] = {".wbmp"};
constexpr std::string_view kJp2Ext[] = {".jp2"};
constexpr std::string_view kJ2kExt[] = {".j2k", ".jpc", ".j2c"};
constexpr std::string_view kAviExt[] = {".avi"};
constexpr std::string_view kPsExt[] = {".ps", ".eps"};
constexpr std::string_view kPdfExt[] = {".pdf"};
constexpr std::string_view kWebPExt[] = {".webp"};
constexpr std::string_view kHeifExt[] = {".heic", ".heif", ".hif"};
constexpr std::string_view kAvifExt[] = {".avif"};

TFormatRow Row(int32_t type, std::string_view name, std::span<const std::string_view> load,
               std::span<const std::string_view> save, std::span<const TContentTest> tests) {
  // Sets only the type, name, extension spans and test span; description, callbacks, codec and
  // memory models stay at their defaults for the caller to fill. The spans refer to the
  // namespace-scope arrays above, which last as long as the program.
  TFormatRow r;
  r.fileType = type;
  r.name = name;
  r.loadExtensions = load;
  r.saveExtensions = save;
  r.tests = tests;
  return r;
}

template <int32_t Type>
TFormatRow ReadOnlyCodedRow(std::string_view name, std::string_view description, std::span<const std::string_view> exts,
                            std::span<const TContentTest> tests, const TFormatCodec& codec) {
  // No save extensions and no save callbacks make the row read-only, and every load extension is
  // also a photo extension.
  TFormatRow r = Row(Type, name, exts, {}, tests);
  r.description = description;
  r.photoExtensions = exts;
  r.codec = &codec;
  r.loadFile = LoadCoded<Type>;
  r.loadStream = LoadCoded<Type>;
  r.readHeader = CodedHeader<Type>;
  return r;
}

// Each reader's and writer's memory, from the module that owns it.
void AddMemoryModels(std::vector<TFormatRow>& table) {
  struct Model {
    int32_t type;
    TDecodeMemory (*decode)(const TIOParamsVals&, const TDecodeAsk&);
    TEncodeMemory (*encode)(const TEncodeAsk&);
  };
  static constexpr Model kModels[] = {
      {kFileTypeJpeg, JpegDecodeMemory, JpegEncodeMemory},
      {kFileTypeTiff, TiffDecodeMemory, nullptr},
      {kFileTypeBmp, BmpDecodeMemory, nullptr},
      {kFileTypePng, PngDecodeMemory, PngEncodeMemory},
      {kFileTypeWebP, WebPDecodeMemory, WebPEncodeMemory},
      {kFileTypeHeif, HeifDecodeMemory, nullptr},
      {kFileTypeAvif, HeifDecodeMemory, nullptr},
  };
  // Memory models are attached by file type after the table is built; rows absent from kModels
  // keep their defaults, and a null encode entry leaves that row without an encode model.
  for (TFormatRow& r : table)
    for (const Model& m : kModels)
      if (r.fileType == m.type) {
        r.decodeMemory = m.decode;
        r.encodeMemory = m.encode;
      }
}

std::vector<TFormatRow> BuildTable() {
  // Row order matters: type and extension lookups return the first matching row, and
  // AddedFormatInfos and PhotoFileExtensions list rows in this order.
  std::vector<TFormatRow> t;
  {
    TFormatRow r = Row(kFileTypeTiff, "tiff", kTiffExt, kTiffExt, kTiffTests);
    r.photoExtensions = kTiffPhotos;
    r.loadFile = LoadTiff;
    r.loadStream = LoadTiff;
    r.readHeader = TiffHeader;
    r.rowsReadable = TiffRowsReadable;
    r.openRows = TiffRows;
    t.push_back(r);
  }
  // A row built by Row alone carries extensions and tests but no callbacks, so it can be detected
  // and looked up but offers no load or save function here.
  t.push_back(Row(kFileTypeGif, "gif", kGifExt, kGifExt, kGifTests));
  {
    TFormatRow r = Row(kFileTypeJpeg, "jpeg", kJpegLoad, kJpegSave, kJpegTests);
    r.photoExtensions = kJpegLoad;
    r.loadFile = LoadJpeg;
    r.loadStream = LoadJpeg;
    r.readHeader = JpegHeader;
    r.rowsReadable = JpegRowsReadable;
    r.openRows = JpegRows;
    r.saveFile = SaveJpeg;
    r.saveStream = SaveJpeg;
    t.push_back(r);
  }
  t.push_back(Row(kFileTypePcx, "pcx", kPcxExt, kPcxExt, kPcxTests));
  {
    TFormatRow r = Row(kFileTypeBmp, "bmp", kBmpExt, kBmpExt, kBmpTests);
    r.photoExtensions = kBmpPhotos;
    r.loadFile = LoadBmp;
    r.loadStream = LoadBmp;
    r.readHeader = BmpHeader;
    r.rowsReadable = BmpRowsReadable;
    r.openRows = BmpRows;
    t.push_back(r);
  }
  t.push_back(Row(kFileTypeIco, "ico", kIcoExt, kIcoExt, kIcoTests));
  t.push_back(Row(kFileTypeCur, "cur", kCurExt, {}, kCurTests));
  {
    TFormatRow r = Row(kFileTypePng, "png", kPngExt, kPngExt, kPngTests);
    r.photoExtensions = kPngExt;
    r.codec = &kPngCodec;
    r.loadFile = LoadCoded<kFileTypePng>;
    r.loadStream = LoadCoded<kFileTypePng>;
    r.readHeader = CodedHeader<kFileTypePng>;
    r.saveFile = SaveCoded<kFileTypePng>;
    r.saveStream = SaveCoded<kFileTypePng>;
    t.push_back(r);
  }
  // WMF, EMF, WBMP, PostScript and PDF have no content tests, so DetectContent never returns them;
  // PostScript and PDF have only save extensions.
  t.push_back(Row(kFileTypeWmf, "wmf", kWmfExt, {}, {}));
  t.push_back(Row(kFileTypeEmf, "emf", kEmfExt, {}, {}));
  t.push_back(Row(kFileTypeTga, "tga", kTgaExt, kTgaExt, kTgaTests));
  t.push_back(Row(kFileTypePxm, "pxm", kPxmLoad, kPxmSave, kPxmTests));
  t.push_back(Row(kFileTypeJp2, "jp2", kJp2Ext, kJp2Ext, kJp2Tests));
  t.push_back(Row(kFileTypeJ2k, "j2k", kJ2kExt, kJ2kExt, kJ2kTests));
  t.push_back(Row(kFileTypeAvi, "avi", kAviExt, {}, kAviTests));
  t.push_back(Row(kFileTypeWbmp, "wbmp", kWbmpExt, kWbmpExt, {}));
  t.push_back(Row(kFileTypePostScript, "ps", {}, kPsExt, {}));
  t.push_back(Row(kFileTypePdf, "pdf", {}, kPdfExt, {}));
  {
    TFormatRow r = Row(kFileTypeWebP, "webp", kWebPExt, kWebPExt, kWebPTests);
    r.description = "WebP";
    r.photoExtensions = kWebPExt;
    r.codec = &kWebPCodec;
    r.loadFile = LoadCoded<kFileTypeWebP>;
    r.loadStream = LoadCoded<kFileTypeWebP>;
    r.readHeader = CodedHeader<kFileTypeWebP>;
    r.saveFile = SaveCoded<kFileTypeWebP>;
    r.saveStream = SaveCoded<kFileTypeWebP>;
    t.push_back(r);
  }
  t.push_back(ReadOnlyCodedRow<kFileTypeHeif>("heif", "HEIF Image", kHeifExt, kHeifTests, kHeifCodec));
  t.push_back(ReadOnlyCodedRow<kFileTypeAvif>("avif", "AVIF Image", kAvifExt, kAvifTests, kHeifCodec));
  AddMemoryModels(t);
  return t;
}

bool Lists(std::span<const std::string_view> list, std::string_view ext) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

}  // namespace

std::span<const TFormatRow> FormatTable() {
  // Built on first use; a function-local static is initialised once even with concurrent callers,
  // and the returned span stays valid for the program's life.
  static const std::vector<TFormatRow> table = BuildTable();
  return table;
}

const TFormatRow* FormatForType(int32_t fileType) {
  // Linear scans in table order that return the first match or null; extension arguments must be
  // lower case with the dot, as stored.
  for (const TFormatRow& r : FormatTable())
    if (r.fileType == fileType) return &r;
  return nullptr;
}

const TFormatRow* FormatForLoadExtension(std::string_view extension) {
  for (const TFormatRow& r : FormatTable())
    if (Lists(r.loadExtensions, extension)) return &r;
  return nullptr;
}

const TFormatRow* FormatForSaveExtension(std::string_view extension) {
  for (const TFormatRow& r : FormatTable())
    if (Lists(r.saveExtensions, extension)) return &r;
  return nullptr;
}

bool IsPhotoFileExtension(std::string_view extension) {
  for (const TFormatRow& r : FormatTable())
    if (Lists(r.photoExtensions, extension)) return true;
  return false;
}

std::vector<std::string> PhotoFileExtensions() {
  std::vector<std::string> out;
  for (const TFormatRow& r : FormatTable())
    for (std::string_view e : r.photoExtensions) out.emplace_back(e);
  return out;
}

int32_t DetectContent(const TContentProbe& probe) {
  struct Step {
    int32_t step;
    const TContentTest* test;
    int32_t type;
  };
  // The flattened step list is built once and holds pointers into the rows' test arrays, which
  // stay valid because those arrays are static.
  static const std::vector<Step> order = [] {
    std::vector<Step> steps;
    for (const TFormatRow& r : FormatTable())
      for (const TContentTest& t : r.tests) steps.push_back({t.step, &t, r.fileType});
    std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.step < b.step; });
    return steps;
  }();
  // Every test runs from the same starting position, restored after each, so a test that reads the
  // stream, such as the JPEG start search, cannot shift later tests.
  const int64_t start = probe.stream ? probe.stream->Position() : 0;
  for (const Step& s : order) {
    const bool accepted = s.test->accepts(probe);
    if (probe.stream) probe.stream->Seek(start);
    if (accepted) return s.type;
  }
  return kFileTypeNone;
}

std::vector<TQvFileFormatInfo> AddedFormatInfos() {
  std::vector<TQvFileFormatInfo> out;
  for (const TFormatRow& r : FormatTable()) {
    // Types FindFileFormat already describes are skipped, as is AVI; the remaining rows become
    // descriptions.
    if (FindFileFormat(r.fileType) || r.fileType == kFileTypeAvi) continue;
    TQvFileFormatInfo info;
    info.FileType = r.fileType;
    info.Description = std::string(r.description);
    // Rows without load extensions, PostScript and PDF, list their save ones. Each extension loses
    // its dot, is upper-cased in ASCII and is joined by ';': the HEIF row gives "HEIC;HEIF;HIF".
    for (std::string_view e : r.loadExtensions.empty() ? r.saveExtensions : r.loadExtensions) {
      if (!info.Extensions.empty()) info.Extensions += ';';
      for (char c : e.substr(1)) info.Extensions += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // CanRead and CanWrite follow whether the row has file load and save callbacks, so HEIF and
    // AVIF report reading only and a row without callbacks reports neither.
    info.CanRead = r.loadFile != nullptr;
    info.CanWrite = r.saveFile != nullptr;
    out.push_back(info);
  }
  return out;
}

}  // namespace qv
