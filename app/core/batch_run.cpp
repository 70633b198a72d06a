#include "app/core/batch_run.h"

#include <cmath>
#include <filesystem>

#include "app/core/collect_files.h"
#include "app/core/convert_photo.h"
#include "app/core/paths.h"
#include "app/core/texts.h"
#include "sys/folders.h"

namespace qv {

std::string ProgressStatusText(int32_t i, int32_t n) {
  const double percent = std::nearbyint(static_cast<double>(i) * 100.0 / static_cast<double>(n));
  return std::string(texts::kProgressPrefix) + std::to_string(static_cast<int64_t>(percent)) + "%.";
}

std::string RunFinishedText(const std::vector<TSkippedPhoto>& skipped) {
  if (skipped.empty()) return texts::kRunFinished;
  std::string text = texts::kRunFinishedWithSkips;
  for (const auto& s : skipped) text += "\n" + s.path + " (" + s.reason + ")";
  return text;
}

TBatchOutcome RunBatch(TQvImageView& view, const std::string& sourceText, const std::string& targetText,
                       TBatchHost& host, TPlatform& platform) {
  TBatchOutcome outcome;
  if (!sys::FolderExists(sourceText)) {
    platform.ErrorBox(texts::kErrorTitle, texts::kSourceNotFound);
    host.FocusSource();
    return outcome;
  }
  if (targetText.empty()) {
    platform.ErrorBox(texts::kErrorTitle, texts::kTargetMissing);
    host.FocusTarget();
    return outcome;
  }
  outcome.started = true;
  const std::string source = WithTrailingSeparator(sourceText);
  const std::string target = WithTrailingSeparator(targetText);

  const std::vector<std::string> files = CollectFiles(source, "*.*", host.Settings().Recursive);
  const int32_t n = static_cast<int32_t>(files.size());
  host.SetProgress(0, n);
  host.UpdateHistories();
  host.SetStatus(texts::kRunStarted);

  for (int32_t i = 1; i <= n; ++i) {
    const std::string& entry = files[static_cast<size_t>(i - 1)];
    if (!IsPhotoExtension(entry)) continue;
    const std::string destination = TargetPathFor(entry, source, target);
    sys::EnsureFolderChain(std::filesystem::path(destination).parent_path());
    const TConvertResult result = ConvertPhoto(view, host.Settings(), entry, destination);
    if (result.converted)
      ++outcome.converted;
    else
      outcome.skipped.push_back({entry, result.reason});
    host.SetProgress(i, n);
    host.SetStatus(ProgressStatusText(i, n));
    platform.ProcessMessages();
  }

  host.SetStatus("");
  platform.MessageBox(texts::kAppTitle, RunFinishedText(outcome.skipped));
  host.SetProgress(0, n);
  return outcome;
}

std::string RunSinglePhoto(TQvImageView& view, TBatchHost& host, TPlatform& platform) {
  const auto picked = host.PickPhoto();
  if (!picked) return {};
  const std::string destination = SinglePhotoTarget(*picked);
  host.SetStatus(texts::kRunStarted);
  platform.ProcessMessages();
  const TConvertResult result = ConvertPhoto(view, host.Settings(), *picked, destination);
  host.SetStatus("");
  if (!result.converted) {
    platform.MessageBox(texts::kAppTitle, RunFinishedText({{*picked, result.reason}}));
    return {};
  }
  platform.ShellOpen(destination);
  return destination;
}

}  // namespace qv
