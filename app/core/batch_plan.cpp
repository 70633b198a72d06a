#include "app/core/batch_plan.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

#include "app/core/collect_files.h"
#include "app/core/job_groups.h"
#include "app/core/paths.h"
#include "app/core/run_journal.h"
#include "io/image_io.h"
#include "sys/folders.h"

namespace qv {

namespace fs = std::filesystem;

std::string ResolvedPath(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path.empty() ? std::string(".") : path, ec);
  if (ec) absolute = fs::path(path);
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

namespace {

// A folder text for messages: as the user wrote it, less repeated separators and "./" steps, with
// one separator at the end. ".." stays: it means what the file system says, not what the text says.
std::string ShownFolder(const std::string& given) {
  std::string text;
  for (size_t i = 0; i < given.size(); ++i) {
    if (given[i] == '/' && !text.empty() && text.back() == '/') continue;
    text += given[i];
  }
  for (size_t at; (at = text.find("/./")) != std::string::npos;) text.erase(at, 2);
  while (text.rfind("./", 0) == 0 && text.size() > 2) text.erase(0, 2);
  if (text == "." || text == "./") return "";
  if (text.size() > 2 && text.compare(text.size() - 2, 2, "/.") == 0) text.pop_back();
  return WithTrailingSeparator(text);
}

// The folder with a separator at the end ("/" stays "/").
std::string AsFolder(const std::string& resolved) { return resolved == "/" ? resolved : resolved + "/"; }

bool Below(const std::string& path, const std::string& folderWithSeparator) {
  return path.size() > folderWithSeparator.size() && path.compare(0, folderWithSeparator.size(), folderWithSeparator) == 0;
}

// Files the program itself keeps in the folders it writes: never photos, never counted.
bool OwnFile(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return name.rfind(kSaveTempPrefix, 0) == 0 || name.rfind(TRunJournal::kFileName, 0) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Root {
  std::string resolved;  // ending in a separator
  std::string shown;     // ending in a separator, or empty for the working folder
  bool inPlace = false;
};

class Planner {
 public:
  Planner(const TBatchRequest& request, const TPlanInputs& inputs) : request_(request), inputs_(inputs) {}

  TBatchPlan Make() {
    if (!Validate()) return std::move(plan_);
    Collect();
    Settle();
    return std::move(plan_);
  }

 private:
  bool Refuse(TBatchEnd end, const std::string& error) {
    plan_.end = end;
    plan_.error = error;
    return false;
  }

  bool Validate() {
    if (request_.sources.empty()) return Refuse(TBatchEnd::SourceNotFound, {});
    for (const std::string& source : request_.sources) {
      if (sys::FolderExists(source) && !request_.targetIsFile) continue;
      if (IsRegularFile(source)) continue;
      return Refuse(TBatchEnd::SourceNotFound, source);
    }
    if (request_.target.empty()) return Refuse(TBatchEnd::TargetMissing, {});
    if (request_.targetIsFile) {
      plan_.target = ResolvedPath(request_.target);
      plan_.shownTarget = request_.target;
    } else {
      plan_.target = AsFolder(ResolvedPath(request_.target));
      plan_.shownTarget = ShownFolder(request_.target);
      if (plan_.shownTarget.empty()) plan_.shownTarget = "./";
    }
    return true;
  }

  void Problem(TReason reason, const std::string& path, const std::string& detail = {}) {
    if (request_.shardIndex != 0) return;  // the first shard names what every shard passed over
    TPhotoOutcome out;
    out.source = path;
    out.reason = reason;
    out.detail = detail;
    problems_.push_back(std::move(out));
  }

  // One file of the list, `relative` to its root.
  void Add(const Root& root, const std::string& relative, const std::string& shownSource) {
    ++plan_.files;
    const std::string source = root.resolved + relative;
    if (!IsPhotoExtension(relative)) {
      if (request_.shardIndex == 0) plan_.notPhotos.push_back(shownSource);
      return;
    }
    TPlannedEntry e;
    e.source = source;
    e.shownSource = shownSource;
    e.position = plan_.files;
    e.inPlace = root.inPlace;
    if (request_.targetIsFile) {
      e.target = plan_.target;
      e.shownTarget = plan_.shownTarget;
      e.relativeTarget = fs::path(plan_.target).filename().string();
    } else {
      e.relativeTarget = ChangeExtension(relative, ExtensionFor(request_.options.output.format));
      e.target = plan_.target + e.relativeTarget;
      e.shownTarget = plan_.shownTarget + e.relativeTarget;
    }
    plan_.entries.push_back(std::move(e));
  }

  // The target folder when it lies strictly inside this source folder: the walk stays out of it, so
  // that a run never converts what it (or its previous run) wrote there.
  std::string ExcludedFolder(const Root& root) const {
    if (request_.targetIsFile || root.inPlace || !Below(plan_.target, root.resolved)) return {};
    return plan_.target;
  }

  void AddFolder(const std::string& given) {
    Root root;
    root.resolved = AsFolder(ResolvedPath(given));
    root.shown = ShownFolder(given);
    root.inPlace = root.resolved == plan_.target;
    const std::string excluded = ExcludedFolder(root);
    if (request_.fileList) {
      AddListed(root, excluded);
      return;
    }
    std::vector<TWalkProblem> problems;
    const std::vector<std::string> skip = excluded.empty() ? std::vector<std::string>{} : std::vector{excluded};
    for (const std::string& file : CollectFiles(root.resolved, "*.*", request_.settings.Recursive, &problems, skip,
                                                inputs_.cancel)) {
      if (OwnFile(file)) continue;
      const std::string relative = file.substr(root.resolved.size());
      Add(root, relative, root.shown + relative);
    }
    for (const TWalkProblem& p : problems) {
      // Sockets and the like that are no photo by name are not worth a word.
      if (p.reason == TReason::NotRegularFile && !IsPhotoExtension(p.path)) continue;
      const std::string shown = Below(p.path, root.resolved) ? root.shown + p.path.substr(root.resolved.size()) : p.path;
      Problem(p.reason, shown, p.detail);
    }
  }

  // The files named in a list, relative to the folder or absolute within it, each resolved as the
  // walk would find it: its folder's links resolved, the file itself taken by its name.
  void AddListed(const Root& root, const std::string& excluded) {
    for (const std::string& name : *request_.fileList) {
      if (inputs_.cancel && inputs_.cancel->load(std::memory_order_relaxed)) return;
      const fs::path given = fs::path(name).is_absolute() ? fs::path(name) : fs::path(root.resolved) / name;
      const std::string file = given.filename().string();
      const std::string path = file.empty() || file == "." || file == ".."
                                   ? std::string()
                                   : AsFolder(ResolvedPath(given.parent_path().string())) + file;
      if (path.empty() || !Below(path, root.resolved) || !IsPhotoExtension(path)) {
        Problem(TReason::NotInSource, name);
        continue;
      }
      if (!excluded.empty() && Below(path, excluded)) {
        Problem(TReason::InsideTarget, name);
        continue;
      }
      const std::string relative = path.substr(root.resolved.size());
      Add(root, relative, root.shown + relative);
    }
  }

  void AddPhoto(const std::string& given) {
    const fs::path file(given);
    Root root;
    root.resolved = AsFolder(ResolvedPath(file.parent_path().empty() ? std::string(".") : file.parent_path().string()));
    root.inPlace = !request_.targetIsFile && root.resolved == plan_.target;
    Add(root, file.filename().string(), given);
  }

  void Collect() {
    for (const std::string& source : request_.sources) {
      if (inputs_.cancel && inputs_.cancel->load(std::memory_order_relaxed)) return;
      if (!request_.targetIsFile && sys::FolderExists(source))
        AddFolder(source);
      else
        AddPhoto(source);
    }
    for (const TPlannedEntry& e : plan_.entries) plan_.inPlace = plan_.inPlace || e.inPlace;
  }

  TPhotoOutcome Decided(const TPlannedEntry& e, TPhotoStatus status, TReason reason, const std::string& detail = {}) {
    TPhotoOutcome out = OutcomeOf(e);
    out.status = status;
    out.reason = reason;
    out.detail = detail;
    return out;
  }

  // Decides, for every entry, whether it converts or what it is told instead. A source changes only
  // by its own conversion: an entry whose output would land on another entry's photo (a.png beside
  // a.jpg, converted in place), or in place on a photo the run does not list, is skipped and named.
  // Of the rest, entries that share a target leave it to the last of them, as the window always did,
  // and the others are named.
  void Settle() {
    const auto& entries = plan_.entries;
    std::vector<std::optional<TPhotoOutcome>> decided(entries.size());
    std::unordered_map<std::string, size_t> bySource;
    for (size_t i = 0; i < entries.size(); ++i) {
      const TPlannedEntry& e = entries[i];
      if (inputs_.writtenEarlier && inputs_.writtenEarlier(e.source)) {
        decided[i] = Decided(e, TPhotoStatus::UpToDate, TReason::FinishedBefore);
        continue;
      }
      if (!bySource.emplace(e.source, i).second) decided[i] = Decided(e, TPhotoStatus::Skipped, TReason::ListedTwice);
    }
    // The last live entry of each target.
    std::unordered_map<std::string, size_t> lastOf;
    for (size_t i = 0; i < entries.size(); ++i) {
      const TPlannedEntry& e = entries[i];
      if (decided[i]) continue;
      if (auto it = bySource.find(e.target); it != bySource.end() && it->second != i && !decided[it->second]) {
        decided[i] = Decided(e, TPhotoStatus::Skipped, TReason::WouldReplacePhoto, entries[it->second].shownSource);
        continue;
      }
      if (e.inPlace && e.target != e.source && IsRegularFile(e.target) && IsPhotoExtension(e.target) &&
          !(inputs_.writtenEarlier && inputs_.writtenEarlier(e.target))) {
        decided[i] = Decided(e, TPhotoStatus::Skipped, TReason::WouldReplacePhoto, e.shownTarget);
        continue;
      }
      lastOf[e.target] = i;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      if (decided[i]) continue;
      const size_t last = lastOf[entries[i].target];
      if (last != i) decided[i] = Decided(entries[i], TPhotoStatus::Skipped, TReason::SameTargetAsLater, entries[last].shownSource);
    }

    // Groups: entries that write one file, or whose file is another's source, stay together (and so
    // in one shard and on one worker), decided ones included.
    std::vector<TBatchEntry> pairs;
    pairs.reserve(entries.size());
    for (const TPlannedEntry& e : entries) pairs.push_back({e.source, e.target});
    std::vector<std::pair<size_t, TPhotoOutcome>> told;
    for (const std::vector<size_t>& group : GroupEntries(pairs)) {
      if (request_.shardCount > 1 &&
          ShardOf(entries[group.front()].relativeTarget, request_.shardCount) != request_.shardIndex)
        continue;
      std::vector<size_t> live;
      for (size_t i : group) {
        ++plan_.photos;
        if (decided[i])
          told.emplace_back(i, std::move(*decided[i]));
        else
          live.push_back(i);
      }
      if (!live.empty()) plan_.groups.push_back(std::move(live));
    }
    std::sort(told.begin(), told.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [i, outcome] : told) plan_.decided.push_back(std::move(outcome));
    for (TPhotoOutcome& p : problems_) plan_.decided.push_back(std::move(p));
  }

  const TBatchRequest& request_;
  const TPlanInputs& inputs_;
  TBatchPlan plan_;
  std::vector<TPhotoOutcome> problems_;
};

}  // namespace

TPhotoOutcome OutcomeOf(const TPlannedEntry& entry) {
  TPhotoOutcome out;
  out.source = entry.shownSource;
  out.target = entry.shownTarget;
  out.position = entry.position;
  return out;
}

TBatchPlan PlanBatch(const TBatchRequest& request, const TPlanInputs& inputs) { return Planner(request, inputs).Make(); }

}  // namespace qv
