// The loads and header reads of the I/O front end: the format is chosen through the format table
// (by extension, by type number or by content); each format's row names its entry point.
#include <atomic>
#include <cstring>

#include "io/embedded_metadata.h"
#include "io/formats.h"
#include "io/image_io.h"
#include "io/bmp/bmp_reader.h"
#include "io/jpeg/jpeg_codec.h"
#include "io/jpeg_metadata.h"
#include "io/texts.h"
#include "io/tiff/tiff_load.h"

namespace qv {

namespace {

// Little-endian 32-bit value, as the 12-byte stream headers store their length.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

bool IsWebAddress(const std::string& name) {
  if (name.size() < 7) return false;
  std::string head = name.substr(0, 7);
  for (char& c : head)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return head == "http://";
}

// LoadTiffStream has no result, but LoadTiffFile gives back the image count the reader met; the
// stream load leaves it here for the file load on the same thread.
thread_local int32_t last_tiff_image_count = 0;

}  // namespace

std::unique_ptr<sys::FileStream> TQvImageIO::OpenForReading(const std::filesystem::path& fileName) {
  auto stream = sys::FileStream::OpenRead(fileName);
  if (!stream) {
    FinishWork();
    throw EQvFileError(texts::WithName(texts::kCannotOpenFile, fileName));
  }
  return stream;
}

void TQvImageIO::LoadFileWith(const std::filesystem::path& fileName, int32_t fileType,
                              const std::function<void(sys::Stream&)>& from) {
  Aborting = true;
  if (!bitmap_) {
    FinishWork();
    return;
  }
  params_->ClearForLoad();
  auto stream = OpenForReading(fileName);
  Aborting = false;
  from(*stream);
  stream.reset();
  params_->FileName = fileName.string();
  params_->FileType = fileType;  // also when the reader failed
  PassDpiToView();
  UpdateView();
  FinishWork();
}

void TQvImageIO::LoadFile(const std::filesystem::path& fileName) {
  if (!bitmap_) return;
  if (fileName.empty()) {
    Aborting = true;
    FinishWork();
    return;
  }
  // Loading from a web address is not part of this program: a name with the HTTP scheme fails.
  if (IsWebAddress(fileName.string())) {
    Unsupported();
    return;
  }
  const TFormatRow* row = FormatForLoadExtension(LowerExtension(fileName));
  if (!row) {
    LoadThroughRegistry(fileName);
  } else if (!row->loadFile) {
    Unsupported();
  } else {
    row->loadFile(*this, fileName);
  }
}

void TQvImageIO::LoadThroughRegistry(const std::filesystem::path& fileName) {
  params_->FileName.clear();
  params_->FileType = kFileTypeNone;
  params_->ClearForLoad();
  std::string ext = LowerExtension(fileName);
  if (!ext.empty()) ext.erase(0, 1);
  const TQvFormatRecord* rec = FindFormatByExtension(ext);
  if (!rec || !rec->Read) {
    // Built-in records carry no reader of their own (PIX reaches the Targa record this way).
    Aborting = true;
    FinishWork();
    return;
  }
  Aborting = true;
  if (!bitmap_) return;
  auto stream = OpenForReading(fileName);
  Aborting = false;
  TProgressRec progress = MakeProgress();
  params_->FileName = fileName.string();
  params_->FileType = rec->Info.FileType;
  try {
    rec->Read(*this, *stream, progress);
  } catch (...) {
    Aborting = true;
  }
  if (!Aborting) {
    if (AutoAdjustDPI) AdjustDpiAspect();
    PassDpiToView();
  }
  UpdateView();
  FinishWork();
}

// A type without a row of its own is read through the registry's read hook.
void TQvImageIO::LoadThroughHook(sys::Stream& stream, int32_t fileType, const std::string& fileName) {
  const TQvFormatRecord* rec = FindFormatByType(fileType);
  if (!rec || !rec->Read || !bitmap_) {
    Unsupported();
    return;
  }
  Aborting = false;
  params_->ClearForLoad();
  TProgressRec progress = MakeProgress();
  try {
    rec->Read(*this, stream, progress);
  } catch (...) {
    Aborting = true;
  }
  params_->FileName = fileName;
  params_->FileType = fileType;
  UpdateView();
  FinishWork();
}

void TQvImageIO::LoadFileAs(const std::filesystem::path& fileName, int32_t fileType) {
  if (const TFormatRow* row = FormatForType(fileType)) {
    if (row->loadFile)
      row->loadFile(*this, fileName);
    else
      Unsupported();
    return;
  }
  const TQvFormatRecord* rec = FindFormatByType(fileType);
  if (!rec || !rec->Read) {
    Unsupported();
    return;
  }
  auto stream = OpenForReading(fileName);
  LoadThroughHook(*stream, fileType, fileName.string());
}

void TQvImageIO::LoadStream(sys::Stream& stream) { LoadStreamAs(stream, DetectStreamType(stream)); }

void TQvImageIO::LoadStreamAs(sys::Stream& stream, int32_t fileType) {
  const TFormatRow* row = FormatForType(fileType);
  if (row && row->loadStream) {
    row->loadStream(*this, stream);
    return;
  }
  LoadThroughHook(stream, fileType, {});
}

// --- JPEG ---

void TQvImageIO::LoadJpegFrom(sys::Stream& stream) {
  TProgressRec progress = MakeProgress();
  bitmap_->DropAlphaPlane();
  DecodeJpegStream(stream, nullptr, *bitmap_, *params_, progress, false, false);
  ApplyDefaultDpi();
  JpegAfterLoad(*params_);
  if (AutoAdjustDPI) AdjustDpiAspect();
}

void TQvImageIO::LoadJpegFile(const std::filesystem::path& fileName) {
  LoadFileWith(fileName, kFileTypeJpeg, [this](sys::Stream& s) { LoadJpegFrom(s); });
}

void TQvImageIO::LoadJpegStream(sys::Stream& stream) {
  Aborting = false;
  if (!bitmap_) {
    FinishWork();
    return;
  }
  params_->ClearForLoad();
  // An optional 12-byte header: "JFIF", a zero word, and the length of the JPEG data after it.
  const int64_t start = stream.Position();
  uint8_t header[12];
  int64_t end = -1;
  if (stream.ReadExact(header) && std::memcmp(header, "JFIF", 4) == 0) {
    end = start + 12 + Le32(header + 8);
  } else {
    stream.Seek(start);
  }
  LoadJpegFrom(stream);
  if (end >= 0) stream.Seek(end);
  params_->FileName.clear();
  params_->FileType = kFileTypeJpeg;
  PassDpiToView();
  UpdateView();
  FinishWork();
}

// --- BMP ---

void TQvImageIO::LoadBmpFrom(sys::Stream& stream) {
  TProgressRec progress = MakeProgress();
  bitmap_->DropAlphaPlane();
  DecodeBmpStream(stream, *bitmap_, stream.Size() - stream.Position(), true, false, progress, *params_);
  ApplyDefaultDpi();
  if (AutoAdjustDPI) AdjustDpiAspect();
}

void TQvImageIO::LoadBmpFile(const std::filesystem::path& fileName) {
  LoadFileWith(fileName, kFileTypeBmp, [this](sys::Stream& s) { LoadBmpFrom(s); });
}

void TQvImageIO::LoadBmpStream(sys::Stream& stream) {
  Aborting = false;
  if (!bitmap_) {
    FinishWork();
    return;
  }
  params_->ClearForLoad();
  LoadBmpFrom(stream);
  params_->FileName.clear();
  params_->FileType = kFileTypeBmp;
  PassDpiToView();
  UpdateView();
  FinishWork();
}

// --- TIFF ---

int32_t TQvImageIO::LoadTiffFile(const std::filesystem::path& fileName) {
  Aborting = true;
  last_tiff_image_count = 0;
  if (!bitmap_) {
    FinishWork();
    return 0;
  }
  auto stream = OpenForReading(fileName);
  const bool headers = StreamHeaders;
  StreamHeaders = false;  // a file carries no block header
  try {
    LoadTiffStream(*stream);
  } catch (...) {
    StreamHeaders = headers;
    throw;
  }
  StreamHeaders = headers;
  stream.reset();
  params_->FileName = fileName.string();
  return last_tiff_image_count;
}

void TQvImageIO::LoadTiffStream(sys::Stream& stream) {
  Aborting = false;
  last_tiff_image_count = 0;
  if (!bitmap_) {
    FinishWork();
    return;
  }
  params_->ClearForLoad();

  // An optional block header: "TIFF", a zero byte, and at 8 the length of the TIFF data after it.
  const int64_t header_pos = stream.Position();
  uint8_t header[12] = {};
  if (StreamHeaders) {
    if (!stream.ReadExact(header) || std::memcmp(header, "TIFF", 4) != 0 || header[4] != 0) {
      Aborting = true;
      FinishWork();
      return;
    }
  }

  TProgressRec progress = MakeProgress();
  last_tiff_image_count = LoadTiffImage(stream, *bitmap_, *params_, progress, !StreamHeaders).imageCount;
  ApplyDefaultDpi();
  TiffMetadataToJpeg(*params_);
  if (AutoAdjustDPI) AdjustDpiAspect();
  if (StreamHeaders) stream.Seek(header_pos + 12 + int64_t(Le32(header + 8)));

  PassDpiToView();
  params_->FileName.clear();
  params_->FileType = kFileTypeTiff;
  UpdateView();
  FinishWork();
}

// --- formats read through an outside library (PNG, WebP, HEIF, AVIF) ---

// These libraries report a resolution only when the file states one (a PNG's pHYs chunk; WebP and
// HEIF have none). The parameter set's resolution is kept across loads, and a parameter set's reset
// takes the view's, which is the previous photo's: without this, a photo that states none would be
// written with the resolution of whichever photo the same component read before it. Our own
// readers set one for every file.
void TQvImageIO::ForgetResolution() {
  params_->SetDpiX(0);
  params_->SetDpiY(0);
}

void TQvImageIO::LoadCodedFrom(sys::Stream& stream, int32_t fileType) {
  const TFormatCodec* codec = FormatForType(fileType)->codec;
  TProgressRec progress = MakeProgress();
  bitmap_->DropAlphaPlane();
  TEmbeddedMetadata metadata;
  ForgetResolution();
  codec->decode(stream, *bitmap_, *params_, progress, false, &metadata);
  ApplyDefaultDpi();
  AfterCodedLoad(metadata, *codec);
  if (AutoAdjustDPI && !Aborting) AdjustDpiAspect();
}

// The file's EXIF, XMP and ICC profile join the marker list as a JPEG's would; the JPEG step after
// a load then reads the EXIF fields from it.
void TQvImageIO::AfterCodedLoad(const TEmbeddedMetadata& metadata, const TFormatCodec& codec) {
  AttachEmbeddedMetadata(*params_, metadata);
  JpegAfterLoad(*params_);
  if (codec.upright && params_->ExifOrientation() != 1 && params_->ExifPresent) params_->SetExifOrientation(1);
}

void TQvImageIO::LoadCodedFile(const std::filesystem::path& fileName, int32_t fileType) {
  LoadFileWith(fileName, fileType, [this, fileType](sys::Stream& s) { LoadCodedFrom(s, fileType); });
}

void TQvImageIO::LoadCodedStream(sys::Stream& stream, int32_t fileType) {
  Aborting = false;
  if (!bitmap_) {
    FinishWork();
    return;
  }
  params_->ClearForLoad();
  LoadCodedFrom(stream, fileType);
  params_->FileName.clear();
  params_->FileType = fileType;
  PassDpiToView();
  UpdateView();
  FinishWork();
}

void TQvImageIO::ReadCodedHeader(sys::Stream& stream, int32_t fileType, TProgressRec& progress) {
  const TFormatCodec* codec = FormatForType(fileType)->codec;
  TQvBitmap scratch;
  TEmbeddedMetadata metadata;
  ForgetResolution();
  codec->decode(stream, scratch, *params_, progress, true, &metadata);
  AfterCodedLoad(metadata, *codec);
}

// ---------------------------------------------------------------------------------------------
// Header reads

namespace {
std::atomic<uint64_t> g_headerReads{0};
}

uint64_t TQvImageIO::HeaderReads() { return g_headerReads.load(std::memory_order_relaxed); }

void TQvImageIO::ReadParamsFrom(sys::Stream& stream, int32_t fileType) {
  g_headerReads.fetch_add(1, std::memory_order_relaxed);
  TProgressRec progress = MakeProgress();
  const TFormatRow* row = FormatForType(fileType);
  if (row && row->readHeader) {
    row->readHeader(*this, stream, progress);
    return;
  }
  if (row) {
    Aborting = true;  // a format this program does not read
    return;
  }
  const TQvFormatRecord* rec = FindFormatByType(fileType);
  if (!rec || !rec->Read) {
    Aborting = true;
    return;
  }
  rec->Read(*this, stream, progress);
}

void TQvImageIO::ReadFileParams(const std::filesystem::path& fileName, int32_t fileType) {
  params_->FileType = fileType;
  params_->ClearForLoad();
  Aborting = true;
  try {
    auto stream = sys::FileStream::OpenRead(fileName);
    if (stream) {
      Aborting = false;
      ReadParamsFrom(*stream, fileType);
    }
  } catch (...) {
    Aborting = true;
  }
  if (Aborting) params_->FileType = kFileTypeNone;
  params_->FileName = fileName.string();
  FinishWork();
}

void TQvImageIO::ReadStreamParams(sys::Stream& stream, int32_t fileType) {
  params_->FileType = fileType;
  params_->ClearForLoad();
  Aborting = false;
  try {
    ReadParamsFrom(stream, fileType);
  } catch (...) {
    Aborting = true;
  }
  if (Aborting) params_->FileType = kFileTypeNone;
  FinishWork();
}

void TQvImageIO::ReadFileParamsDetected(const std::filesystem::path& fileName) {
  ReadFileParams(fileName, DetectFileType(fileName, true));
}

void TQvImageIO::ReadStreamParamsDetected(sys::Stream& stream) { ReadStreamParams(stream, DetectStreamType(stream)); }

}  // namespace qv
