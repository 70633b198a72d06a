#pragma once
// The batch driver: one run over a source folder into a target folder, shared by the window and the
// batch tool. It validates the folders, walks the source, maps every photo to its target, groups the
// entries whose outputs depend on each other, converts on N workers (each with its own image
// component), and reports one outcome per photo as it ends. It takes the target folder's lock for
// the run, keeps a journal when converting in place, removes temporaries that dead runs left in the
// folders it writes, and stops between photos (or within one, abandoning it) when cancelled.
//
//   TBatchRequest request;              // folders, settings, workers …
//   TCancelToken cancel;                // Cancel() from a signal handler or a Stop button
//   TBatchEvents events;                // Finished(outcome) for every photo, on any worker, one at a time
//   TBatchSummary summary = RunBatchDriver(request, events, cancel);
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/convert_photo.h"
#include "app/core/outcome_texts.h"
#include "app/core/settings.h"

namespace qv {

enum class TPhotoStatus { Converted, Skipped, Damaged, UpToDate };
// "converted", "skipped", "damaged", "up-to-date".
const char* StatusName(TPhotoStatus status);

// What happened to one entry of the run.
struct TPhotoOutcome {
  std::string source;
  std::string target;  // empty for what the walk passed over
  TPhotoStatus status = TPhotoStatus::Skipped;
  TReason reason = TReason::None;  // why it was skipped, what was damaged, why it was up to date
  std::string detail;              // the system's reason, what the reader found, figures …
  int32_t width = 0;   // the photo as read (0 when not read)
  int32_t height = 0;
  int32_t outWidth = 0;  // the photo as written
  int32_t outHeight = 0;
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;
  int32_t quality = 0;  // the JPEG quality written with
  double ms = 0;
  // 1-based position in the walk's list of files (photos or not); 0 for what the walk passed over.
  int32_t position = 0;
};

class TCancelToken {
 public:
  // Safe to call from a signal handler.
  void Cancel() { flag_.store(true, std::memory_order_relaxed); }
  bool Cancelled() const { return flag_.load(std::memory_order_relaxed); }
  const std::atomic<bool>& Flag() const { return flag_; }

 private:
  std::atomic<bool> flag_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
};

struct TBatchRequest {
  // Folders (walked) and single photos (each mapped directly into the target), as given; a folder
  // text gets a separator when it has none.
  std::vector<std::string> sources;
  std::string target;
  // Instead of the walk: these files of the (one) source folder, relative to it or absolute within it.
  std::optional<std::vector<std::string>> fileList;
  TConversionSettings settings;
  // The JPEG quality when the settings' quality index selects none (the batch tool's -q with a value
  // outside the window's list); 0: the parameter set's default.
  int32_t quality = 0;
  TConvertOptions options;
  unsigned jobs = 1;
  bool syncSaves = true;  // flush each photo and its folder to the disk
  // The memory the workers may take together; 0: a share of the available memory. A photo whose
  // estimated peak is larger is skipped with the figures; one that does not fit beside another
  // waits for it.
  uint64_t memoryLimit = 0;
  bool skipExisting = false;  // a target at least as new as its source is left alone, as up to date
  bool dryRun = false;        // outcomes say what would be done; nothing is written or locked
  // This run converts only the entries of shard `shardIndex` of `shardCount` (see ShardOf).
  uint32_t shardIndex = 0;
  uint32_t shardCount = 1;
  // The window reads its controls anew for every photo; nothing: `settings` hold for the whole run.
  std::function<TConversionSettings()> liveSettings;
  // The single-photo command: the one source photo is written to `target` itself, a file name.
  bool targetIsFile = false;
};

struct TBatchEvents {
  // After the walk: the number of files listed (photos or not) and of photos among them.
  std::function<void(int32_t files, int32_t photos)> planned;
  // After each photo, and for each thing the walk passed over. Called on the worker that converted
  // it, one call at a time.
  std::function<void(const TPhotoOutcome&)> finished;
};

enum class TBatchEnd {
  SourceNotFound,  // refused before anything started; `error` names the source
  TargetMissing,
  Refused,    // the target's lock is held by another run, or a journal belongs to other settings
  Completed,  // every photo had its turn
  Cancelled,  // stopped on request; the photo in hand was abandoned, nothing half-written
  Failed,     // an error ended the run (a file that could not be created, a division fault …)
};

struct TBatchSummary {
  TBatchEnd end = TBatchEnd::Completed;
  std::string error;  // Refused / Failed: what happened
  // Failed: the file that could not be written, as the user spelled it, and the system's reason
  // (either may be empty), so that a front end can say it in its user's language.
  std::string errorPath;
  std::string errorDetail;
  // Things worth a word that did not stop the run (a damaged journal set aside …).
  std::vector<std::string> notices;
  int32_t files = 0;  // the walk's list
  int32_t photos = 0;
  // By status; each photo (and each thing the walk passed over) counts once.
  int32_t converted = 0;
  int32_t damaged = 0;  // written with a warning, or kept as it was when converting in place
  int32_t skipped = 0;
  int32_t upToDate = 0;
  int32_t finished = 0;  // photos of the list that had their turn
  int32_t overSize = 0;  // converted, but larger than the target file size even at the lowest quality
  // The lowest and highest quality the photos were written with (0 when none was written with one).
  int32_t lowestQuality = 0;
  int32_t highestQuality = 0;
  // Skipped and damaged outcomes, and photos over the target size, in the order they ended.
  std::vector<TPhotoOutcome> problems;
  // Files of the walk that are no photo of a kind the program reads (by their extension), in the
  // walk's order; the first shard names them, the others leave this empty.
  std::vector<std::string> notPhotos;
  bool resumed = false;                 // an interrupted in-place run was taken up again
};

// The shard (0 … count − 1) of an entry whose target, relative to the target folder, is this.
uint32_t ShardOf(const std::string& relativeTarget, uint32_t count);

TBatchSummary RunBatchDriver(const TBatchRequest& request, const TBatchEvents& events, TCancelToken& cancel);

}  // namespace qv
