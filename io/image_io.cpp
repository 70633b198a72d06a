#include "io/image_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "image/numeric.h"
#include "io/bmp/bmp_reader.h"
#include "io/image_view.h"
#include "io/jpeg/jpeg_codec.h"
#include "io/jpeg_metadata.h"
#include "io/texts.h"
#include "io/tiff/lzw_decoder.h"
#include "proc/resample.h"
#include "sys/file_lock.h"

namespace qv {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool OneOf(const std::string& ext, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&](const char* e) { return ext == e; });
}

// Little-endian 32-bit value, as the 12-byte stream headers store their length.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

TQvImageIO::TQvImageIO() : own_bitmap_(std::make_unique<TQvBitmap>()) {
  // The TIFF LZW routine is registered once, when the first component starts; a parameter set may
  // still name another one for a single load.
  static const bool lzw_installed = (InstallDefaultTiffLzwDecoder(), true);
  (void)lzw_installed;
  bitmap_ = own_bitmap_.get();
  for (const auto& info : BuiltInFormats()) {
    TQvFormatRecord r;
    r.Info = info;
    registry_.push_back(std::move(r));
    registry_info_.push_back(info);
  }
  params_ = std::make_unique<TIOParamsVals>(this);
}

TQvImageIO::~TQvImageIO() = default;

void TQvImageIO::SetAttachedView(TQvImageView* view) {
  view_ = view;
  if (view) {
    own_bitmap_.reset();
    bitmap_ = view->Bitmap();
  } else {
    own_bitmap_ = std::make_unique<TQvBitmap>();
    bitmap_ = own_bitmap_.get();
  }
}

bool TQvImageIO::ViewDpi(int32_t& dpiX, int32_t& dpiY) const {
  if (!view_) return false;
  dpiX = view_->DpiX;
  dpiY = view_->DpiY;
  return true;
}

std::string TQvImageIO::LowerExtension(const std::filesystem::path& fileName) {
  const std::string name = fileName.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return Lower(std::string_view(name).substr(dot));
}

TProgressRec TQvImageIO::MakeProgress() {
  TProgressRec p;
  p.OnProgress = OnProgress;
  p.Sender = this;
  p.Aborting = &Aborting;
  Damage.clear();
  p.Damage = &Damage;
  return p;
}

void TQvImageIO::FinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

void TQvImageIO::UpdateView() {
  if (view_) view_->ImageChange();
}

void TQvImageIO::PassDpiToView() {
  if (!view_) return;
  view_->DpiX = params_->DpiX();
  view_->DpiY = params_->DpiY();
}

// Formats named by the dispatch whose readers and writers this program does not carry: the load or
// save fails visibly and the buffer keeps what it had.
void TQvImageIO::Unsupported() {
  Aborting = true;
  FinishWork();
}

void TQvImageIO::ApplyDefaultDpi() {
  if (params_->DpiX() < 2) params_->SetDpiX(DefaultDpiX);
  if (params_->DpiY() < 2) params_->SetDpiY(DefaultDpiY);
}

void TQvImageIO::AdjustDpiAspect() {
  TIOParamsVals& p = *params_;
  const int32_t dx = p.DpiX(), dy = p.DpiY();
  if (dx == dy || dx <= 0 || dy <= 0 || !bitmap_ || !bitmap_->HasPixels()) return;
  int64_t w = bitmap_->Width(), h = bitmap_->Height();
  // The resolutions come from the file: the new side goes through the checked conversion, and a
  // side that the buffer cannot hold leaves both the image and its resolution as they were.
  const bool taller = !(h < w);
  if (taller)
    w = Trunc64(static_cast<double>(w) / dx * dy);
  else
    h = Trunc64(static_cast<double>(h) / dy * dx);
  if (w < 1 || h < 1 || w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max()) return;
  TResampleFilter filter = rfNone;
  if (FilteredAdjustDPI) {
    bitmap_->ConvertPixelFormat(PixelFormat::Rgb24);
    filter = rfFastLinear;
  }
  TQvBitmap dest;
  dest.AllocateBuffer(static_cast<int32_t>(w), static_cast<int32_t>(h), bitmap_->PixelFormat());
  ResampleBuffer(*bitmap_, dest, filter);
  bitmap_->Assign(&dest);
  if (taller)
    p.SetDpiX(dy);
  else
    p.SetDpiY(dx);
}

// ---------------------------------------------------------------------------------------------
// Loads

std::unique_ptr<sys::FileStream> TQvImageIO::OpenForReading(const std::filesystem::path& fileName) {
  auto stream = sys::FileStream::OpenRead(fileName);
  if (!stream) {
    FinishWork();
    throw EQvFileError(texts::WithName(texts::kCannotOpenFile, fileName));
  }
  return stream;
}

void TQvImageIO::LoadFileWith(const std::filesystem::path& fileName, int32_t fileType,
                              void (TQvImageIO::*from)(sys::Stream&)) {
  Aborting = true;
  if (!bitmap_) {
    FinishWork();
    return;
  }
  params_->ClearForLoad();
  auto stream = OpenForReading(fileName);
  Aborting = false;
  (this->*from)(*stream);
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
  const std::string name = fileName.string();
  if (name.size() >= 7 && Lower(name.substr(0, 7)) == "http://") {
    Unsupported();
    return;
  }
  const std::string ext = LowerExtension(fileName);
  if (OneOf(ext, {".jpg", ".jpeg", ".jpe"})) {
    LoadJpegFile(fileName);
  } else if (OneOf(ext, {".tif", ".tiff", ".fax", ".g3n", ".g3f"})) {
    LoadTiffFile(fileName);
  } else if (OneOf(ext, {".bmp", ".dib", ".rle"})) {
    LoadBmpFile(fileName);
  } else if (OneOf(ext, {".jp2", ".j2k", ".jpc", ".j2c", ".png", ".pcx", ".gif", ".wmf", ".emf", ".cur", ".ico",
                         ".tga", ".targa", ".vda", ".icb", ".vst", ".win", ".pxm", ".ppm", ".pgm", ".pbm", ".wbmp",
                         ".avi"})) {
    Unsupported();
  } else {
    LoadThroughRegistry(fileName);
  }
}

void TQvImageIO::LoadThroughRegistry(const std::filesystem::path& fileName) {
  params_->FileName.clear();
  params_->FileType = 0;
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

void TQvImageIO::LoadFileAs(const std::filesystem::path& fileName, int32_t fileType) {
  switch (fileType) {
    case 1: LoadTiffFile(fileName); return;
    case 3: LoadJpegFile(fileName); return;
    case 5: LoadBmpFile(fileName); return;
    case 2: case 4: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 16:
      Unsupported();
      return;
    default: {
      const TQvFormatRecord* rec = FindFormatByType(fileType);
      if (!rec || !rec->Read) {
        Unsupported();
        return;
      }
      auto stream = OpenForReading(fileName);
      Aborting = false;
      params_->ClearForLoad();
      TProgressRec progress = MakeProgress();
      try {
        rec->Read(*this, *stream, progress);
      } catch (...) {
        Aborting = true;
      }
      params_->FileName = fileName.string();
      params_->FileType = fileType;
      UpdateView();
      FinishWork();
    }
  }
}

void TQvImageIO::LoadStream(sys::Stream& stream) { LoadStreamAs(stream, DetectStreamType(stream)); }

void TQvImageIO::LoadStreamAs(sys::Stream& stream, int32_t fileType) {
  switch (fileType) {
    case 1: LoadTiffStream(stream); return;
    case 3: LoadJpegStream(stream); return;
    case 5: LoadBmpStream(stream); return;
    default: {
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
      params_->FileName.clear();
      params_->FileType = fileType;
      UpdateView();
      FinishWork();
    }
  }
}

void TQvImageIO::LoadJpegFrom(sys::Stream& stream) {
  TProgressRec progress = MakeProgress();
  bitmap_->DropAlphaPlane();
  DecodeJpegStream(stream, nullptr, *bitmap_, *params_, progress, false, false);
  ApplyDefaultDpi();
  JpegAfterLoad(*params_);
  if (AutoAdjustDPI) AdjustDpiAspect();
}

void TQvImageIO::LoadJpegFile(const std::filesystem::path& fileName) {
  LoadFileWith(fileName, 3, &TQvImageIO::LoadJpegFrom);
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

void TQvImageIO::LoadBmpFrom(sys::Stream& stream) {
  TProgressRec progress = MakeProgress();
  bitmap_->DropAlphaPlane();
  DecodeBmpStream(stream, *bitmap_, stream.Size() - stream.Position(), true, false, progress, *params_);
  ApplyDefaultDpi();
  if (AutoAdjustDPI) AdjustDpiAspect();
}

void TQvImageIO::LoadBmpFile(const std::filesystem::path& fileName) {
  LoadFileWith(fileName, 5, &TQvImageIO::LoadBmpFrom);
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
  params_->FileType = 5;
  PassDpiToView();
  UpdateView();
  FinishWork();
}

// ---------------------------------------------------------------------------------------------
// Header reads

void TQvImageIO::ReadParamsFrom(sys::Stream& stream, int32_t fileType) {
  TProgressRec progress = MakeProgress();
  TQvBitmap scratch;  // header reads never touch the component's pixels
  switch (fileType) {
    case 1: ReadTiffParams(stream, progress); break;
    case 3:
      DecodeJpegStream(stream, nullptr, scratch, *params_, progress, true, false);
      JpegAfterLoad(*params_);
      break;
    case 5: DecodeBmpStream(stream, scratch, stream.Size() - stream.Position(), true, true, progress, *params_); break;
    default: {
      const TQvFormatRecord* rec = FindFormatByType(fileType);
      if (!rec || !rec->Read) {
        Aborting = true;
        break;
      }
      rec->Read(*this, stream, progress);
    }
  }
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
  if (Aborting) params_->FileType = 0;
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
  if (Aborting) params_->FileType = 0;
  FinishWork();
}

void TQvImageIO::ReadFileParamsDetected(const std::filesystem::path& fileName) {
  ReadFileParams(fileName, DetectFileType(fileName, true));
}

void TQvImageIO::ReadStreamParamsDetected(sys::Stream& stream) { ReadStreamParams(stream, DetectStreamType(stream)); }

// ---------------------------------------------------------------------------------------------
// Saves

namespace {

// A replacement keeps the replaced file's permissions (and owner and group where the process may
// set them), so that converting a private photo in place does not publish it.
void TakeOverModeOf(const std::filesystem::path& replaced, int fd) {
  struct stat st {};
  if (::stat(replaced.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
    // Not permitted: the new file keeps this process's owner and group.
  }
  ::fchmod(fd, st.st_mode & 07777);
}

void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void TQvImageIO::SaveAtomically(const std::filesystem::path& fileName,
                                const std::function<void(sys::Stream&, TProgressRec&)>& write) {
  std::filesystem::path folder = fileName.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::path temp;
  std::unique_ptr<sys::FileStream> stream;
  // The temporary is locked while it is written; a run that finds an unlocked one knows its writer
  // died. A cleaner may remove the file in the moment between its creation and the lock: then the
  // name no longer leads to it, and another is made.
  for (int attempt = 0; attempt < 8 && !stream; ++attempt) {
    stream = sys::FileStream::CreateUnique(folder, kSaveTempPrefix, &temp);
    if (!stream) break;
    if (!sys::LockOwnTemporary(stream->Descriptor(), temp)) stream.reset();
  }
  if (!stream) {
    FinishWork();
    throw EQvFileError(texts::WithName(texts::kCannotCreateFile, fileName));
  }
  auto discard = [&] {
    stream.reset();
    std::error_code ec;
    std::filesystem::remove(temp, ec);
  };
  Aborting = false;
  TProgressRec progress = MakeProgress();
  try {
    write(*stream, progress);
  } catch (...) {
    Aborting = true;
    discard();
    FinishWork();
    throw;
  }
  if (Aborting) {
    // A write the system refused (disk full, file size limit) is an error of its own, with the
    // system's reason; a writer that gave up on its data only leaves Aborting set.
    const int writeError = stream->WriteError();
    discard();
    FinishWork();
    if (writeError != 0)
      throw EQvFileError(texts::WithName(texts::kCannotCreateFile, fileName) + " (" + std::strerror(writeError) + ")");
    return;
  }
  TakeOverModeOf(fileName, stream->Descriptor());
  if (SyncSaves && !stream->Sync()) {
    const std::string reason = std::strerror(errno);
    Aborting = true;
    discard();
    FinishWork();
    throw EQvFileError(texts::WithName(texts::kCannotCreateFile, fileName) + " (" + reason + ")");
  }
  try {
    if (OnBeforeReplace) OnBeforeReplace(stream->Descriptor(), fileName);
  } catch (...) {
    Aborting = true;
    discard();
    FinishWork();
    throw;
  }
  std::error_code ec;
  std::filesystem::rename(temp, fileName, ec);
  stream.reset();  // the lock goes with the descriptor, once the file has its final name
  if (ec) {
    Aborting = true;
    std::filesystem::remove(temp, ec);
    FinishWork();
    throw EQvFileError(texts::WithName(texts::kCannotCreateFile, fileName));
  }
  if (SyncSaves) SyncFolder(folder);
  params_->FileName = fileName.string();
  FinishWork();
}

void TQvImageIO::SaveJpegFile(const std::filesystem::path& fileName) {
  Aborting = true;
  if (!bitmap_) {
    FinishWork();
    return;
  }
  if (bitmap_->PixelFormat() != PixelFormat::Rgb24 && bitmap_->PixelFormat() != PixelFormat::Mono1)
    bitmap_->ConvertPixelFormat(PixelFormat::Rgb24);
  SaveAtomically(fileName, [&](sys::Stream& stream, TProgressRec& progress) {
    JpegBeforeSave(*params_, bitmap_->Width(), bitmap_->Height());
    EncodeJpegStream(stream, *bitmap_, *params_, progress);
  });
  if (!Aborting) params_->FileType = kFileTypeJpeg;
}

void TQvImageIO::SaveJpegStream(sys::Stream& stream) {
  Aborting = false;
  if (!bitmap_) {
    FinishWork();
    return;
  }
  if (bitmap_->PixelFormat() != PixelFormat::Rgb24 && bitmap_->PixelFormat() != PixelFormat::Mono1)
    bitmap_->ConvertPixelFormat(PixelFormat::Rgb24);
  const int64_t header_at = stream.Position();
  if (StreamHeaders) {
    const uint8_t placeholder[12] = {};
    stream.Write(placeholder);
  }
  TProgressRec progress = MakeProgress();
  JpegBeforeSave(*params_, bitmap_->Width(), bitmap_->Height());
  try {
    EncodeJpegStream(stream, *bitmap_, *params_, progress);
  } catch (...) {
    FinishWork();
    throw;
  }
  if (StreamHeaders) {
    const int64_t end = stream.Position();
    const uint32_t length = static_cast<uint32_t>(end - header_at - 12);
    uint8_t header[12] = {'J', 'F', 'I', 'F', 0, 0, 0, 0,
                          uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    stream.Seek(header_at);
    stream.Write(header);
    stream.Seek(end);
  }
  FinishWork();
}

void TQvImageIO::SaveFile(const std::filesystem::path& fileName) {
  if (fileName.empty()) return;
  const std::string ext = LowerExtension(fileName);
  if (OneOf(ext, {".jpg", ".jpeg", ".jpe"})) {
    SaveJpegFile(fileName);
  } else if (OneOf(ext, {".jp2", ".j2k", ".jpc", ".j2c", ".pcx", ".gif", ".tif", ".tiff", ".fax", ".g3f", ".g3n",
                         ".png", ".bmp", ".dib", ".rle", ".tga", ".targa", ".vda", ".icb", ".vst", ".win", ".pxm",
                         ".pbm", ".pgm", ".ppm", ".ico", ".wbmp", ".ps", ".eps", ".pdf"})) {
    Unsupported();  // writers of these formats are not part of this program
  } else {
    SaveThroughRegistry(fileName);
  }
}

void TQvImageIO::SaveThroughRegistry(const std::filesystem::path& fileName) {
  std::string ext = LowerExtension(fileName);
  if (!ext.empty()) ext.erase(0, 1);
  const TQvFormatRecord* rec = FindFormatByExtension(ext);
  if (!rec || !rec->Write || !bitmap_) {
    Aborting = true;
    FinishWork();
    return;
  }
  if (bitmap_->PixelFormat() != PixelFormat::Rgb24 && bitmap_->PixelFormat() != PixelFormat::Mono1)
    bitmap_->ConvertPixelFormat(PixelFormat::Rgb24);
  SaveAtomically(fileName, [&](sys::Stream& stream, TProgressRec& progress) { rec->Write(*this, stream, progress); });
  if (!Aborting) params_->FileType = rec->Info.FileType;
}

void TQvImageIO::SaveStreamAs(sys::Stream& stream, int32_t fileType) {
  if (fileType == 3) {
    SaveJpegStream(stream);
    return;
  }
  const TQvFormatRecord* rec = FindFormatByType(fileType);
  if (!rec || !rec->Write || !bitmap_) {
    Unsupported();
    return;
  }
  Aborting = false;
  TProgressRec progress = MakeProgress();
  rec->Write(*this, stream, progress);
  FinishWork();
}

// ---------------------------------------------------------------------------------------------
// Registry

const TQvFormatRecord* TQvImageIO::FindFormatByType(int32_t fileType) const {
  for (const auto& r : registry_)
    if (r.Info.FileType == fileType) return &r;
  return nullptr;
}

const TQvFormatRecord* TQvImageIO::FindFormatByExtension(std::string_view ext) const {
  const std::string want = Lower(ext);
  for (const auto& r : registry_) {
    const std::string list = Lower(r.Info.Extensions);
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      if (list.compare(start, end - start, want) == 0) return &r;
      start = end + 1;
    }
  }
  return nullptr;
}

void TQvImageIO::RegisterFormat(const TQvFormatRecord& record) {
  registry_.push_back(record);
  registry_info_.push_back(record.Info);
}

}  // namespace qv
