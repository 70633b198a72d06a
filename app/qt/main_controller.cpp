#include "app/qt/main_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <vector>

#include "app/core/batch_run.h"
#include "app/core/history.h"
#include "app/qt/qt_platform.h"
#include "app/qt/window_texts.h"

namespace qv {

namespace {

struct BusyScope {
  int& count;
  explicit BusyScope(int& c) : count(c) { ++count; }
  ~BusyScope() { --count; }
};

}  // namespace

TMainController::TMainController(TBatchHost& host, TPlatform& platform) : host_(host), platform_(platform) {}

void TMainController::StartBatch(const QString& sourceText, const QString& targetText) {
  BusyScope busy(busy_);
  RunGuarded(platform_, [&] { RunBatch(view_, FromQ(sourceText), FromQ(targetText), host_, platform_); });
}

void TMainController::ResizeSinglePhoto() {
  BusyScope busy(busy_);
  RunGuarded(platform_, [&] { RunSinglePhoto(view_, host_, platform_); });
}

void TMainController::OpenFolder(const QString& folderText) { platform_.ShellOpen(FromQ(folderText)); }

void TMainController::OpenHelp(const QString& programFolder) {
  platform_.ShellOpen(FromQ(HelpPagePath(programFolder)));
}

void TMainController::OpenHomePage() { platform_.ShellOpen(texts::kHomePageAddress); }

bool TMainController::LoadHistory(const QString& file, QStringList& items) {
  bool loaded = false;
  RunGuarded(platform_, [&] {
    const auto lines = LoadHistoryFile(FromQ(file));
    if (!lines) return;
    items.clear();
    for (const auto& line : *lines) items << ToQ(line);
    loaded = true;
  });
  return loaded;
}

void TMainController::SaveHistory(const QString& file, const QStringList& items) {
  RunGuarded(platform_, [&] {
    std::vector<std::string> lines;
    for (const QString& item : items) lines.push_back(FromQ(item));
    SaveHistoryFile(FromQ(file), lines);
  });
}

QString HelpPagePath(const QString& programFolder) {
  const QString beside = QDir(programFolder).filePath(QString::fromUtf8(texts::kHelpFile));
  if (QFileInfo::exists(beside)) return beside;
  const QString installed =
      QStandardPaths::locate(QStandardPaths::AppDataLocation, QString::fromUtf8(texts::kHelpFile));
  return installed.isEmpty() ? beside : installed;
}

QString DefaultHistoryFolder() {
  const QString programFolder = QCoreApplication::applicationDirPath();
  if (QFileInfo(programFolder).isWritable()) return programFolder;
  const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QDir().mkpath(config);
  return config;
}

}  // namespace qv
