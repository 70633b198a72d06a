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

// The temporary is born with no more permission than the final file will have, so that a save cut
// short (kill -9, a crash) never leaves a readable copy of a private photo. Replacing a file, it
// takes that file's bits for the owner and others; the group's wait until the file's group is
// settled (TakeOverModeOf). A new file takes the bits of `modeFrom` (the photo it was converted
// from), else 0666. The owner may always read and write its temporary: the next run's cleaner must
// be able to open a leftover. open() takes the umask off.
unsigned CreationMode(const std::filesystem::path& replaced, const std::filesystem::path& modeFrom) {
  struct stat st {};
  if (::stat(replaced.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return (st.st_mode & 0707) | 0600;
  if (!modeFrom.empty() && ::stat(modeFrom.c_str(), &st) == 0) return (st.st_mode & 0777) | 0600;
  return 0666;
}

// A replacement keeps the replaced file's permissions, owner and group where the process may set
// them, so that converting a private photo in place does not publish it. When the group cannot be
// taken over, the file keeps this process's group, and the replaced file's group bits would open it
// to another group than the one they were meant for: they are dropped. Returns 0, or the system's
// error number of a step that failed although it should have worked.
int TakeOverModeOf(const std::filesystem::path& replaced, int fd) {
  struct stat st {}, mine {};
  if (::stat(replaced.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (::fstat(fd, &mine) != 0) return errno;
  mode_t mode = st.st_mode & 07777;
  if (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) {
    bool groupTaken = true;
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Only the owner may be out of reach (another user's file in a folder we may write): the
      // group may still be one of ours. EPERM is the expected refusal, EINVAL that of an owner
      // this user namespace cannot name; anything else is a fault.
      if (errno != EPERM && errno != EINVAL) return errno;
      if (::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        if (errno != EPERM && errno != EINVAL) return errno;
        groupTaken = mine.st_gid == st.st_gid;
      }
    }
    if (!groupTaken) mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
  }
  if (::fchmod(fd, mode) != 0) return errno;
  return 0;
}

// Makes the rename durable. A folder this process may write but not read cannot be opened to be
// flushed, and some file systems cannot flush folders at all: nothing to do then. Returns 0, or the
// system's error number.
int SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? 0 : errno;
  int rc = ::fsync(fd);
  const int error = rc != 0 && errno != EINVAL && errno != EROFS ? errno : 0;
  ::close(fd);
  return error;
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
    stream = sys::FileStream::CreateUnique(folder, kSaveTempPrefix, &temp, CreationMode(fileName, NewFileModeFrom));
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
  if (const int error = TakeOverModeOf(fileName, stream->Descriptor())) {
    Aborting = true;
    discard();
    FinishWork();
    throw EQvFileError(texts::WithName(texts::kCannotCreateFile, fileName) + " (" + std::strerror(error) + ")");
  }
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
  params_->FileName = fileName.string();
  if (const int error = SyncSaves ? SyncFolder(folder) : 0) {
    // The file has its name, but a crash of the machine may still lose the rename.
    FinishWork();
    throw EQvFileError(texts::WithName(texts::kCannotCreateFile, fileName) + " (" + std::strerror(error) + ")");
  }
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

void TQvImageIO::SaveJpegRowsFile(const std::filesystem::path& fileName, TRowSource& rows) {
  SaveAtomically(fileName, [&](sys::Stream& stream, TProgressRec& progress) {
    JpegBeforeSave(*params_, rows.Width(), rows.Height());
    EncodeJpegRows(stream, rows, *params_, progress);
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
