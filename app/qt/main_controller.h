#pragma once
// What the window's commands do, between the widgets and the toolkit-free core: the batch run and
// the single-photo command (each converting on a worker thread, so that the window keeps
// answering), the desktop's "open" action for folders, help and home page, and the history files.
// It owns the one hidden image component; no widget reaches the image library.
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <thread>

#include "app/core/batch_run.h"
#include "app/core/platform.h"
#include "io/image_view.h"

namespace qv {

class TMainController : public QObject {
  Q_OBJECT

 public:
  TMainController(TBatchHost& host, TPlatform& platform, QObject* parent = nullptr);
  // A run still going is stopped and waited for.
  ~TMainController() override;

  // The Start button: validation, the question before photos are replaced in place, then the run
  // on the worker thread. Returns at once; runStarted and runEnded tell the rest. Converting in
  // place, the photos that would be replaced are first counted on the worker (a walk of the whole
  // tree), and the question comes when the count is known; Stop meanwhile ends it unasked.
  void StartBatch(const QString& sourceText, const QString& targetText);
  // The single-photo command: the dialog here, the conversion on the worker thread.
  void ResizeSinglePhoto();
  // Stop: the run ends within the photo in hand, which is abandoned (nothing half-written).
  void Stop();
  // Stop for closing the window: the run ends without its final box.
  void StopQuietly();
  bool Running() const { return running_; }
  // Whether the command running can be stopped (the batch run can, a single photo cannot).
  bool Stoppable() const { return running_ && batch_; }

  void OpenFolder(const QString& folderText);
  void OpenHelp(const QString& programFolder);
  void OpenHomePage();

  // The items of a history file; nothing is changed (false) when the file does not exist. A file
  // that cannot be read is reported in the error box.
  bool LoadHistory(const QString& file, QStringList& items);
  // Replaces the file with the items; a failure is reported in the error box.
  void SaveHistory(const QString& file, const QStringList& items);

  TQvImageView& ImageView() { return view_; }

 signals:
  void runStarted();
  void runEnded();

 private:
  bool ConfirmInPlace(const std::string& source, int32_t replaced);
  void Counted(const TBatchRequest& request, int32_t replaced, const std::string& error);
  void RunBatchOnWorker(const TBatchRequest& request);
  void Begin(bool batch);
  void End();
  void FinishBatch(const TBatchSummary& summary);
  void FinishSingle(const TSinglePhotoResult& result, const std::string& photo, const std::string& error);

  TBatchHost& host_;
  TPlatform& platform_;
  TQvImageView view_;
  bool running_ = false;
  bool batch_ = false;
  bool quiet_ = false;
  std::string target_;
  std::unique_ptr<TRunProgress> progress_;
  std::unique_ptr<TCancelToken> cancel_;
  std::thread worker_;
};

// Where the help page is: beside the program, else in the installed data folders; the English page
// for the English window.
QString HelpPagePath(const QString& programFolder);
// Where the histories live: beside the program when that folder is writable (a portable install,
// the build tree), else the user's configuration folder.
QString DefaultHistoryFolder();

}  // namespace qv
