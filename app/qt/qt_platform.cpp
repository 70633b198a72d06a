#include "app/qt/qt_platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "app/core/texts.h"

namespace qv {

std::unique_ptr<QMessageBox> MakeBox(QWidget* owner, bool error, const QString& title, const QString& text) {
  auto box = std::make_unique<QMessageBox>(error ? QMessageBox::Critical : QMessageBox::NoIcon, title, text,
                                           QMessageBox::Ok, owner);
  box->button(QMessageBox::Ok)->setText(QString::fromUtf8(texts::kOkButton));
  return box;
}

QUrl ShellTarget(const QString& pathOrAddress) {
  const QUrl asUrl(pathOrAddress, QUrl::StrictMode);
  const QString scheme = asUrl.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
    return asUrl;
  if (pathOrAddress.isEmpty()) return {};
  return QUrl::fromLocalFile(pathOrAddress);
}

void TQtPlatform::ErrorBox(const std::string& title, const std::string& text) {
  MakeBox(owner_, true, ToQ(title), ToQ(text))->exec();
}

void TQtPlatform::MessageBox(const std::string& title, const std::string& text) {
  MakeBox(owner_, false, ToQ(title), ToQ(text))->exec();
}

void TQtPlatform::ShellOpen(const std::string& path) {
  const QUrl url = ShellTarget(ToQ(path));
  if (url.isValid() && !url.isEmpty()) QDesktopServices::openUrl(url);
}

void TQtPlatform::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace qv
