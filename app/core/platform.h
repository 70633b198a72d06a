#pragma once
// What the conversion needs from the user interface, kept small so that the window, the batch tool
// and the tests each provide their own.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/core/output_options.h"
#include "app/core/settings.h"

namespace qv {

class TPlatform {
 public:
  virtual ~TPlatform() = default;
  // A box with the error icon and one "确定" button.
  virtual void ErrorBox(const std::string& title, const std::string& text) = 0;
  // A plain box without icon and one "确定" button.
  virtual void MessageBox(const std::string& title, const std::string& text) = 0;
  // A question with the buttons "是" and "否" (the default); true for "是". `yes` and `no` are the
  // buttons' texts in the window's language.
  virtual bool Question(const std::string& title, const std::string& text, const std::string& yes,
                        const std::string& no) = 0;
  // The end of a run: a plain box with "确定" and one more button; true when that one was pressed.
  virtual bool MessageBoxWithAction(const std::string& title, const std::string& text, const std::string& action) = 0;
  // Opens a path with the desktop's default handler; false when nothing could open it.
  virtual bool ShellOpen(const std::string& path) = 0;
  // Lets the interface handle what is pending (repaint, clicks, key presses).
  virtual void ProcessMessages() = 0;
};

// The window side of a batch run: the controls it reads and writes.
class TBatchHost {
 public:
  virtual ~TBatchHost() = default;
  // The settings as the controls hold them now; a run reads them once, at its start.
  virtual TConversionSettings Settings() = 0;
  // The output choices beyond the settings (the window's Options menu).
  virtual TOutputOptions OutputOptions() { return {}; }
  virtual void SetStatus(const std::string& text) = 0;
  virtual void SetProgress(int32_t position, int32_t maximum) = 0;
  virtual void FocusSource() = 0;
  virtual void FocusTarget() = 0;
  // The current source and target texts move to the top of their histories.
  virtual void UpdateHistories() = 0;
  // The single-photo command's open dialog; nothing when cancelled.
  virtual std::optional<std::string> PickPhoto() = 0;
};

// The text of the error box for an error that ended a command: its message, with "." appended
// when the message's last character sorts after ".".
std::string ErrorBoxText(const std::string& message);

// Runs a command; an error escaping it is shown in the error box titled "Quorvane". True when the
// command returned normally.
// `title` is the error box's title in the window's language.
bool RunGuarded(TPlatform& platform, const std::function<void()>& command, const std::string& title = "Quorvane");

}  // namespace qv
