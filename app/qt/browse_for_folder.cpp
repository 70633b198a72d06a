#include "app/qt/browse_for_folder.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QCursor>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <exception>

namespace qv {

// The chooser itself: Qt's own (not the desktop's) file dialog in folder mode, so that its OK
// button and its notifications can be reached. Accepting goes through the owner's OK decision,
// so Enter in the list cannot choose what the disabled OK button refuses.
class TBrowseForFolder::Dialog : public QFileDialog {
 public:
  explicit Dialog(TBrowseForFolder& owner) : QFileDialog(nullptr), owner_(owner) {}

  QString selection;          // the path named by the last selection change
  QString chosen;             // what OK accepted
  std::exception_ptr failure;  // an error raised by a selection handler

  void accept() override {
    if (!owner_.ok_wanted_) return;
    chosen = selection;
    // A folder name typed into the edit box wins over the selection in the tree.
    if (owner_.EditBox) {
      const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (edit && edit->isModified() && !edit->text().isEmpty()) chosen = selectedFiles().value(0);
    }
    QDialog::accept();
  }

 private:
  TBrowseForFolder& owner_;
};

TBrowseForFolder::TBrowseForFolder(QObject* owner) : QObject(owner) {}
TBrowseForFolder::~TBrowseForFolder() = default;

void TBrowseForFolder::SelChanged(const QString&, bool&) {}
void TBrowseForFolder::SetPosition(int&, int&, int, int) {}

bool TBrowseForFolder::Execute() {
  Dialog dialog(*this);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setSizeGripEnabled(NewDialogStyle);

  QString start = Path;
  const bool startsOnPath = !Path.isEmpty() && QFileInfo(Path).isDir();
  if (startsOnPath) {
    // The folder is shown selected inside its parent.
    const QFileInfo info(QDir::cleanPath(Path));
    dialog.setDirectory(info.absolutePath());
    dialog.selectFile(info.absoluteFilePath());
    start = info.absoluteFilePath();
  } else {
    QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty() || !QFileInfo(desktop).isDir()) desktop = QDir::homePath();
    dialog.setDirectory(desktop);
    start = desktop;
  }
  dialog.selection = start;

  if (!Title.isEmpty()) dialog.setLabelText(QFileDialog::LookIn, Title);
  for (const char* name : {"fileTypeCombo", "fileTypeLabel"})
    if (auto* w = dialog.findChild<QWidget*>(QLatin1String(name))) w->hide();
  if (!EditBox)
    for (const char* name : {"fileNameEdit", "fileNameLabel"})
      if (auto* w = dialog.findChild<QWidget*>(QLatin1String(name))) w->hide();
  if (!StatusText.isEmpty() && !NewDialogStyle) {
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
      auto* status = new QLabel(StatusText, &dialog);  // owned by the dialog
      status->setObjectName(QStringLiteral("statusText"));
      grid->addWidget(status, grid->rowCount(), 0, 1, -1);
    }
  }

  ok_button_ = nullptr;
  if (auto* box = dialog.findChild<QDialogButtonBox*>()) ok_button_ = box->button(QDialogButtonBox::Open);
  if (ok_button_) ok_button_->installEventFilter(this);
  ok_wanted_ = true;
  initialised_ = false;
  dialog_handle_ = nullptr;
  running_ = &dialog;
  dialog.installEventFilter(this);

  QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog,
                   [this, &dialog](const QString& path) { SelectionChanged(dialog, path); });
  QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog,
                   [this, &dialog](const QString& path) { SelectionChanged(dialog, path); });

  PlaceDialog(dialog);
  const int result = Runner ? Runner(dialog) : dialog.exec();
  running_ = nullptr;
  if (ok_button_) ok_button_->removeEventFilter(this);
  ok_button_ = nullptr;
  if (dialog.failure) std::rethrow_exception(dialog.failure);
  if (result != QDialog::Accepted) return false;
  Path = QDir::toNativeSeparators(dialog.chosen);
  return true;
}

void TBrowseForFolder::PlaceDialog(Dialog& dialog) {
  // The dialog is given its first place here, before it shows, where the system would put it:
  // centred on the screen. The hooks may move it; its size stays.
  dialog.ensurePolished();
  dialog.adjustSize();
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const QSize size = dialog.size();
  const int placedLeft = area.left() + (area.width() - size.width()) / 2;
  const int placedTop = area.top() + (area.height() - size.height()) / 2;
  int left = placedLeft;
  int top = placedTop;
  if (OnSetPosition) OnSetPosition(this, left, top, size.width(), size.height());
  SetPosition(left, top, size.width(), size.height());
  dialog.move(left, top);
}

void TBrowseForFolder::Initialised(Dialog& dialog) {
  initialised_ = true;
  if (!NewDialogStyle) dialog.setFixedSize(dialog.size());
  // The first selection is announced like every later one.
  SelectionChanged(dialog, dialog.selection);
}

void TBrowseForFolder::SelectionChanged(Dialog& dialog, const QString& path) {
  if (dialog.failure) return;
  struct HandleScope {
    TBrowseForFolder& self;
    ~HandleScope() { self.dialog_handle_ = nullptr; }
  } scope{*this};
  dialog_handle_ = &dialog;
  // Items that are not file-system folders (an empty path) cannot be chosen unless a handler says so.
  const QString folder = path.isEmpty() ? QString() : QDir::toNativeSeparators(path);
  dialog.selection = folder;
  bool enableOk = !folder.isEmpty() && QFileInfo(folder).isDir();
  try {
    if (OnSelChanged) OnSelChanged(this, folder, enableOk);
    SelChanged(folder, enableOk);
  } catch (...) {
    // The error ends the dialog and reaches Execute's caller once the dialog has closed.
    dialog.failure = std::current_exception();
    dialog.reject();
    return;
  }
  ok_wanted_ = enableOk;
  ApplyOk(dialog);
}

void TBrowseForFolder::ApplyOk(Dialog&) {
  if (!ok_button_) return;
  applying_ok_ = true;
  ok_button_->setEnabled(ok_wanted_);
  applying_ok_ = false;
}

bool TBrowseForFolder::eventFilter(QObject* watched, QEvent* event) {
  if (running_ && watched == running_ && event->type() == QEvent::Show && !initialised_) {
    Initialised(*running_);
  } else if (ok_button_ && watched == ok_button_ && event->type() == QEvent::EnabledChange && !applying_ok_ &&
             ok_button_->isEnabled() != ok_wanted_) {
    // The file dialog re-decides its button on many internal changes; the selection rule wins.
    applying_ok_ = true;
    ok_button_->setEnabled(ok_wanted_);
    applying_ok_ = false;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace qv
