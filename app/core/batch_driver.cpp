#include "app/core/batch_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>

#include "app/core/batch_plan.h"
#include "app/core/memory_budget.h"
#include "app/core/paths.h"
#include "app/core/run_journal.h"
#include "image/pixel_format.h"
#include "io/image_view.h"
#include "io/jpeg/jpeg_codec.h"
#include "io/texts.h"
#include "sys/file_lock.h"
#include "sys/folders.h"

namespace qv {

const char* StatusName(TPhotoStatus status) {
  switch (status) {
    case TPhotoStatus::Converted: return "converted";
    case TPhotoStatus::Skipped: return "skipped";
    case TPhotoStatus::Damaged: return "damaged";
    case TPhotoStatus::UpToDate: return "up-to-date";
  }
  return "skipped";
}

// Which of `count` shards a group of entries belongs to: a stable hash (FNV-1a) of its first target
// relative to the target folder, so that entries sharing a target stay together, and adding a photo
// never moves another to a different shard.
uint32_t ShardOf(const std::string& relativeTarget, uint32_t count) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : relativeTarget) hash = (hash ^ c) * 1099511628211ull;
  return static_cast<uint32_t>(hash % count);
}

namespace {

namespace fs = std::filesystem;

// Everything that decides the bytes of an output: a journal written under other settings does not
// describe this run's photos.
std::string SettingsSignature(const TBatchRequest& r) {
  const TConversionSettings& s = r.settings;
  std::string sig = "size " + std::to_string(s.SizeIndex) + " box " + std::to_string(s.CustomWidthText.size()) + ":" +
                    s.CustomWidthText + " " + std::to_string(s.CustomHeightText.size()) + ":" + s.CustomHeightText +
                    " quality " + std::to_string(s.QualityIndex) + "/" + std::to_string(r.quality) + " effects ";
  for (bool b : {s.GrayLevel, s.BlackWhite, s.Equalize, s.Blur, s.Wallis, s.Negative, s.Recursive, r.options.FastJpegDecode})
    sig += b ? '1' : '0';
  // Empty with every output choice off, so that journals written before the choices existed still
  // match a run without them.
  return sig + OutputSignature(r.options.output);
}

std::optional<struct stat> StatOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto sa = StatOf(a), sb = StatOf(b);
  return sa && sb && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

// A photo's header, kept with its entry until it is converted: what a header read gives, less the
// metadata's bytes (the markers keep their codes, to say what there is; the IPTC list and the EXIF
// thumbnail go), which the conversion reads again with the pixels and which would make thousands
// of kept headers weigh.
std::unique_ptr<TIOParamsVals> ReadHeader(TQvImageView& view, const std::string& source) {
  view.IO().ReadFileParamsDetected(source);
  auto header = std::make_unique<TIOParamsVals>();
  header->Assign(view.IOParams());
  header->JpegMarkers.Clear();
  const TQvMarkerList& markers = view.IOParams().JpegMarkers;
  for (int32_t i = 0; i < markers.Count(); ++i) header->JpegMarkers.Append(markers.CodeAt(i), nullptr, 0);
  header->IptcInfo.Clear();
  header->ExifThumbnail.reset();
  header->TiffIccProfile.clear();
  return header;
}

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

bool Inside(const std::string& real, const std::string& root) {
  return !real.empty() && !root.empty() &&
         (real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                           (root.back() == '/' || real[root.size()] == '/')));
}

// --skip-existing: a target at least as new as its source was made from it.
bool TargetIsNewer(const std::string& target, const struct stat& source) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return std::tie(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) >= std::tie(source.st_mtim.tv_sec, source.st_mtim.tv_nsec);
}

// The journal could not note a replacement: the folder the run writes is failing, which ends the
// run (a photo must not be replaced without its note).
struct JournalFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The folder that holds what the run writes: the target folder, or the single photo's output's.
std::string WrittenFolder(const TBatchPlan& plan, const TBatchRequest& request) {
  if (!request.targetIsFile) return plan.target;
  const fs::path folder = fs::path(plan.target).parent_path();
  return folder.empty() ? std::string("/") : folder.string();
}

class Run {
 public:
  Run(const TBatchRequest& request, const TBatchEvents& events, TCancelToken& cancel)
      : request_(request), events_(events), cancel_(cancel) {}

  TBatchSummary Go();

 private:
  // Plans the run (again, once a journal says what a stopped run did); false when refused.
  bool Plan(const TPlanInputs& inputs);
  // Takes the folder's lock and, in place, its journal; false when the run is refused or failed.
  bool Prepare();
  void ReportPlanned();
  // A dry run's outcome for the entry: what would be done, nothing done.
  void PlanEntry(const TPlannedEntry& entry);
  bool Stopping() const { return cancel_.Cancelled() || failed_.load(); }
  void Report(const TPhotoOutcome& outcome);
  void Fail(const std::string& error, const std::string& path = {}, const std::string& detail = {});
  void OrderBySize(std::vector<std::vector<size_t>>& groups);
  void Work();
  void ConvertEntry(TQvImageView& view, size_t index);
  // Why the entry cannot be written, or None when it can; readies its folder.
  TReason PrepareTarget(const TPlannedEntry& entry);

  const TBatchRequest& request_;
  const TBatchEvents& events_;
  TCancelToken& cancel_;
  TBatchPlan plan_;
  std::string targetReal_;
  std::atomic<size_t> nextGroup_{0};
  std::atomic<bool> failed_{false};
  sys::TreeLock lock_;
  std::unique_ptr<TRunJournal> journal_;
  std::unique_ptr<TMemoryBudget> budget_;
  // Each entry's header, read once in the run (when ordering by size, else just before the entry is
  // converted) and dropped once it is; by entry index.
  std::vector<std::unique_ptr<TIOParamsVals>> headers_;
  std::mutex mutex_;  // guards summary_, cleaned_ and the finished event
  std::set<std::string> cleaned_;
  TBatchSummary summary_;
};

void Run::Report(const TPhotoOutcome& outcome) {
  std::lock_guard lock(mutex_);
  switch (outcome.status) {
    case TPhotoStatus::Converted: ++summary_.converted; break;
    case TPhotoStatus::Damaged: ++summary_.damaged; break;
    case TPhotoStatus::Skipped: ++summary_.skipped; break;
    case TPhotoStatus::UpToDate: ++summary_.upToDate; break;
  }
  if (outcome.reason == TReason::OverTargetSize) ++summary_.overSize;
  if (outcome.status == TPhotoStatus::Skipped || outcome.status == TPhotoStatus::Damaged ||
      outcome.reason == TReason::OverTargetSize)
    summary_.problems.push_back(outcome);
  if (outcome.quality > 0) {
    if (summary_.lowestQuality == 0 || outcome.quality < summary_.lowestQuality) summary_.lowestQuality = outcome.quality;
    summary_.highestQuality = std::max(summary_.highestQuality, outcome.quality);
  }
  if (outcome.position > 0) ++summary_.finished;
  if (events_.finished) events_.finished(outcome);
}

void Run::Fail(const std::string& error, const std::string& path, const std::string& detail) {
  std::lock_guard lock(mutex_);
  if (failed_.exchange(true)) return;  // the first error is the one that ended the run
  summary_.end = TBatchEnd::Failed;
  summary_.error = error;
  summary_.errorPath = path;
  summary_.errorDetail = detail;
}

// Biggest work first: the last photos to start are then small ones, and the workers finish together
// instead of one converting a large photo alone at the end. The order changes no output, since
// colliding entries stay together in their group, in list order. The work is measured in pixels,
// from each file's header, which the entry keeps for its conversion.
void Run::OrderBySize(std::vector<std::vector<size_t>>& groups) {
  TQvImageView probe;
  std::vector<std::pair<int64_t, size_t>> weight;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (cancel_.Cancelled()) return;
    int64_t pixels = 0;
    for (size_t i : groups[g]) {
      const TIOParamsVals& h = *(headers_[i] = ReadHeader(probe, plan_.entries[i].source));
      pixels += int64_t(std::max(h.Width, 0)) * std::max(h.Height, 0);
    }
    weight.emplace_back(pixels, g);
  }
  std::stable_sort(weight.begin(), weight.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::vector<size_t>> ordered;
  for (const auto& [pixels, g] : weight) ordered.push_back(std::move(groups[g]));
  groups = std::move(ordered);
}

TReason Run::PrepareTarget(const TPlannedEntry& entry) {
  struct stat st {};
  if (::lstat(entry.target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return TReason::TargetIsFolder;
    // Write-protected files are the user's way of saying "leave this one alone".
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return TReason::WriteProtected;
  }
  const fs::path folder = fs::path(entry.target).parent_path();
  sys::EnsureFolderChain(folder);
  // Never write outside the target folder, even where a folder on the way was swapped for a link.
  const std::string real = RealPath(folder.string());
  if (!real.empty() && !targetReal_.empty() && !Inside(real, targetReal_))
    return TReason::OutsideTarget;
  std::lock_guard lock(mutex_);
  if (cleaned_.insert(folder.string()).second) sys::RemoveAbandonedTemporaries(folder, kSaveTempPrefix);
  return TReason::None;
}

void Run::ConvertEntry(TQvImageView& view, size_t index) {
  const TPlannedEntry& entry = plan_.entries[index];
  // The header is needed no more once the entry is done, however it ends.
  struct DropHeader {
    std::unique_ptr<TIOParamsVals>& header;
    ~DropHeader() { header.reset(); }
  } dropHeader{headers_[index]};
  const auto started = std::chrono::steady_clock::now();
  TPhotoOutcome out = OutcomeOf(entry);
  auto finish = [&](TPhotoStatus status, TReason reason, std::string detail = {}) {
    out.status = status;
    out.reason = reason;
    out.detail = std::move(detail);
    out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    Report(out);
  };

  // Resuming: what the stopped run finished is done.
  if (journal_ && journal_->Finished(entry.source, entry.target))
    return finish(TPhotoStatus::UpToDate, TReason::FinishedBefore);
  struct stat st {};
  if (::stat(entry.source.c_str(), &st) != 0) return finish(TPhotoStatus::Skipped, TReason::SystemError, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return finish(TPhotoStatus::Skipped, TReason::NotRegularFile);
  // A photo this process may not read is one skipped photo, not the end of the run.
  if (const int fd = ::open(entry.source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
    ::close(fd);
  else
    return finish(TPhotoStatus::Skipped, TReason::SystemError, std::strerror(errno));
  out.bytesIn = static_cast<uint64_t>(st.st_size);
  if (request_.skipExisting && TargetIsNewer(entry.target, st)) return finish(TPhotoStatus::UpToDate, TReason::TargetNewer);
  if (TReason why = PrepareTarget(entry); why != TReason::None) return finish(TPhotoStatus::Skipped, why);

  const TConversionSettings settings = request_.liveSettings ? request_.liveSettings() : request_.settings;
  TConvertOptions options = request_.options;
  options.KeepDamagedOriginal = SameFile(entry.source, entry.target);
  options.cancel = &cancel_.Flag();
  TIOParamsVals& params = view.IOParams();

  // The photo's peak memory, judged from its header before any pixel is allocated.
  TMemoryReservation memory;
  if (!headers_[index]) headers_[index] = ReadHeader(view, entry.source);
  options.header = headers_[index].get();
  if (const auto peak = EstimatePhotoPeak(*options.header, settings, options, out.bytesIn)) {
    if (peak->bytes > budget_->Limit())
      return finish(TPhotoStatus::Skipped, TReason::OverMemoryLimit, OverBudgetReason(peak->bytes, budget_->Limit()));
    memory = TMemoryReservation(*budget_, peak->bytes, cancel_.Flag());
    if (!memory.Held()) return;  // cancelled while waiting for the others
  }

  // Every photo starts from a fresh parameter set, so that its output depends only on the photo and
  // the settings, never on which photo the same component converted before.
  params.SetDefaults();
  if (request_.quality > 0) params.JpegQuality = request_.quality;
  // The decoders of outside libraries allocate for themselves: they get the run's limit as theirs.
  view.IO().DecodeMemoryLimit = budget_->Limit();

  // A failure that belongs to this photo (it cannot be opened, a writer refuses its picture) skips
  // it; one that belongs to the target folder (a file that cannot be created there, a full disk)
  // or to the settings ends the run.
  TConvertResult result;
  try {
    result = ConvertPhoto(view, settings, entry.source, entry.target, options);
  } catch (const std::bad_alloc&) {
    if (cancel_.Cancelled()) return;
    return finish(TPhotoStatus::Skipped, TReason::OutOfMemory);
  } catch (const EQvImageTooLarge& e) {
    if (cancel_.Cancelled()) return;
    return finish(TPhotoStatus::Skipped, TReason::ImageTooLarge, e.what());
  } catch (const EQvFileError& e) {
    if (cancel_.Cancelled()) return;
    if (e.what() == texts::WithName(texts::kCannotOpenFile, entry.source))
      return finish(TPhotoStatus::Skipped, TReason::SystemError, e.Reason().empty() ? "cannot be opened" : e.Reason());
    Fail(e.what(), entry.shownTarget, e.Reason());
    return;
  } catch (const JournalFailure& e) {
    Fail(e.what());
    return;
  } catch (const EQvFloatError& e) {
    if (cancel_.Cancelled()) return;
    Fail(e.what());
    return;
  } catch (const EQvJpegException& e) {
    if (cancel_.Cancelled()) return;
    // The codec's own allocator ran dry: this photo is skipped, the run goes on.
    if (std::string_view(e.what()).starts_with("Insufficient memory"))
      return finish(TPhotoStatus::Skipped, TReason::OutOfMemory, e.what());
    return finish(TPhotoStatus::Skipped, TReason::ConversionFailed, e.what());
  } catch (const std::exception& e) {
    if (cancel_.Cancelled()) return;  // the photo in hand was abandoned; nothing was written
    return finish(TPhotoStatus::Skipped, TReason::ConversionFailed, e.what());
  }
  if (result.abandoned) return;  // stopped part-way: nothing was written
  out.width = result.width;
  out.height = result.height;
  if (!result.converted) {
    if (cancel_.Cancelled()) return;
    if (result.code == TReason::DamagedOriginalKept)
      return finish(TPhotoStatus::Damaged, TReason::DamagedOriginalKept, result.damage);
    return finish(TPhotoStatus::Skipped, result.code);
  }
  out.outWidth = result.outWidth;
  out.outHeight = result.outHeight;
  out.quality = result.quality;
  if (auto written = StatOf(entry.target)) out.bytesOut = static_cast<uint64_t>(written->st_size);
  if (!result.damage.empty()) return finish(TPhotoStatus::Damaged, TReason::Damaged, result.damage);
  finish(TPhotoStatus::Converted, result.overTargetSize ? TReason::OverTargetSize : TReason::None);
}

void Run::PlanEntry(const TPlannedEntry& entry) {
  TPhotoOutcome out = OutcomeOf(entry);
  struct stat st {}, target {};
  if (::stat(entry.source.c_str(), &st) != 0) {
    out.reason = TReason::SystemError, out.detail = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    out.reason = TReason::NotRegularFile;
  } else if (::access(entry.source.c_str(), R_OK) != 0) {
    out.reason = TReason::SystemError, out.detail = std::strerror(errno);
  } else if (request_.skipExisting && TargetIsNewer(entry.target, st)) {
    out.status = TPhotoStatus::UpToDate, out.reason = TReason::TargetNewer;
  } else if (::lstat(entry.target.c_str(), &target) == 0 && S_ISREG(target.st_mode) && !(target.st_mode & S_IWUSR)) {
    out.reason = TReason::WriteProtected;
  } else {
    out.status = TPhotoStatus::Converted;
    out.bytesIn = static_cast<uint64_t>(st.st_size);
  }
  Report(out);
}

void Run::Work() {
  TQvImageView view;
  // Nothing here undoes an effect: undo copies would only cost time.
  view.SetAutoUndo(false);
  TQvImageIO& io = view.IO();
  io.SyncSaves = request_.syncSaves;
  // A cancelled run abandons the photo in hand between two rows of its decoding or encoding. The
  // report of 100 % comes when a load or save is over (a saved file has its name by then): too late
  // to abandon anything, and the photo counts as done.
  io.OnProgress = [this, &io](void*, int percent) {
    if (percent < 100 && cancel_.Cancelled()) io.Aborting = true;
  };
  const TPlannedEntry* current = nullptr;
  if (journal_)
    io.OnBeforeReplace = [this, &current](int fd, const fs::path&) {
      try {
        journal_->NoteReplacing(fd, current->source);
      } catch (const std::exception& e) {
        throw JournalFailure(e.what());
      }
    };
  for (;;) {
    if (Stopping()) return;
    const size_t g = nextGroup_++;
    if (g >= plan_.groups.size()) return;
    for (size_t i : plan_.groups[g]) {
      if (Stopping()) return;
      current = &plan_.entries[i];
      ConvertEntry(view, i);
    }
  }
}

bool Run::Plan(const TPlanInputs& inputs) {
  plan_ = PlanBatch(request_, inputs);
  if (plan_.end != TBatchEnd::Completed) {
    summary_.end = plan_.end;
    summary_.error = plan_.error;
    return false;
  }
  return true;
}

void Run::ReportPlanned() {
  summary_.files = plan_.files;
  summary_.photos = plan_.photos;
  summary_.notPhotos = plan_.notPhotos;
  if (events_.planned) events_.planned(summary_.files, summary_.photos);
  for (const TPhotoOutcome& outcome : plan_.decided) Report(outcome);
}

bool Run::Prepare() {
  const std::string folder = WrittenFolder(plan_, request_);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!sys::FolderExists(folder)) {
    // Named as the first photo's file, the one the run could not create, as a failed save names it.
    const TPlannedEntry& first = plan_.entries[plan_.groups.front().front()];
    Fail(texts::WithName(texts::kCannotCreateFile, first.target), first.shownTarget,
         ec ? ec.message() : std::strerror(ENOTDIR));
    return false;
  }
  // Runs into one target share it (the shards of one job); a run that replaces its sources needs
  // the folder to itself.
  // The lock covers the folders around it too: an in-place run on a folder and a run on a folder
  // inside it would otherwise both convert the inner folder's photos.
  lock_ = sys::TreeLock::TryTake(folder, plan_.inPlace ? sys::FolderLock::Mode::Exclusive : sys::FolderLock::Mode::Shared);
  if (!lock_.Held()) {
    summary_.end = TBatchEnd::Refused;
    if (!lock_.Busy())
      summary_.error = plan_.shownTarget + ": the folder cannot be locked (" + lock_.Error() + ")";
    else if (lock_.Folder() == fs::path(ResolvedPath(folder)))
      summary_.error = plan_.shownTarget + ": another run is writing this folder (its folder lock is held)";
    else
      summary_.error = plan_.shownTarget + ": another run is writing " + lock_.Folder().string() +
                       ", a folder around this one (its folder lock is held)";
    return false;
  }
  targetReal_ = RealPath(folder);
  if (!plan_.inPlace) return true;
  std::string error, notice;
  journal_ = TRunJournal::Open(plan_.target, SettingsSignature(request_), request_.syncSaves, error, &notice);
  if (!notice.empty()) summary_.notices.push_back(notice);
  if (!journal_) {
    summary_.end = TBatchEnd::Refused;
    summary_.error = error;
    return false;
  }
  summary_.resumed = journal_->Resumed();
  if (!summary_.resumed) return true;
  // A stopped run wrote some outputs under names the first plan took for photos: plan again,
  // knowing them, under the lock.
  TPlanInputs inputs;
  inputs.cancel = &cancel_.Flag();
  inputs.writtenEarlier = [this](const std::string& path) {
    return journal_->WrittenEarlier(path) && !journal_->Finished(path, path);
  };
  return Plan(inputs);
}

TBatchSummary Run::Go() {
  TPlanInputs inputs;
  inputs.cancel = &cancel_.Flag();
  if (!Plan(inputs)) return summary_;
  if (cancel_.Cancelled()) {
    summary_.end = TBatchEnd::Cancelled;
    return summary_;
  }
  if (request_.dryRun) {
    // Says what would happen; touches nothing.
    ReportPlanned();
    for (const auto& group : plan_.groups)
      for (size_t i : group) {
        if (cancel_.Cancelled()) break;
        PlanEntry(plan_.entries[i]);
      }
    if (cancel_.Cancelled()) summary_.end = TBatchEnd::Cancelled;
    return summary_;
  }
  if (!plan_.groups.empty()) {
    try {
      CheckWriterFor(request_.options.output.format);
    } catch (const std::exception& e) {
      Fail(e.what());
      return summary_;
    }
  }
  if (!plan_.groups.empty() && !Prepare()) {
    if (summary_.end != TBatchEnd::Failed) return summary_;
  }
  ReportPlanned();
  if (summary_.end == TBatchEnd::Failed) return summary_;

  budget_ = std::make_unique<TMemoryBudget>(request_.memoryLimit ? request_.memoryLimit : DefaultMemoryBudget());
  const unsigned jobs =
      std::max(1u, std::min<unsigned>(request_.jobs, static_cast<unsigned>(std::max<size_t>(plan_.groups.size(), 1))));
  headers_.resize(plan_.entries.size());
  if (jobs > 1) OrderBySize(plan_.groups);

  std::vector<std::thread> threads;
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back([this] { Work(); });
  Work();
  for (auto& t : threads) t.join();

  if (summary_.end == TBatchEnd::Completed && cancel_.Cancelled()) summary_.end = TBatchEnd::Cancelled;
  if (summary_.end == TBatchEnd::Completed && journal_) journal_->Complete();
  return summary_;
}

}  // namespace

TBatchSummary RunBatchDriver(const TBatchRequest& request, const TBatchEvents& events, TCancelToken& cancel) {
  return Run(request, events, cancel).Go();
}

}  // namespace qv
