/*
 * Runs the window's Start button and single-photo command on the batch driver and builds every
 * text the user sees about them. RunBatch checks the source folder, builds a request, routes the
 * driver's planned and finished events into a TRunProgress, and then hands the driver's summary to
 * ReportRunEnd, which reads and completes the outcome that progress collected. CountReplacedPhotos
 * plans the same run without converting, to count targets already on disk. Texts pass through
 * TUiLanguage first and then get their "%n" markers filled by FillText.
 */
#include "app/core/batch_run.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/core/batch_plan.h"
#include "app/core/collect_files.h"
#include "app/core/convert_photo.h"
#include "app/core/paths.h"
#include "app/core/texts.h"
#include "sys/folders.h"

namespace qv {

std::string FillText(std::string text, const std::vector<std::string>& arguments) {
  // Highest number first, so that "%1" does not eat the start of "%10".
  for (size_t i = arguments.size(); i-- > 0;) {
    const std::string marker = "%" + std::to_string(i + 1);
    // Each search resumes after the inserted argument, so an argument that itself contains the
    // marker is not replaced again. With ten arguments, "%10" is filled while i is 9, before "%1"
    // is handled while i is 0.
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + arguments[i].size()))
      text.replace(at, marker.size(), arguments[i]);
  }
  return text;
}

std::string ProgressStatusText(int32_t i, int32_t n, const TUiLanguage& ui) {
  // std::nearbyint uses the current rounding mode, which by default rounds halves to even. For
  // example, 1 of 8 gives 12.5, which becomes 12, and 1 of 3 gives 33.33, which becomes 33.
  const double percent = std::nearbyint(static_cast<double>(i) * 100.0 / static_cast<double>(n));
  return ui(texts::kProgressPrefix) + std::to_string(static_cast<int64_t>(percent)) + "%.";
}

std::string RunFinishedText(const TBatchOutcome& outcome, const TUiLanguage& ui) {
  // Clamped so that a negative difference never prints a count. For example, 12 files with 9
  // photos give 3 files that are not photos.
  const int32_t notPhotos = std::max(0, outcome.files - outcome.photos);
  std::string text;
  // Only a run with no photos, no skipped entries and no damaged ones gets the "no photos" text.
  // That branch still receives the not-photos line at the end.
  if (outcome.photos == 0 && outcome.skipped.empty() && outcome.damaged.empty()) {
    text = ui(texts::kNoPhotos);
  } else {
    auto list = [&](const char* heading, const std::vector<TSkippedPhoto>& photos) {
      if (!text.empty()) text += "\n";
      text += ui(heading);
      for (const auto& s : photos) text += "\n" + s.path + " (" + s.reason + ")";
    };
    if (!outcome.skipped.empty()) list(texts::kRunFinishedWithSkips, outcome.skipped);
    if (!outcome.damaged.empty()) list(texts::kRunFinishedWithDamage, outcome.damaged);
    // Neither list was added, so every photo was converted or already up to date.
    if (text.empty()) text = ui(texts::kRunFinished);
    // The skipped count also includes what the walk passed over. Damaged photos get their own line
    // below.
    text += "\n\n" + FillText(ui(texts::kRunCounts), {std::to_string(outcome.converted),
                                                       std::to_string(outcome.skipped.size())});
    if (!outcome.damaged.empty())
      text += "\n" + FillText(ui(texts::kDamagedCount), {std::to_string(outcome.damaged.size())});
  }
  if (notPhotos > 0) text += "\n" + FillText(ui(texts::kNotPhotos), {std::to_string(notPhotos)});
  return text;
}

std::string RunStoppedText(int32_t converted, const TUiLanguage& ui) {
  return FillText(ui(texts::kRunStopped), {std::to_string(converted)});
}

std::string SinglePhotoFailedText(const std::string& photo, const std::string& reason, const TUiLanguage& ui) {
  return ui(texts::kSingleFailed) + "\n" + photo + " (" + reason + ")";
}

bool CheckSourceFolder(const std::string& sourceText, TBatchHost& host, TPlatform& platform, const TUiLanguage& ui) {
  // The window converts folders only (the batch tool also takes single photos).
  if (sys::FolderExists(sourceText)) return true;
  platform.ErrorBox(ui(texts::kErrorTitle), ui(texts::kSourceNotFound));
  host.FocusSource();
  return false;
}

int32_t CountReplacedPhotos(const std::string& sourceText, const std::string& targetText, bool recursive,
                            const TOutputOptions& output, const std::atomic<bool>* cancel) {
  // No plan is made when the source is not a folder or no target was given.
  if (!sys::FolderExists(sourceText) || targetText.empty()) return 0;
  // The run's own plan: a photo that a collision leaves unconverted replaces nothing.
  TBatchRequest request;
  request.sources = {sourceText};
  request.target = targetText;
  request.settings.Recursive = recursive;
  request.options.output = output;
  TPlanInputs inputs;
  inputs.cancel = cancel;
  // writtenEarlier stays empty here, so only collision losers drop out of the groups.
  const TBatchPlan plan = PlanBatch(request, inputs);
  int32_t count = 0;
  for (const auto& group : plan.groups)
    for (size_t i : group) {
      // Checked for each entry, because the filesystem query can be slow on large trees.
      if (cancel && cancel->load(std::memory_order_relaxed)) return count;
      std::error_code ec;
      // The error_code overload turns a path that cannot be examined into "not there" instead of
      // an exception.
      if (std::filesystem::is_regular_file(plan.entries[i].target, ec)) ++count;
    }
  return count;
}

TBatchRequest WindowRequest(const std::string& sourceText, const std::string& targetText,
                            const TConversionSettings& settings, const TOutputOptions& output) {
  TBatchRequest request;
  request.sources = {sourceText};
  request.target = targetText;
  request.settings = settings;  // read once: a change made during the run waits for the next one
  request.options.output = output;
  request.jobs = 1;  // the window shows the photos one after another, in the walk's order
  return request;
}

void TRunProgress::Planned(int32_t files, int32_t photos) {
  outcome_.started = true;
  outcome_.files = files;
  outcome_.photos = photos;
  // The bar spans the whole list, photos or not, because each photo's position indexes that list.
  host_.SetProgress(0, files);
  host_.UpdateHistories();
  host_.SetStatus(ui_(texts::kRunStarted));
}

void TRunProgress::Finished(const TPhotoOutcome& photo) {
  // A damaged photo counts as damaged only when bytes were written. A damaged photo with nothing
  // written is listed as skipped. UpToDate photos are counted nowhere.
  if (photo.status == TPhotoStatus::Converted)
    ++outcome_.converted;
  else if (photo.status == TPhotoStatus::Damaged && photo.bytesOut > 0)
    outcome_.damaged.push_back({photo.source, ReasonText(photo.reason, photo.detail, ui_.language)});
  else if (photo.status != TPhotoStatus::UpToDate)
    outcome_.skipped.push_back({photo.source, ReasonText(photo.reason, photo.detail, ui_.language)});
  if (photo.position == 0) return;  // passed over by the walk: no step of the bar
  host_.SetProgress(photo.position, outcome_.files);
  host_.SetStatus(ProgressStatusText(photo.position, outcome_.files, ui_));
}

void ReportRunEnd(const TBatchSummary& summary, TRunProgress& progress, const std::string& targetText,
                  TBatchHost& host, TPlatform& platform, const TUiLanguage& ui) {
  // The end is stored in the outcome that RunBatch returns, even for ends that only show a box.
  TBatchOutcome& outcome = progress.Outcome();
  outcome.end = summary.end;
  switch (summary.end) {
    case TBatchEnd::SourceNotFound:
      platform.ErrorBox(ui(texts::kErrorTitle), ui(texts::kSourceNotFound));
      host.FocusSource();
      return;
    case TBatchEnd::TargetMissing:
      platform.ErrorBox(ui(texts::kErrorTitle), ui(texts::kTargetMissing));
      host.FocusTarget();
      return;
    case TBatchEnd::Refused:
    case TBatchEnd::Failed:
      // As any error of a run: it ends the run and reaches the error box. The bar keeps its last
      // state; the status line no longer says that a conversion is going on.
      platform.ErrorBox(texts::kAppTitle, ErrorBoxText(summary.error));
      host.SetStatus("");
      return;
    case TBatchEnd::Cancelled:
      // Photos written from damaged data were written all the same.
      host.SetStatus(RunStoppedText(outcome.converted + int32_t(outcome.damaged.size()), ui));
      // The bar is reset so the next run starts empty.
      host.SetProgress(0, outcome.files);
      return;
    case TBatchEnd::Completed:
      break;
  }
  // The status line is cleared before the end box, and the bar is reset only after the box call
  // returns.
  host.SetStatus("");
  if (platform.MessageBoxWithAction(texts::kAppTitle, RunFinishedText(outcome, ui), ui(texts::kOpenTargetButton)))
    platform.ShellOpen(targetText);
  host.SetProgress(0, outcome.files);
}

TBatchOutcome RunBatch(const std::string& sourceText, const std::string& targetText, TBatchHost& host,
                       TPlatform& platform, TCancelToken& cancel, const TUiLanguage& ui) {
  // A refused source returns a default outcome whose started flag is false.
  if (!CheckSourceFolder(sourceText, host, platform, ui)) return {};
  const TBatchRequest request = WindowRequest(sourceText, targetText, host.Settings(), host.OutputOptions());
  TRunProgress progress(host, ui);
  TBatchEvents events;
  // The lambdas capture progress and platform by reference. This holds only because RunBatchDriver
  // is called synchronously below.
  events.planned = [&](int32_t files, int32_t photos) { progress.Planned(files, photos); };
  events.finished = [&](const TPhotoOutcome& photo) {
    progress.Finished(photo);
    // Pumping messages after each listed photo lets the window repaint the bar and status. Entries
    // passed over by the walk skip the pump.
    if (photo.position != 0) platform.ProcessMessages();
  };
  const TBatchSummary summary = RunBatchDriver(request, events, cancel);
  ReportRunEnd(summary, progress, targetText, host, platform, ui);
  return progress.Outcome();
}

TSinglePhotoResult ConvertSinglePhoto(TQvImageView& view, const TConversionSettings& settings,
                                      const TOutputOptions& output, const std::string& photo,
                                      const TUiLanguage& ui) {
  TSinglePhotoResult result;
  result.destination = SinglePhotoTarget(photo, ExtensionFor(output.format));
  TConvertOptions options;
  options.output = output;
  const TConvertResult converted = ConvertPhoto(view, settings, photo, result.destination, options);
  result.converted = converted.converted;
  if (!result.converted)
    result.reason = ui.language == TLanguage::Chinese || converted.code == TReason::None
                        ? converted.reason
                        : ReasonText(converted.code, {}, ui.language);
  return result;
}

void ReportSinglePhoto(const TSinglePhotoResult& result, const std::string& photo, TPlatform& platform,
                       const TUiLanguage& ui) {
  if (!result.converted) {
    platform.ErrorBox(texts::kAppTitle, SinglePhotoFailedText(photo, result.reason, ui));
    return;
  }
  // Without a registered viewer the photo would be written without a word about where it went.
  if (!platform.ShellOpen(result.destination))
    platform.MessageBox(texts::kAppTitle, ui(texts::kSingleSaved) + "\n" + result.destination);
}

std::string RunSinglePhoto(TQvImageView& view, TBatchHost& host, TPlatform& platform, const TUiLanguage& ui) {
  const auto picked = host.PickPhoto();
  if (!picked) return {};
  host.SetStatus(ui(texts::kRunStarted));
  // Pumped so the status text shows before the conversion blocks the thread.
  platform.ProcessMessages();
  TSinglePhotoResult result;
  try {
    result = ConvertSinglePhoto(view, host.Settings(), host.OutputOptions(), *picked, ui);
  } catch (...) {
    host.SetStatus("");
    throw;
  }
  host.SetStatus("");
  ReportSinglePhoto(result, *picked, platform, ui);
  return result.converted ? result.destination : std::string();
}

}  // namespace qv
