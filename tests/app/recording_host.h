/*
 * Fakes of the platform and the batch host for tests. Calls that would show something to the user
 * are recorded in public vectors, counters and fields instead. Replies come from fields that the
 * test sets beforehand: answer, pressAction, openSucceeds, picked, settings and output. After a
 * run, the test reads the recorded boxes, actions, opened paths, statuses, progress, focus and
 * counts to see what the code under test produced.
 */
#pragma once
// A batch host and platform that record what the run shows instead of showing it.
#include <functional>
#include <string>
#include <vector>

#include "app/core/platform.h"

namespace qv::test {

struct Box {
  std::string kind;  // "error" or "message"
  std::string title;
  std::string text;
};

class RecordingPlatform : public TPlatform {
 public:
  void ErrorBox(const std::string& title, const std::string& text) override { boxes.push_back({"error", title, text}); }
  void MessageBox(const std::string& title, const std::string& text) override {
    boxes.push_back({"message", title, text});
  }
  // Questions are recorded with the kind "question". The two button labels are ignored, and the
  // reply is always the preset answer.
  bool Question(const std::string& title, const std::string& text, const std::string&, const std::string&) override {
    boxes.push_back({"question", title, text});
    return answer;
  }
  // Recorded as an ordinary message box. Its action also goes into actions, so actions holds one
  // entry per call of this method only.
  bool MessageBoxWithAction(const std::string& title, const std::string& text, const std::string& action) override {
    boxes.push_back({"message", title, text});
    actions.push_back(action);
    return pressAction;
  }
  bool ShellOpen(const std::string& path) override {
    opened.push_back(path);
    return openSucceeds;
  }
  // The hook runs on every pump, after the count, so a test can change state while the run is
  // still in progress.
  void ProcessMessages() override {
    ++pumps;
    if (onProcessMessages) onProcessMessages();
  }

  std::vector<Box> boxes;
  std::vector<std::string> actions;
  std::vector<std::string> opened;
  int pumps = 0;
  bool answer = false;
  bool pressAction = false;
  bool openSucceeds = true;
  std::function<void()> onProcessMessages;
};

class RecordingHost : public TBatchHost {
 public:
  // Counts each read, so a test can see how often the run fetched the settings.
  TConversionSettings Settings() override {
    ++settings_reads;
    return settings;
  }
  TOutputOptions OutputOptions() override { return output; }
  void SetStatus(const std::string& text) override { statuses.push_back(text); }
  void SetProgress(int32_t position, int32_t maximum) override {
    progress_position = position;
    progress_max = maximum;
  }
  void FocusSource() override { focus = "source"; }
  void FocusTarget() override { focus = "target"; }
  void UpdateHistories() override { ++history_updates; }
  std::optional<std::string> PickPhoto() override { return picked; }

  TConversionSettings settings;
  TOutputOptions output;
  int settings_reads = 0;
  std::vector<std::string> statuses;
  // The value -1 shows that SetProgress was never called.
  int32_t progress_position = -1, progress_max = -1;
  std::string focus;
  int history_updates = 0;
  std::optional<std::string> picked;
};

}  // namespace qv::test
