// The Start button and the single-photo command as the window runs them: validation, progress and
// status texts, the files written, and errors reaching the user.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <cstdio>
#include <gtest/gtest.h>

#include "tests/gui/gui_test_support.h"

namespace qv::test {
namespace {

const std::string kSourceNotFound = "未找到源文件           ";
const std::string kTargetMissing = "请指定目标文件夹            ";
const std::string kRunStarted = "转换已开始.请等待...               ";
const std::string kRunFinished = "OK! 转换成功完成.                 ";

// Makes a photo with ImageMagick (an encoder nobody here wrote).
void MakePhoto(const std::filesystem::path& p, int w, int h) {
  std::filesystem::create_directories(p.parent_path());
  const std::string cmd = "convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                          " gradient:red-blue -type TrueColor '" + p.string() + "'";
  ASSERT_EQ(RunCommand(cmd), 0) << cmd;
}

// Width and height as ImageMagick reads them, or "" when it cannot.
std::string SizeOf(const std::filesystem::path& p) {
  const std::string cmd = "identify -format '%w %h' '" + p.string() + "' 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return "";
  char buf[64] = {};
  const size_t n = fread(buf, 1, sizeof buf - 1, pipe);
  pclose(pipe);
  return std::string(buf, n);
}

struct Snapshot {
  std::string status;
  int value;
  int maximum;
  bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
  return os << "{\"" << s.status << "\", " << s.value << "/" << s.maximum << "}";
}

// Records the status line and the progress bar each time the run lets the window breathe.
void WatchRun(TWindowRig& rig, std::vector<Snapshot>& seen) {
  TForm1* f = rig.form.get();
  rig.platform.onProcessMessages = [f, &seen] {
    seen.push_back({f->StatusText->text().toStdString(), f->ProgressBar1->value(), f->ProgressBar1->maximum()});
  };
}

TEST(Validation, RefusesAMissingSourceOrAnEmptyTarget) {
  TempDir dir;
  struct Case {
    const char* name;
    QString source;
    QString target;
    std::string text;
    bool focusOnSource;
  };
  const Case cases[] = {
      {"empty source", QString(), QStringLiteral("/out"), kSourceNotFound, true},
      {"missing source", Q(dir / "nope"), QStringLiteral("/out"), kSourceNotFound, true},
      {"a file as source", Q(dir / "f.jpg"), QStringLiteral("/out"), kSourceNotFound, true},
      {"missing source and target", Q(dir / "nope"), QString(), kSourceNotFound, true},
      {"empty target", Q(dir.path()), QString(), kTargetMissing, false},
  };
  WriteFileBytes(dir / "f.jpg", std::vector<uint8_t>{1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWindowRig rig;
    TForm1& f = *rig.form;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.ComboBox1->setEditText(c.source);
    f.ComboBox2->setEditText(c.target);
    QTest::mouseClick(f.Button1, Qt::LeftButton);
    ASSERT_EQ(rig.platform.boxes.size(), 1u);
    EXPECT_TRUE(rig.platform.boxes[0].error);
    EXPECT_EQ(rig.platform.boxes[0].title, "错误");
    EXPECT_EQ(rig.platform.boxes[0].text, c.text);
    QWidget* focus = QApplication::focusWidget();
    QWidget* box = c.focusOnSource ? static_cast<QWidget*>(f.ComboBox1) : f.ComboBox2;
    EXPECT_TRUE(focus == box || (focus && focus->parentWidget() == box))
        << (focus ? focus->objectName().toStdString() : "no focus");
    // Nothing started: the status line, the bar and the lists are as they were.
    EXPECT_EQ(f.StatusText->text(), QString::fromUtf8("欢迎使用 Quorvane! 按下 F1 为帮助.     "));
    EXPECT_EQ(f.ProgressBar1->maximum(), 100);
    EXPECT_EQ(f.ComboBox1->count(), 0);
    EXPECT_EQ(f.ComboBox2->count(), 0);
    EXPECT_EQ(rig.platform.pumps, 0);
  }
}

TEST(BatchRun, ConvertsTheTreeAndReportsEachStep) {
  TempDir dir;
  const auto src = dir / "src";
  MakePhoto(src / "a.jpg", 64, 48);
  MakePhoto(src / "b.bmp", 40, 30);
  WriteFileBytes(src / "notes.txt", std::vector<uint8_t>{'n'});
  MakePhoto(src / "sub" / "c.jpg", 100, 50);
  MakePhoto(src / ".cache" / "d.jpg", 20, 20);

  TWindowRig rig;
  TForm1& f = *rig.form;
  std::vector<Snapshot> seen;
  WatchRun(rig, seen);
  f.ComboBox1->setEditText(Q(src));  // no trailing separator: the run adds it
  f.ComboBox2->setEditText(Q(dir / "out"));
  f.CheckBox2->setChecked(true);
  QTest::mouseClick(f.Button1, Qt::LeftButton);

  // Files in name order: a.jpg, b.bmp, notes.txt, sub/c.jpg (the dot folder is never entered).
  const std::vector<Snapshot> expected = {
      {"转换:       25%.", 1, 4}, {"转换:       50%.", 2, 4}, {"转换:       100%.", 4, 4}};
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(rig.platform.boxes.size(), 1u);
  EXPECT_FALSE(rig.platform.boxes[0].error);
  EXPECT_EQ(rig.platform.boxes[0].title, "Quorvane");
  EXPECT_EQ(rig.platform.boxes[0].text, kRunFinished);
  EXPECT_EQ(f.StatusText->text(), QString());
  EXPECT_EQ(f.ProgressBar1->value(), 0);
  EXPECT_EQ(f.ProgressBar1->maximum(), 4);

  // The default size is 50 %.
  EXPECT_EQ(SizeOf(dir / "out" / "a.jpg"), "32 24");
  EXPECT_EQ(SizeOf(dir / "out" / "b.jpg"), "20 15");
  EXPECT_EQ(SizeOf(dir / "out" / "sub" / "c.jpg"), "50 25");
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "notes.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / ".cache"));
}

TEST(BatchRun, ReadsTheControlsAsTheyStand) {
  TempDir dir;
  MakePhoto(dir / "src" / "a.jpg", 300, 200);
  MakePhoto(dir / "src" / "sub" / "b.jpg", 300, 200);
  struct Case {
    const char* name;
    int sizeIndex;
    QString width;
    QString height;
    bool subfolders;
    std::string size;
  };
  const Case cases[] = {
      {"10 %, no subfolders", 3, QStringLiteral("450"), QStringLiteral("370"), false, "30 20"},
      {"custom box, width fills it", 4, QStringLiteral("120"), QStringLiteral("100"), true, "120 80"},
      {"custom box, height fills it", 4, QStringLiteral("200"), QStringLiteral("50"), true, "75 50"},
      {"custom box not numbers: 320 x 240", 4, QStringLiteral("ab"), QString(), true, "320 213"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWindowRig rig;
    TForm1& f = *rig.form;
    std::filesystem::remove_all(dir / "out");
    f.ComboBox1->setEditText(Q(dir / "src") + QLatin1Char('/'));
    f.ComboBox2->setEditText(Q(dir / "out"));
    f.ComboBox4->setCurrentIndex(c.sizeIndex);
    f.Edit1->setText(c.width);
    f.Edit2->setText(c.height);
    f.CheckBox2->setChecked(c.subfolders);
    f.Button1Click();
    ASSERT_EQ(rig.platform.boxes.size(), 1u);
    EXPECT_EQ(rig.platform.boxes[0].text, kRunFinished);
    EXPECT_EQ(SizeOf(dir / "out" / "a.jpg"), c.size);
    EXPECT_EQ(std::filesystem::exists(dir / "out" / "sub" / "b.jpg"), c.subfolders);
  }
}

TEST(BatchRun, AFolderWithoutFilesEndsWithAnEmptyBarNotABusyOne) {
  TempDir dir;
  std::filesystem::create_directory(dir / "empty");
  TWindowRig rig;
  rig.form->ComboBox1->setEditText(Q(dir / "empty"));
  rig.form->ComboBox2->setEditText(Q(dir / "out"));
  rig.form->Resizephotos1->trigger();  // the menu command runs the same batch
  ASSERT_EQ(rig.platform.boxes.size(), 1u);
  EXPECT_EQ(rig.platform.boxes[0].text, kRunFinished);
  EXPECT_EQ(rig.form->ProgressBar1->maximum(), 1);
  EXPECT_EQ(rig.form->ProgressBar1->value(), 0);
}

TEST(BatchRun, AnErrorEndsTheRunInTheErrorBoxAndKeepsTheLastState) {
  TempDir dir;
  MakePhoto(dir / "src" / "a.jpg", 20, 20);
  MakePhoto(dir / "src" / "b.jpg", 20, 20);
  TWindowRig rig;
  TForm1& f = *rig.form;
  // The target is a file, so nothing can be created below it.
  WriteFileBytes(dir / "blocked", std::vector<uint8_t>{'x'});
  f.ComboBox1->setEditText(Q(dir / "src"));
  f.ComboBox2->setEditText(Q(dir / "blocked"));
  f.Button1Click();
  ASSERT_EQ(rig.platform.boxes.size(), 1u);
  EXPECT_TRUE(rig.platform.boxes[0].error);
  EXPECT_EQ(rig.platform.boxes[0].title, "Quorvane");
  EXPECT_EQ(rig.platform.boxes[0].text.rfind("无法创建文件 ", 0), 0u) << rig.platform.boxes[0].text;
  EXPECT_EQ(f.StatusText->text().toStdString(), kRunStarted);
  EXPECT_EQ(f.ProgressBar1->maximum(), 2);
}

TEST(BatchRun, AZeroCustomHeightEndsTheRunWithTheDivisionFault) {
  TempDir dir;
  MakePhoto(dir / "src" / "a.jpg", 20, 20);
  TWindowRig rig;
  TForm1& f = *rig.form;
  f.ComboBox1->setEditText(Q(dir / "src"));
  f.ComboBox2->setEditText(Q(dir / "out"));
  f.ComboBox4->setCurrentIndex(4);
  f.Edit2->setText(QStringLiteral("0"));
  f.Button1Click();
  ASSERT_EQ(rig.platform.boxes.size(), 1u);
  EXPECT_TRUE(rig.platform.boxes[0].error);
  EXPECT_EQ(rig.platform.boxes[0].title, "Quorvane");
  EXPECT_EQ(rig.platform.boxes[0].text, "浮点被零除.");
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "a.jpg"));
}

TEST(BatchRun, ClosingDuringARunWaitsForItsEnd) {
  TempDir dir;
  MakePhoto(dir / "src" / "a.jpg", 20, 20);
  MakePhoto(dir / "src" / "b.jpg", 20, 20);
  TWindowRig rig;
  TForm1& f = *rig.form;
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  std::vector<bool> visibleDuringRun;
  rig.platform.onProcessMessages = [&] {
    f.Exit1->trigger();
    visibleDuringRun.push_back(f.isVisible());
  };
  f.ComboBox1->setEditText(Q(dir / "src"));
  f.ComboBox2->setEditText(Q(dir / "out"));
  f.Button1Click();
  EXPECT_EQ(visibleDuringRun, (std::vector<bool>{true, true}));
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "b.jpg"));
  ASSERT_EQ(rig.platform.boxes.size(), 1u);
  EXPECT_EQ(rig.platform.boxes[0].text, kRunFinished);
  EXPECT_FALSE(f.isVisible());
}

TEST(BatchRun, ASecondStartDuringARunRunsWholeInsideIt) {
  TempDir dir;
  MakePhoto(dir / "src" / "a.jpg", 20, 20);
  MakePhoto(dir / "src" / "b.jpg", 20, 20);
  TWindowRig rig;
  TForm1& f = *rig.form;
  std::vector<Snapshot> seen;
  bool nested = false;
  rig.platform.onProcessMessages = [&] {
    seen.push_back({f.StatusText->text().toStdString(), f.ProgressBar1->value(), f.ProgressBar1->maximum()});
    if (nested) return;
    nested = true;
    f.ComboBox2->setEditText(Q(dir / "second"));
    QTest::mouseClick(f.Button1, Qt::LeftButton);
  };
  f.ComboBox1->setEditText(Q(dir / "src"));
  f.ComboBox2->setEditText(Q(dir / "first"));
  f.Button1Click();
  // The outer run saw photo 1, then the nested run's two photos, then went on with its photo 2.
  const std::vector<Snapshot> expected = {{"转换:       50%.", 1, 2},
                                          {"转换:       50%.", 1, 2},
                                          {"转换:       100%.", 2, 2},
                                          {"转换:       100%.", 2, 2}};
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(rig.platform.boxes.size(), 2u);
  EXPECT_EQ(rig.platform.boxes[0].text, kRunFinished);
  EXPECT_EQ(rig.platform.boxes[1].text, kRunFinished);
  for (const char* out : {"first", "second"})
    for (const char* name : {"a.jpg", "b.jpg"}) EXPECT_TRUE(std::filesystem::exists(dir / out / name)) << out << name;
}

TEST(SinglePhoto, WritesResizedBesideThePhotoAndOpensIt) {
  TempDir dir;
  MakePhoto(dir / "IMG_7.jpeg", 64, 40);
  TWindowRig rig;
  TForm1& f = *rig.form;
  std::vector<Snapshot> seen;
  WatchRun(rig, seen);
  rig.dialogs.photoAnswer = Q(dir / "IMG_7.jpeg");
  f.Resizesinglephoto1->trigger();
  const auto written = dir / "Resized IMG_7.jpg";
  EXPECT_EQ(SizeOf(written), "32 20");
  EXPECT_EQ(rig.platform.opened, std::vector<std::string>{written.string()});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, kRunStarted);
  EXPECT_EQ(f.StatusText->text(), QString());
  EXPECT_TRUE(rig.platform.boxes.empty());   // no completion message
  EXPECT_EQ(f.ProgressBar1->maximum(), 100);  // and no progress
  EXPECT_EQ(f.ComboBox1->count(), 0);         // nor a history entry
}

TEST(SinglePhoto, CancellingDoesNothing) {
  TWindowRig rig;
  rig.dialogs.photoAnswer.reset();
  rig.form->Resizesinglephoto1Click();
  EXPECT_EQ(rig.dialogs.photoCalls, 1);
  EXPECT_TRUE(rig.platform.opened.empty());
  EXPECT_TRUE(rig.platform.boxes.empty());
  EXPECT_EQ(rig.platform.pumps, 0);
}

TEST(SinglePhoto, APhotoThatCannotBeOpenedIsReported) {
  TempDir dir;
  TWindowRig rig;
  rig.dialogs.photoAnswer = Q(dir / "gone.jpg");
  rig.form->Resizesinglephoto1Click();
  ASSERT_EQ(rig.platform.boxes.size(), 1u);
  EXPECT_TRUE(rig.platform.boxes[0].error);
  EXPECT_EQ(rig.platform.boxes[0].text.rfind("无法打开文件 ", 0), 0u) << rig.platform.boxes[0].text;
  EXPECT_TRUE(rig.platform.opened.empty());
}

}  // namespace
}  // namespace qv::test
