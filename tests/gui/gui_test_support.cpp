#include "tests/gui/gui_test_support.h"

#include <QApplication>
#include <QFont>
#include <QTest>
#include <gtest/gtest.h>

namespace qv::test {

void TRecordingPlatform::ProcessMessages() {
  ++pumps;
  // The hook runs before pending events are handled, so it sees the window as the run left it.
  if (onProcessMessages) onProcessMessages();
  QCoreApplication::processEvents();
}

bool TRecordingDialogs::Execute(TBrowseForFolder& picker) {
  folderStarts << picker.Path;
  // The start Path is recorded even on a cancel, and Path is left untouched.
  if (!folderAnswer) return false;
  picker.Path = *folderAnswer;
  return true;
}

bool TRecordingDialogs::Execute(TOpenImageDialog& dialog) {
  ++photoCalls;
  if (!photoAnswer) return false;
  dialog.FileName = *photoAnswer;
  return true;
}

TWindowRig::TWindowRig(QStringList arguments) { Restart(std::move(arguments)); }

void TWindowRig::Restart(QStringList arguments) {
  // The old window goes first, so its settings and histories are written before the new one reads
  // them.
  form.reset();
  TForm1Options options;
  options.settingsFile = Q(historyDir / "quorvane.ini");
  options.arguments = std::move(arguments);
  options.historyFolder = Q(historyDir.path());
  options.programFolder = Q(historyDir.path());
  options.platform = &platform;
  options.dialogs = &dialogs;
  form = std::make_unique<TForm1>(options);
}

bool TWindowRig::WaitForRunEnd(int timeoutMs) {
  return QTest::qWaitFor([this] { return !form->Running(); }, timeoutMs);
}

QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

}  // namespace qv::test

int main(int argc, char** argv) {
  // The window is driven for real, without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("quorvane-tests"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
