#pragma once
// Recording stand-ins for the window's message boxes, desktop actions and dialogs, and a window
// factory for the tests.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/qt/form1.h"
#include "tests/support/test_support.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace qv::test {

struct TBoxCall {
  bool error;
  std::string title;
  std::string text;
};

class TRecordingPlatform : public TPlatform {
 public:
  std::vector<TBoxCall> boxes;
  std::vector<TBoxCall> questions;  // error = false; the text asked
  std::vector<std::string> actions;  // the extra button of each end box
  std::vector<std::string> opened;
  int pumps = 0;
  bool answer = false;        // what every question is answered
  bool pressAction = false;   // whether the end box's extra button is pressed
  bool openSucceeds = true;   // whether the desktop has a handler for what is opened
  std::function<void()> onProcessMessages;  // runs at every pump (to look at the window mid-run)

  void ErrorBox(const std::string& title, const std::string& text) override { boxes.push_back({true, title, text}); }
  void MessageBox(const std::string& title, const std::string& text) override {
    boxes.push_back({false, title, text});
  }
  bool Question(const std::string& title, const std::string& text, const std::string&, const std::string&) override {
    questions.push_back({false, title, text});
    return answer;
  }
  bool MessageBoxWithAction(const std::string& title, const std::string& text, const std::string& action) override {
    boxes.push_back({false, title, text});
    actions.push_back(action);
    return pressAction;
  }
  bool ShellOpen(const std::string& path) override {
    opened.push_back(path);
    return openSucceeds;
  }
  void ProcessMessages() override;
};

class TRecordingDialogs : public TFormDialogs {
 public:
  // The folder picker: the Path it was started with, and what it answers (nothing = cancelled).
  QStringList folderStarts;
  std::optional<QString> folderAnswer;
  // The photo dialog's answer (nothing = cancelled).
  std::optional<QString> photoAnswer;
  int photoCalls = 0;
  // The small text dialog's answer (nothing = cancelled).
  std::optional<QString> textAnswer;
  QStringList textStarts;

  bool Execute(TBrowseForFolder& picker) override;
  bool Execute(TOpenImageDialog& dialog) override;
  std::optional<QString> AskText(QWidget*, const QString&, const QString&, const QString& initial) override {
    textStarts << initial;
    return textAnswer;
  }
};

// A window on a history and settings folder of its own, with recorders for boxes and dialogs.
struct TWindowRig {
  explicit TWindowRig(QStringList arguments = {});
  // Another window on the same folder: the next session of the program.
  void Restart(QStringList arguments = {});
  // Waits (turning the event loop) until the command running has ended; false on a time-out.
  bool WaitForRunEnd(int timeoutMs = 60000);
  TempDir historyDir;
  TRecordingPlatform platform;
  TRecordingDialogs dialogs;
  std::unique_ptr<TForm1> form;

  // Closes the window and destroys it (which writes the histories).
  void Destroy() { form.reset(); }
};

QString Q(const std::filesystem::path& p);

}  // namespace qv::test
