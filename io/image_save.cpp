// The saves of the I/O front end: files are written beside their destination and take its name
// only when whole; the writer is chosen through the format table.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/embedded_metadata.h"
#include "io/formats.h"
#include "io/image_io.h"
#include "io/jpeg/jpeg_codec.h"
#include "io/jpeg_metadata.h"
#include "io/texts.h"
#include "sys/file_lock.h"

namespace qv {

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
    const std::string reason = std::strerror(errno);
    FinishWork();
    throw EQvFileError(texts::WithName(texts::kCannotCreateFile, fileName), reason);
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
      throw EQvFileError(texts::WithName(texts::kCannotCreateFile, fileName) + " (" + std::strerror(writeError) + ")",
                         std::strerror(writeError));
    return;
  }
  TakeOverModeOf(fileName, stream->Descriptor());
  if (SyncSaves && !stream->Sync()) {
    const std::string reason = std::strerror(errno);
    Aborting = true;
    discard();
    FinishWork();
    throw EQvFileError(texts::WithName(texts::kCannotCreateFile, fileName) + " (" + reason + ")", reason);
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

// The writers take colour or bilevel buffers; any other format is converted in place first.
void TQvImageIO::MakeWritable() {
  if (bitmap_->PixelFormat() != PixelFormat::Rgb24 && bitmap_->PixelFormat() != PixelFormat::Mono1)
    bitmap_->ConvertPixelFormat(PixelFormat::Rgb24);
}

void TQvImageIO::SaveJpegFile(const std::filesystem::path& fileName) {
  Aborting = true;
  if (!bitmap_) {
    FinishWork();
    return;
  }
  MakeWritable();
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
  MakeWritable();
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
  const TFormatRow* row = FormatForSaveExtension(LowerExtension(fileName));
  if (!row) {
    SaveThroughRegistry(fileName);
  } else if (!row->saveFile) {
    Unsupported();  // writers of these formats are not part of this program
  } else {
    row->saveFile(*this, fileName);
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
  MakeWritable();
  SaveAtomically(fileName, [&](sys::Stream& stream, TProgressRec& progress) { rec->Write(*this, stream, progress); });
  if (!Aborting) params_->FileType = rec->Info.FileType;
}

void TQvImageIO::SaveStreamAs(sys::Stream& stream, int32_t fileType) {
  const TFormatRow* row = FormatForType(fileType);
  if (row && row->saveStream) {
    row->saveStream(*this, stream);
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

// --- formats written through an outside library (PNG, WebP) ---

// The metadata a JPEG of this buffer would carry, rebuilt the same way, in the format's own chunks.
void TQvImageIO::EncodeCoded(sys::Stream& stream, int32_t fileType, TProgressRec& progress) {
  const TFormatCodec* codec = FormatForType(fileType)->codec;
  JpegBeforeSave(*params_, bitmap_->Width(), bitmap_->Height());
  TEmbeddedMetadata metadata = EmbeddedMetadataOf(params_->JpegMarkers);
  TSaveOptions options;
  options.quality = params_->JpegQuality;
  options.gray = params_->JpegColorSpace == 1;
  // WebP pictures are colour: a grey profile would describe them wrongly.
  if (options.gray && fileType == kFileTypeWebP) metadata.icc.clear();
  codec->encode(stream, *bitmap_, *params_, metadata, options, progress);
}

void TQvImageIO::SaveCodedFile(const std::filesystem::path& fileName, int32_t fileType) {
  Aborting = true;
  if (!bitmap_) {
    FinishWork();
    return;
  }
  MakeWritable();
  SaveAtomically(fileName, [&](sys::Stream& stream, TProgressRec& progress) { EncodeCoded(stream, fileType, progress); });
  if (!Aborting) params_->FileType = fileType;
}

void TQvImageIO::SaveCodedStream(sys::Stream& stream, int32_t fileType) {
  Aborting = false;
  if (!bitmap_) {
    FinishWork();
    return;
  }
  MakeWritable();
  TProgressRec progress = MakeProgress();
  try {
    EncodeCoded(stream, fileType, progress);
  } catch (...) {
    FinishWork();
    throw;
  }
  FinishWork();
}

}  // namespace qv
