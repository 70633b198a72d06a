#pragma once
// The message boxes, the desktop's "open" action and message pumping, on Qt.
#include <QString>
#include <memory>

#include "app/core/platform.h"

class QMessageBox;
class QUrl;
class QWidget;

namespace qv {

// Text conversions at the boundary between Qt and the core (which keeps UTF-8 byte strings).
inline QString ToQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string FromQ(const QString& s) { return s.toUtf8().toStdString(); }

// A box as ErrorBox and MessageBox show it: error icon or none, the title, the text and one
// "确定" button (in the window's language). Built separately so that it can be looked at without
// running it.
std::unique_ptr<QMessageBox> MakeBox(QWidget* owner, bool error, const QString& title, const QString& text);

// A local path or a web address as the desktop's "open" action takes it.
QUrl ShellTarget(const QString& pathOrAddress);

// A question box: question icon, "是" and "否", the latter the default (Enter or Escape say no).
std::unique_ptr<QMessageBox> MakeQuestion(QWidget* owner, const QString& title, const QString& text,
                                          const QString& yes, const QString& no);

class TQtPlatform : public TPlatform {
 public:
  explicit TQtPlatform(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }
  void ErrorBox(const std::string& title, const std::string& text) override;
  void MessageBox(const std::string& title, const std::string& text) override;
  bool Question(const std::string& title, const std::string& text, const std::string& yes,
                const std::string& no) override;
  bool MessageBoxWithAction(const std::string& title, const std::string& text, const std::string& action) override;
  bool ShellOpen(const std::string& path) override;
  void ProcessMessages() override;

 private:
  QWidget* owner_;
};

}  // namespace qv
