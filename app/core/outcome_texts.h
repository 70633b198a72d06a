#pragma once
// Why a photo of a run was skipped, damaged or up to date, as a code with its detail (a path, the
// system's reason, figures), and its text in the program's two languages.
#include <string>

namespace qv {

enum class TLanguage { Chinese, English };

enum class TReason {
  None,
  CannotDecode,         // the reader reported failure
  NoPixels,             // the reader drew nothing
  SystemError,          // detail: the system's reason (strerror)
  NotRegularFile,       // a FIFO, a device or a socket where a photo was expected
  FolderLink,           // a link to a folder, not followed
  UnreadableFolder,     // detail: the system's reason
  PathTooLong,
  WriteProtected,       // the target file's owner-write bit is off
  TargetIsFolder,
  OutsideTarget,        // the target's folder leads outside the target folder
  OutOfMemory,
  ImageTooLarge,        // detail: the library's message
  OverMemoryLimit,      // detail: "needs …, limit …"
  Damaged,              // detail: what the reader found; the photo was written
  DamagedOriginalKept,  // detail: what the reader found; in place, the original was kept
  FinishedBefore,       // an interrupted in-place run converted it already
  TargetNewer,          // the target is newer than its source
  NotInSource,          // a listed file that is no photo within the source folder
  OverTargetSize,       // written at the lowest quality, still larger than the target file size
  WouldReplacePhoto,    // detail: the photo the output would replace (another source of the run)
  SameTargetAsLater,    // detail: the later photo that writes the same target
  ListedTwice,          // the same file is already an entry of the run
  InsideTarget,         // a listed file inside the target folder, which the run writes
  ConversionFailed,     // detail: the library's message (a writer that refused the picture …)
};

std::string ReasonText(TReason reason, const std::string& detail, TLanguage language);

}  // namespace qv
