#pragma once
// TBrowseForFolder: a small non-visual component that shows a folder chooser, starts it on a given
// folder, lets its owner react to selection changes and to the dialog's first placement, and
// returns the chosen folder.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QFileDialog;
class QPushButton;

namespace qv {

class TBrowseForFolder : public QObject {
  Q_OBJECT

 public:
  using TOnSelChanged = std::function<void(TBrowseForFolder* sender, const QString& path, bool& enableOk)>;
  using TOnSetPosition = std::function<void(TBrowseForFolder* sender, int& left, int& top, int width, int height)>;

  explicit TBrowseForFolder(QObject* owner = nullptr);
  ~TBrowseForFolder() override;

  QString Path;        // in: the folder selected when the dialog opens; out: the folder chosen
  QString StatusText;  // status line of the classic (fixed-size) dialog
  QString Title;       // instruction shown above the folder tree
  bool NewDialogStyle = false;  // resizable dialog
  bool EditBox = false;         // an edit box in which a folder name can be typed
  TOnSelChanged OnSelChanged;
  TOnSetPosition OnSetPosition;

  // The dialog while a selection change is being handled; null otherwise.
  QFileDialog* DialogHandle() const { return dialog_handle_; }

  // Runs the dialog; true when a folder was chosen (it is then in Path), false when cancelled
  // (Path keeps its value).
  bool Execute();

  // How Execute runs the prepared dialog and obtains its result code: modally by default. Tests
  // drive the dialog through their own runner so that nothing blocks.
  std::function<int(QFileDialog& dialog)> Runner;

 protected:
  // Called after OnSelChanged and OnSetPosition, so that a subclass can act after the owner.
  virtual void SelChanged(const QString& path, bool& enableOk);
  virtual void SetPosition(int& left, int& top, int width, int height);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Dialog;
  void PlaceDialog(Dialog& dialog);
  void Initialised(Dialog& dialog);
  void SelectionChanged(Dialog& dialog, const QString& path);
  void ApplyOk(Dialog& dialog);

  QFileDialog* dialog_handle_ = nullptr;
  Dialog* running_ = nullptr;
  QPointer<QPushButton> ok_button_;
  bool ok_wanted_ = true;
  bool applying_ok_ = false;
  bool initialised_ = false;
};

}  // namespace qv
