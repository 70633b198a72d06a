/*
 * Builds the Qt message boxes and the desktop "open" target behind the core's TPlatform calls.
 * MakeBox and MakeQuestion only construct dialogs, so they can be inspected without running them.
 * The TQtPlatform methods convert the core's UTF-8 strings with ToQ, show a box modally over
 * owner_ and read back which button was pressed. ShellOpen goes through ShellTarget before asking
 * the desktop to open anything.
 */
#include "app/qt/qt_platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "app/core/texts.h"
#include "app/qt/translation.h"

namespace qv {

std::unique_ptr<QMessageBox> MakeBox(QWidget* owner, bool error, const QString& title, const QString& text) {
  auto box = std::make_unique<QMessageBox>(error ? QMessageBox::Critical : QMessageBox::NoIcon, title, text,
                                           QMessageBox::Ok, owner);
  // Only the Ok text is replaced, through Tr, so it follows whichever language is installed.
  box->button(QMessageBox::Ok)->setText(Tr(texts::kOkButton));
  return box;
}

std::unique_ptr<QMessageBox> MakeQuestion(QWidget* owner, const QString& title, const QString& text,
                                          const QString& yes, const QString& no) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                                           owner);
  box->button(QMessageBox::Yes)->setText(yes);
  box->button(QMessageBox::No)->setText(no);
  // With No as both default and escape button, Enter or Escape answers no.
  box->setDefaultButton(QMessageBox::No);
  box->setEscapeButton(QMessageBox::No);
  return box;
}

QUrl ShellTarget(const QString& pathOrAddress) {
  // Only http, https and mailto count as addresses; any other string, whatever scheme it parses
  // to, is treated as a local path.
  const QUrl asUrl(pathOrAddress, QUrl::StrictMode);
  const QString scheme = asUrl.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
    return asUrl;
  // An empty input gives an empty URL, which ShellOpen rejects without calling the desktop.
  if (pathOrAddress.isEmpty()) return {};
  return QUrl::fromLocalFile(pathOrAddress);
}

void TQtPlatform::ErrorBox(const std::string& title, const std::string& text) {
  MakeBox(owner_, true, ToQ(title), ToQ(text))->exec();
}

void TQtPlatform::MessageBox(const std::string& title, const std::string& text) {
  MakeBox(owner_, false, ToQ(title), ToQ(text))->exec();
}

bool TQtPlatform::Question(const std::string& title, const std::string& text, const std::string& yes,
                           const std::string& no) {
  // Closing the box returns a code other than Yes, so it counts as no.
  return MakeQuestion(owner_, ToQ(title), ToQ(text), ToQ(yes), ToQ(no))->exec() == QMessageBox::Yes;
}

bool TQtPlatform::MessageBoxWithAction(const std::string& title, const std::string& text, const std::string& action) {
  auto box = MakeBox(owner_, false, ToQ(title), ToQ(text));
  QPushButton* extra = box->addButton(ToQ(action), QMessageBox::ActionRole);
  // Ok stays the default, so Enter never triggers the extra action.
  box->setDefaultButton(QMessageBox::Ok);
  box->exec();
  return box->clickedButton() == extra;
}

bool TQtPlatform::ShellOpen(const std::string& path) {
  const QUrl url = ShellTarget(ToQ(path));
  return url.isValid() && !url.isEmpty() && QDesktopServices::openUrl(url);
}

void TQtPlatform::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace qv
