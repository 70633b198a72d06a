#include "app/core/batch_run.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "app/core/batch_driver.h"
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
  (void)view;  // the driver converts on an image component of its own
  TBatchOutcome outcome;
  // The window converts folders only (the batch tool also takes single photos).
  if (!sys::FolderExists(sourceText)) {
    platform.ErrorBox(texts::kErrorTitle, texts::kSourceNotFound);
    host.FocusSource();
    return outcome;
  }
  TBatchRequest request;
  request.sources = {sourceText};
  request.target = targetText;
  request.settings = host.Settings();
  request.liveSettings = [&host] { return host.Settings(); };
  int32_t n = 0;
  TBatchEvents events;
  events.planned = [&](int32_t files, int32_t) {
    outcome.started = true;
    n = files;
    host.SetProgress(0, n);
    host.UpdateHistories();
    host.SetStatus(texts::kRunStarted);
  };
  events.finished = [&](const TPhotoOutcome& photo) {
    if (photo.status == TPhotoStatus::Converted || (photo.status == TPhotoStatus::Damaged && photo.bytesOut > 0))
      ++outcome.converted;
    else if (photo.status != TPhotoStatus::UpToDate)
      outcome.skipped.push_back({photo.source, ReasonText(photo.reason, photo.detail, TLanguage::Chinese)});
    if (photo.position == 0) return;  // passed over by the walk: no step of the bar
    host.SetProgress(photo.position, n);
    host.SetStatus(ProgressStatusText(photo.position, n));
    platform.ProcessMessages();
  };
  TCancelToken cancel;
  const TBatchSummary summary = RunBatchDriver(request, events, cancel);
  switch (summary.end) {
    case TBatchEnd::SourceNotFound:
      platform.ErrorBox(texts::kErrorTitle, texts::kSourceNotFound);
      host.FocusSource();
      return outcome;
    case TBatchEnd::TargetMissing:
      platform.ErrorBox(texts::kErrorTitle, texts::kTargetMissing);
      host.FocusTarget();
      return outcome;
    case TBatchEnd::Refused:
    case TBatchEnd::Failed:
      // As any error of a run: it ends the run and reaches the error box; the bar and the status
      // keep their last state.
      throw std::runtime_error(summary.error);
    case TBatchEnd::Completed:
    case TBatchEnd::Cancelled:
      break;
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
