/*
 * Runs the window's commands on one worker thread and hands every result back to the controller's
 * own thread through queued invocations. Begin and End bracket each command and emit runStarted
 * and runEnded. End joins the worker before it drops the progress and the cancel token that the
 * worker points into. A batch whose source and target are one folder is counted on the worker
 * first; Counted then asks the question and starts RunBatchOnWorker, and FinishBatch reports. The
 * single photo takes ResizeSinglePhoto, then FinishSingle. running_, batch_, quiet_, cancel_ and
 * progress_ are touched only on the controller's thread.
 */
#include "app/qt/main_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/core/history.h"
#include "app/core/paths.h"
#include "app/core/texts.h"
#include "app/qt/qt_platform.h"
#include "app/qt/translation.h"
#include "app/qt/window_texts.h"

namespace qv {

namespace {

// Whether two folder texts lead to one folder (the run would then replace its own sources).
bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code ec;
  // With an error code, equivalent returns false instead of throwing when either folder is
  // missing, as a target not yet created would be. The texts are then compared after
  // WithTrailingSeparator.
  if (std::filesystem::equivalent(a, b, ec)) return true;
  return WithTrailingSeparator(a) == WithTrailingSeparator(b);
}

}  // namespace

TMainController::TMainController(TBatchHost& host, TPlatform& platform, QObject* parent)
    : QObject(parent), host_(host), platform_(platform) {}

TMainController::~TMainController() {
  // Cancelling first lets the join below end within the photo in hand, rather than waiting for the
  // whole run.
  if (cancel_) cancel_->Cancel();
  if (worker_.joinable()) worker_.join();
}

bool TMainController::ConfirmInPlace(const std::string& source, int32_t replaced) {
  if (replaced == 0) return true;  // nothing of the folder is lost
  const std::string text = FillText(FromQ(Tr(texts::kConfirmInPlace)), {source, std::to_string(replaced)});
  return platform_.Question(FromQ(Tr(texts::kConfirmTitle)), text, FromQ(Tr(texts::kYesButton)),
                            FromQ(Tr(texts::kNoButton)));
}

void TMainController::Begin(bool batch) {
  // quiet_ is reset here, so a quiet stop of an earlier run cannot silence this one.
  running_ = true;
  batch_ = batch;
  quiet_ = false;
  emit runStarted();
}

void TMainController::End() {
  // The join comes before the resets: the worker holds a raw pointer to the cancel token. Its
  // queued reports were posted before the final one, so they have already run against progress_.
  if (worker_.joinable()) worker_.join();
  running_ = false;
  batch_ = false;
  progress_.reset();
  cancel_.reset();
  emit runEnded();
}

void TMainController::StartBatch(const QString& sourceText, const QString& targetText) {
  if (running_) return;  // one run at a time; the controls that start one are disabled meanwhile
  const TUiLanguage ui = CoreLanguage();
  const std::string source = FromQ(sourceText);
  const std::string target = FromQ(targetText);
  if (!CheckSourceFolder(source, host_, platform_, ui)) return;
  // An empty target is reported here and the cursor goes to the target box, before any state
  // changes.
  if (target.empty()) {
    platform_.ErrorBox(ui(texts::kErrorTitle), ui(texts::kTargetMissing));
    host_.FocusTarget();
    return;
  }

  // The settings are read here, once: the controls are disabled until the run ends.
  const TBatchRequest request = WindowRequest(source, target, host_.Settings(), host_.OutputOptions());
  // Kept for ReportRunEnd when the batch finishes.
  target_ = target;
  // A fresh token for each batch; the worker gets cancel_.get(), which stays valid until End
  // resets it after the join.
  cancel_ = std::make_unique<TCancelToken>();
  Begin(true);
  // Different folders need no count and no question, so the run starts at once.
  if (!SameFolder(source, target)) return RunBatchOnWorker(request);
  // Counting what would be replaced walks the whole tree, seconds on a large one: on the worker, so
  // that the window keeps answering and Stop can end the walk.
  worker_ = std::thread([this, request, cancel = cancel_.get()] {
    int32_t replaced = 0;
    std::string error;
    try {
      // Only the first source is counted, since a same-folder run compares that one with the
      // target.
      replaced = CountReplacedPhotos(request.sources.front(), request.target, request.settings.Recursive,
                                     request.options.output, &cancel->Flag());
    } catch (const std::exception& e) {
      // An empty message would read as success in Counted, which tells failure apart by a
      // non-empty error.
      error = e.what();
      if (error.empty()) error = "Unknown error";
    } catch (...) {
      error = "Unknown error";
    }
    // The request is copied into the lambda, because the worker's copy dies with the thread.
    QMetaObject::invokeMethod(this, [this, request, replaced, error] { Counted(request, replaced, error); },
                              Qt::QueuedConnection);
  });
}

void TMainController::Counted(const TBatchRequest& request, int32_t replaced, const std::string& error) {
  // The counting thread must be joined before RunBatchOnWorker assigns worker_ again; assigning to
  // a joinable std::thread calls std::terminate.
  if (worker_.joinable()) worker_.join();
  // Photos are never replaced unasked: a count that failed ends the run before it starts.
  if (!error.empty() && !cancel_->Cancelled()) platform_.ErrorBox(texts::kAppTitle, ErrorBoxText(error));
  // Stopped while counting: nothing was asked and nothing runs.
  if (!error.empty() || cancel_->Cancelled() || !ConfirmInPlace(request.sources.front(), replaced)) return End();
  // running_ stays true from the count into the run, so the window's controls stay disabled across
  // both.
  RunBatchOnWorker(request);
}

void TMainController::RunBatchOnWorker(const TBatchRequest& request) {
  const TUiLanguage ui = CoreLanguage();
  // Created on this thread before the worker starts; every queued report dereferences it here.
  progress_ = std::make_unique<TRunProgress>(host_, ui);
  // Said at once: the walk of a large tree takes a while before the first photo.
  host_.SetStatus(ui(texts::kRunStarted));
  // The driver reports from the worker; every report is shown on this thread, in order.
  worker_ = std::thread([this, request, cancel = cancel_.get()] {
    // These callbacks run on the worker and only post, so progress_ is touched on one thread and
    // in the order of the reports.
    TBatchEvents events;
    events.planned = [this](int32_t files, int32_t photos) {
      QMetaObject::invokeMethod(this, [this, files, photos] { progress_->Planned(files, photos); }, Qt::QueuedConnection);
    };
    events.finished = [this](const TPhotoOutcome& photo) {
      QMetaObject::invokeMethod(this, [this, photo] { progress_->Finished(photo); }, Qt::QueuedConnection);
    };
    TBatchSummary summary;
    try {
      summary = RunBatchDriver(request, events, *cancel);
    } catch (const std::exception& e) {
      // A throw becomes a Failed summary, so FinishBatch and End still run and the window is never
      // left busy.
      summary.end = TBatchEnd::Failed;
      summary.error = e.what();
    } catch (...) {
      summary.end = TBatchEnd::Failed;
      summary.error = "Unknown error";
    }
    QMetaObject::invokeMethod(this, [this, summary] { FinishBatch(summary); }, Qt::QueuedConnection);
  });
}

void TMainController::FinishBatch(const TBatchSummary& summary) {
  if (worker_.joinable()) worker_.join();
  // A quiet stop from closing the window skips the final box, except when the run failed.
  if (!quiet_ || summary.end == TBatchEnd::Failed)
    ReportRunEnd(summary, *progress_, target_, host_, platform_, CoreLanguage());
  End();
}

void TMainController::ResizeSinglePhoto() {
  if (running_) return;
  // The dialog runs before Begin, so cancelling it leaves no state to undo.
  const auto picked = host_.PickPhoto();
  if (!picked) return;
  const TUiLanguage ui = CoreLanguage();
  host_.SetStatus(ui(texts::kRunStarted));
  // Read once here on the window's thread; the worker gets copies. No cancel token is made, so
  // Stop does nothing during a single photo.
  const TConversionSettings settings = host_.Settings();
  const TOutputOptions output = host_.OutputOptions();
  Begin(false);
  worker_ = std::thread([this, settings, output, photo = *picked, ui] {
    TSinglePhotoResult result;
    std::string error;
    try {
      // view_ is used on the worker while the conversion runs.
      result = ConvertSinglePhoto(view_, settings, output, photo, ui);
    } catch (const std::exception& e) {
      error = e.what();
      if (error.empty()) error = "Unknown error";
    } catch (...) {
      error = "Unknown error";
    }
    QMetaObject::invokeMethod(this, [this, result, photo, error] { FinishSingle(result, photo, error); },
                              Qt::QueuedConnection);
  });
}

void TMainController::FinishSingle(const TSinglePhotoResult& result, const std::string& photo, const std::string& error) {
  if (worker_.joinable()) worker_.join();
  // Cleared before any box, so the status does not still read as running behind it.
  host_.SetStatus("");
  if (!quiet_) {
    if (!error.empty())
      platform_.ErrorBox(texts::kAppTitle, ErrorBoxText(error));
    else
      ReportSinglePhoto(result, photo, platform_, CoreLanguage());
  }
  End();
}

void TMainController::Stop() {
  // This only raises the flag; the run ends when the worker notices it and posts FinishBatch.
  // Idle, or with a single photo, cancel_ is null.
  if (cancel_) cancel_->Cancel();
}

void TMainController::StopQuietly() {
  // Set before cancelling, so FinishBatch sees it when it comes.
  quiet_ = true;
  Stop();
}

void TMainController::OpenFolder(const QString& folderText) { platform_.ShellOpen(FromQ(folderText)); }

void TMainController::OpenHelp(const QString& programFolder) {
  platform_.ShellOpen(FromQ(HelpPagePath(programFolder)));
}

void TMainController::OpenHomePage() { platform_.ShellOpen(texts::kHomePageAddress); }

bool TMainController::LoadHistory(const QString& file, QStringList& items) {
  bool loaded = false;
  RunGuarded(platform_, [&] {
    const auto lines = LoadHistoryFile(FromQ(file));
    // A missing file gives no lines: items keep their previous contents and the result stays
    // false.
    if (!lines) return;
    items.clear();
    for (const auto& line : *lines) items << ToQ(line);
    loaded = true;
  });
  return loaded;
}

void TMainController::SaveHistory(const QString& file, const QStringList& items) {
  RunGuarded(platform_, [&] {
    std::vector<std::string> lines;
    for (const QString& item : items) lines.push_back(FromQ(item));
    // The whole list is written each time, in its present order.
    SaveHistoryFile(FromQ(file), lines);
  });
}

QString HelpPagePath(const QString& programFolder) {
  const QString name = QString::fromUtf8(CurrentLanguage() == TWindowLanguage::English ? texts::kHelpFileEnglish
                                                                                       : texts::kHelpFile);
  const QString beside = QDir(programFolder).filePath(name);
  // A page beside the program wins over an installed one.
  if (QFileInfo::exists(beside)) return beside;
  const QString installed = QStandardPaths::locate(QStandardPaths::AppDataLocation, name);
  // Found nowhere, the path beside the program is still returned, so the open action always gets a
  // path.
  return installed.isEmpty() ? beside : installed;
}

QString DefaultHistoryFolder() {
  const QString programFolder = QCoreApplication::applicationDirPath();
  // A writable program folder holds the histories, so a portable copy keeps them with it.
  if (QFileInfo(programFolder).isWritable()) return programFolder;
  const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  // Created here so that saving the histories later finds the folder; a failure to create it is
  // not checked.
  QDir().mkpath(config);
  return config;
}

}  // namespace qv
