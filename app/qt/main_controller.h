#pragma once
// What the window's commands do, between the widgets and the toolkit-free core: the batch run, the
// single-photo command, the desktop's "open" action for folders, help and home page, and the
// history files. It owns the one hidden image component; no widget reaches the image library.
#include <QString>
#include <QStringList>

#include "app/core/platform.h"
#include "io/image_view.h"

namespace qv {

class TMainController {
 public:
  TMainController(TBatchHost& host, TPlatform& platform);

  // The Start button: validation, the run, and any error that ends it shown in the error box.
  void StartBatch(const QString& sourceText, const QString& targetText);
  // The single-photo command, errors shown the same way.
  void ResizeSinglePhoto();

  void OpenFolder(const QString& folderText);
  void OpenHelp(const QString& programFolder);
  void OpenHomePage();

  // The items of a history file; nothing is changed (false) when the file does not exist. A file
  // that cannot be read is reported in the error box.
  bool LoadHistory(const QString& file, QStringList& items);
  // Replaces the file with the items; a failure is reported in the error box.
  void SaveHistory(const QString& file, const QStringList& items);

  // Commands running right now (a second command runs nested inside the first).
  int Busy() const { return busy_; }
  TQvImageView& ImageView() { return view_; }

 private:
  TBatchHost& host_;
  TPlatform& platform_;
  TQvImageView view_;
  int busy_ = 0;
};

// Where the help page is: beside the program, else in the installed data folders.
QString HelpPagePath(const QString& programFolder);
// Where the histories live: beside the program when that folder is writable (a portable install,
// the build tree), else the user's configuration folder.
QString DefaultHistoryFolder();

}  // namespace qv
