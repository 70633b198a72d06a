#pragma once
// The plan of a batch run: which photo goes where, decided from the request and the tree alone,
// before anything is locked or written. Paths are resolved once here: every source and target the
// run touches is the resolved source folder (or target folder) joined with one relative path, so no
// spelling of a folder ("./p", "p/", "p//", a link on the way) can send a photo elsewhere. Photos
// whose outputs collide are settled here too, so that a run never replaces a photo with another
// photo's output and names every photo that loses.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/batch_driver.h"

namespace qv {

struct TPlannedEntry {
  std::string source;  // resolved: the file read
  std::string target;  // resolved: the file written
  // The same two files as the user spelled the folders: what records and messages show.
  std::string shownSource;
  std::string shownTarget;
  std::string relativeTarget;  // below the target folder; the shard key
  int32_t position = 0;        // 1-based in the walk's list
  bool inPlace = false;        // the output lands in the source's own folder tree
};

// The outcome record of an entry, still without a status: its files as shown, and its place in the list.
TPhotoOutcome OutcomeOf(const TPlannedEntry& entry);

struct TBatchPlan {
  TBatchEnd end = TBatchEnd::Completed;  // SourceNotFound or TargetMissing when refused
  std::string error;                     // the source that was not found
  std::string target;                    // resolved, ending in a separator
  std::string shownTarget;               // as given, ending in a separator
  bool inPlace = false;                  // some source folder is the target folder itself
  std::vector<TPlannedEntry> entries;
  // This shard's entries to convert, in groups whose members run in order on one worker (they write
  // one file): each group in list order.
  std::vector<std::vector<size_t>> groups;
  // Decided without converting, in list order: what the walk passed over, listed files outside the
  // source, and the photos that lose a collision. Reported when the run starts.
  std::vector<TPhotoOutcome> decided;
  std::vector<std::string> notPhotos;  // see TBatchSummary::notPhotos
  int32_t files = 0;                   // the walk's list, photos or not
  int32_t photos = 0;                  // this shard's photos: the groups' entries and the losers
};

struct TPlanInputs {
  // Stops the walk early; the plan is then incomplete and the run must not go on.
  const std::atomic<bool>* cancel = nullptr;
  // Files a stopped in-place run wrote as other photos' outputs: no photos of this run, and no
  // photos that a collision must protect (they are reported as finished before).
  std::function<bool(const std::string& resolvedPath)> writtenEarlier;
};

// A path made absolute against the working folder, with the links of the part that exists resolved
// and ".", ".." and repeated separators removed.
std::string ResolvedPath(const std::string& path);

TBatchPlan PlanBatch(const TBatchRequest& request, const TPlanInputs& inputs = {});

}  // namespace qv
