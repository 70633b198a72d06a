// The Start button and the single-photo command as the window runs them: validation, progress and
// status texts, the files written, and errors reaching the user.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <gtest/gtest.h>

#include "tests/gui/gui_test_support.h"

namespace qv::test {
namespace {

// These texts are compared exactly, so the trailing blanks inside each constant are part of what
// the window must show.
const std::string kSourceNotFound = "未找到源文件           ";
const std::string kTargetMissing = "请指定目标文件夹            ";
const std::string kRunStarted = "转换已开始.请等待...               ";
const std::string kRunFinished = "OK! 转换成功完成.                 ";

// Makes `count` large photos at once (the slow part of these tests is ImageMagick).
void MakeLargePhotos(const std::filesystem::path& folder, int count, int w, int h) {
  std::filesystem::create_directories(folder);
  const std::string first = (folder / "p0.jpg").string();
  ASSERT_EQ(RunCommand("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                       " plasma:fractal -seed 7 -quality 95 '" + first + "'"),
            0);
  for (int i = 1; i < count; ++i)
    std::filesystem::copy_file(first, folder / ("p" + std::to_string(i) + ".jpg"));
}

// Files whose names mark a save still being written.
int Temporaries(const std::filesystem::path& folder) {
  int n = 0;
  if (!std::filesystem::exists(folder)) return n;  // a run stopped before it wrote anything
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.path().filename().string().rfind(".qvsave-", 0) == 0) ++n;
  return n;
}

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

// Holds one observation: the status text plus the progress bar's value and maximum at that moment.
// The defaulted == lets whole vectors be compared, and operator<< prints them in failure messages.
struct Snapshot {
  std::string status;
  int value;
  int maximum;
  bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
  return os << "{\"" << s.status << "\", " << s.value << "/" << s.maximum << "}";
}

// Records the status line and the progress bar each time a photo's step is shown.
void WatchRun(TWindowRig& rig, std::vector<Snapshot>& seen) {
  TForm1* f = rig.form.get();
  QObject::connect(f, &TForm1::statusShown, f, [f, &seen](const QString& text) {
    if (text.startsWith(QString::fromUtf8("转换:")))
      seen.push_back({text.toStdString(), f->ProgressBar1->value(), f->ProgressBar1->maximum()});
  });
}

// Each bad pair of fields is refused with one error box, and focus moves to the field at fault.
// When both fields are bad, the source is reported first.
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
  // f.jpg is written after the cases are built because they hold only its path. It exists as a
  // file, so "a file as source" fails for not being a folder.
  WriteFileBytes(dir / "f.jpg", std::vector<uint8_t>{1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWindowRig rig;
    TForm1& f = *rig.form;
    f.show();
    // QApplication::focusWidget reports focus only within the active window, hence the wait before
    // clicking.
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
    // An editable combo box passes focus to its line edit child, so the focused widget's parent is
    // accepted as well.
    EXPECT_TRUE(focus == box || (focus && focus->parentWidget() == box))
        << (focus ? focus->objectName().toStdString() : "no focus");
    // Nothing started: the status line, the bar and the lists are as they were.
    EXPECT_EQ(f.StatusText->text(), QString::fromUtf8("欢迎使用 Quorvane! 按下 F1 为帮助.     "));
    EXPECT_EQ(f.ProgressBar1->maximum(), 100);
    EXPECT_EQ(f.ComboBox1->count(), 0);
    EXPECT_EQ(f.ComboBox2->count(), 0);
    // pumps at zero shows that no event-loop pumping happened, so no run began.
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
  ASSERT_TRUE(rig.WaitForRunEnd());

  // Files in name order: a.jpg, b.bmp, notes.txt, sub/c.jpg (the dot folder is never entered).
  const std::vector<Snapshot> expected = {
      {"转换:       25%.", 1, 4}, {"转换:       50%.", 2, 4}, {"转换:       100%.", 4, 4}};
  // The tree holds four files, so the bar maximum is 4. A progress text follows each photo: a.jpg
  // gives 1/4 = 25 %, b.bmp gives 2/4 = 50 %, notes.txt shows no text but still counts as a step,
  // and sub/c.jpg gives 4/4 = 100 %.
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(rig.platform.boxes.size(), 1u);
  EXPECT_FALSE(rig.platform.boxes[0].error);
  EXPECT_EQ(rig.platform.boxes[0].title, "Quorvane");
  // The finished line first, then the counts: three photos, and notes.txt that is none.
  EXPECT_EQ(rig.platform.boxes[0].text, kRunFinished + "\n\n已转换 3 张照片, 跳过 0 张.\n1 个文件不是照片, 未处理.");
  // The end box offered exactly one extra action button, recorded by its text.
  EXPECT_EQ(rig.platform.actions, std::vector<std::string>{"打开目标文件夹"});
  EXPECT_TRUE(rig.platform.opened.empty());  // the open button was not pressed
  EXPECT_EQ(f.StatusText->text(), QString());
  // After the run the bar value goes back to 0 while the maximum stays at 4.
  EXPECT_EQ(f.ProgressBar1->value(), 0);
  EXPECT_EQ(f.ProgressBar1->maximum(), 4);

  // The default size is 50 %.
  EXPECT_EQ(SizeOf(dir / "out" / "a.jpg"), "32 24");
  EXPECT_EQ(SizeOf(dir / "out" / "b.jpg"), "20 15");
  EXPECT_EQ(SizeOf(dir / "out" / "sub" / "c.jpg"), "50 25");
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "notes.jpg"));
  // The dot folder in the source has no counterpart in the target.
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / ".cache"));
}

// Each case sets the size choice, the box fields and the subfolder switch before the click, so the
// run must take its settings from the controls at start.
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
  // All cases start from 300x200. 10 % gives 30x20. A 120x100 box scales by min(120/300, 100/200)
  // = 0.4 to 120x80. A 200x50 box scales by 0.25 to 75x50. Non-numeric fields fall back to a
  // 320x240 box, min(1.067, 1.2) = 1.067, giving 320x213, so the photo can grow.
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
    // The trailing separator here shows that a source ending in one is accepted too.
    f.ComboBox1->setEditText(Q(dir / "src") + QLatin1Char('/'));
    f.ComboBox2->setEditText(Q(dir / "out"));
    f.ComboBox4->setCurrentIndex(c.sizeIndex);
    f.Edit1->setText(c.width);
    f.Edit2->setText(c.height);
    f.CheckBox2->setChecked(c.subfolders);
    f.Button1Click();
    ASSERT_TRUE(rig.WaitForRunEnd());
    ASSERT_EQ(rig.platform.boxes.size(), 1u);
    // rfind at position 0 checks that the text starts with the finished line. The counts that
    // follow it are not checked here.
    EXPECT_EQ(rig.platform.boxes[0].text.rfind(kRunFinished, 0), 0u) << rig.platform.boxes[0].text;
    EXPECT_EQ(SizeOf(dir / "out" / "a.jpg"), c.size);
    EXPECT_EQ(std::filesystem::exists(dir / "out" / "sub" / "b.jpg"), c.subfolders);
  }
}

// With no files the bar maximum becomes 1, not 0, because Qt draws a 0-to-0 range as a busy bar.
// With two non-photo files the maximum is the file count, 2. The value returns to 0 in both cases.
TEST(BatchRun, AFolderWithoutPhotosSaysSoWithAnEmptyBarNotABusyOne) {
  TempDir dir;
  std::filesystem::create_directory(dir / "empty");
  std::filesystem::create_directory(dir / "texts");
  WriteFileBytes(dir / "texts" / "a.txt", std::vector<uint8_t>{'a'});
  // A .gif is counted among files that are not photos, not among photos that failed to read.
  WriteFileBytes(dir / "texts" / "b.gif", std::vector<uint8_t>{'b'});  // not a kind of photo the program reads
  struct Case {
    const char* folder;
    std::string text;
    int maximum;
  };
  const Case cases[] = {{"empty", "源文件夹中没有照片.", 1},
                        {"texts", "源文件夹中没有照片.\n2 个文件不是照片, 未处理.", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    TWindowRig rig;
    rig.form->ComboBox1->setEditText(Q(dir / c.folder));
    rig.form->ComboBox2->setEditText(Q(dir / "out"));
    rig.form->Resizephotos1->trigger();  // the menu command runs the same batch
    ASSERT_TRUE(rig.WaitForRunEnd());
    ASSERT_EQ(rig.platform.boxes.size(), 1u);
    EXPECT_EQ(rig.platform.boxes[0].text, c.text);
    EXPECT_EQ(rig.form->ProgressBar1->maximum(), c.maximum);
    EXPECT_EQ(rig.form->ProgressBar1->value(), 0);
  }
}

// A .bmp with a cut-off header is listed by path at the start of the end box, counted as skipped,
// and not counted among non-photos. With pressAction set, the platform presses the box's extra
// button, so the target folder is opened.
TEST(BatchRun, TheEndBoxCountsSkippedPhotosAndItsButtonOpensTheTarget) {
  TempDir dir;
  MakePhoto(dir / "src" / "a.jpg", 20, 20);
  WriteFileBytes(dir / "src" / "broken.bmp", std::vector<uint8_t>{'B', 'M', 0, 0});
  TWindowRig rig;
  rig.platform.pressAction = true;
  rig.form->ComboBox1->setEditText(Q(dir / "src"));
  rig.form->ComboBox2->setEditText(Q(dir / "out"));
  rig.form->Button1Click();
  ASSERT_TRUE(rig.WaitForRunEnd());
  ASSERT_EQ(rig.platform.boxes.size(), 1u);
  const std::string& text = rig.platform.boxes[0].text;
  EXPECT_EQ(text.rfind("转换完成, 但以下照片无法读取, 未转换:\n" + (dir / "src" / "broken.bmp").string() + " (", 0), 0u)
      << text;
  EXPECT_NE(text.find("\n\n已转换 1 张照片, 跳过 1 张."), std::string::npos) << text;
  EXPECT_EQ(text.find("不是照片"), std::string::npos) << text;
  EXPECT_EQ(rig.platform.opened, std::vector<std::string>{Q(dir / "out").toStdString()});
}

// A target that is a plain file makes creating the output fail. The error box takes the place of
// the end box, the status line is cleared, the bar keeps maximum 2 from the two photos, and the
// controls are enabled again.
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
  ASSERT_TRUE(rig.WaitForRunEnd());
  ASSERT_EQ(rig.platform.boxes.size(), 1u);
  EXPECT_TRUE(rig.platform.boxes[0].error);
  EXPECT_EQ(rig.platform.boxes[0].title, "Quorvane");
  EXPECT_EQ(rig.platform.boxes[0].text.rfind("无法创建文件 ", 0), 0u) << rig.platform.boxes[0].text;
  // The status line no longer claims a conversion is going on; the bar keeps its last state.
  EXPECT_EQ(f.StatusText->text(), QString());
  EXPECT_EQ(f.ProgressBar1->maximum(), 2);
  EXPECT_TRUE(f.GroupBox1->isEnabled());
}

// With size index 4 and a height of 0, the run ends with one error box holding exactly that text,
// and no photo is written.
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
  ASSERT_TRUE(rig.WaitForRunEnd());
  ASSERT_EQ(rig.platform.boxes.size(), 1u);
  EXPECT_TRUE(rig.platform.boxes[0].error);
  EXPECT_EQ(rig.platform.boxes[0].title, "Quorvane");
  EXPECT_EQ(rig.platform.boxes[0].text, "浮点被零除.");
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "a.jpg"));
}

// A 10 ms timer on the window's thread records tick times. If the longest gap, counting from the
// clock start to the first tick, stays under 250 ms, the event loop kept running while three
// 3000x2000 photos converted.
TEST(Worker, TheWindowKeepsAnsweringWhileLargePhotosConvert) {
  TempDir dir;
  MakeLargePhotos(dir / "src", 3, 3000, 2000);
  TWindowRig rig;
  TForm1& f = *rig.form;
  f.ComboBox1->setEditText(Q(dir / "src"));
  f.ComboBox2->setEditText(Q(dir / "out"));
  f.ComboBox4->setCurrentIndex(0);  // 100 %: the whole photo is encoded again
  std::vector<qint64> ticks;
  QElapsedTimer clock;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });
  clock.start();
  timer.start();
  f.Button1Click();
  // The start text is there at once, before any photo has ended.
  QCoreApplication::processEvents();
  EXPECT_EQ(f.StatusText->text().toStdString(), kRunStarted);
  ASSERT_TRUE(rig.WaitForRunEnd(120000));
  timer.stop();
  ASSERT_GT(ticks.size(), 10u);
  qint64 longest = ticks.front();
  for (size_t i = 1; i < ticks.size(); ++i) longest = std::max(longest, ticks[i] - ticks[i - 1]);
  // A conversion on the window's thread would stall it for a whole photo (seconds here); a loaded
  // machine running other tests beside this one can delay a tick by a tenth of a second.
  EXPECT_LT(longest, 250) << ticks.size() << " ticks in " << ticks.back() << " ms";
  // At 100 % the size is kept, so the last photo is also 3000x2000.
  EXPECT_EQ(SizeOf(dir / "out" / "p2.jpg"), "3000 2000");
}

// Stop is clicked once the first photo is reported done. Expected afterwards: one or two full-size
// outputs, no ".qvsave-" leftovers, a status line with the real count, no end box, a reset bar,
// and the button showing its start text again.
TEST(Worker, StopEndsTheRunWithinOnePhotoAndLeavesOnlyWholeFiles) {
  TempDir dir;
  MakeLargePhotos(dir / "src", 6, 3000, 2000);
  TWindowRig rig;
  TForm1& f = *rig.form;
  f.ComboBox1->setEditText(Q(dir / "src"));
  f.ComboBox2->setEditText(Q(dir / "out"));
  f.ComboBox4->setCurrentIndex(0);
  // Stop as soon as the first photo has been shown as done.
  QObject::connect(&f, &TForm1::statusShown, &f, [&f](const QString& text) {
    // The handler clicks only while the button offers Stop, so a later progress text can never
    // trigger a click that starts a run.
    if (text.startsWith(QString::fromUtf8("转换:")) && f.Button1->text() == QString::fromUtf8("停止"))
      QTest::mouseClick(f.Button1, Qt::LeftButton);
  });
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  EXPECT_EQ(f.Button1->text(), QString::fromUtf8("停止"));
  ASSERT_TRUE(rig.WaitForRunEnd(120000));
  int written = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "out")) {
    EXPECT_EQ(SizeOf(e.path()), "3000 2000") << e.path();  // whole, readable photos only
    ++written;
  }
  EXPECT_GE(written, 1);
  EXPECT_LE(written, 2);  // the photo in hand when Stop came may have ended first, no more
  EXPECT_EQ(Temporaries(dir / "out"), 0);
  // The number in the stopped status must equal the count of files actually found in the target.
  EXPECT_EQ(f.StatusText->text().toStdString(), "已停止: 已转换 " + std::to_string(written) + " 张照片.");
  EXPECT_TRUE(rig.platform.boxes.empty());
  EXPECT_EQ(f.ProgressBar1->value(), 0);
  EXPECT_EQ(f.Button1->text(), QString::fromUtf8("开始"));
}

// The lambda reads nine widgets and three menu actions, twelve flags in a fixed order, so one
// vector can be compared with all-true or all-false.
TEST(Worker, ControlsThatWouldChangeTheRunAreDisabledUntilItEnds) {
  TempDir dir;
  MakeLargePhotos(dir / "src", 2, 1500, 1000);
  TWindowRig rig;
  TForm1& f = *rig.form;
  f.ComboBox1->setEditText(Q(dir / "src"));
  f.ComboBox2->setEditText(Q(dir / "out"));
  auto enabled = [&f] {
    std::vector<bool> e;
    for (QWidget* w : std::initializer_list<QWidget*>{f.ComboBox3, f.ComboBox4, f.Edit1, f.CheckBox8, f.ComboBox1,
                                                      f.ComboBox2, f.Button2, f.CheckBox1, f.CheckBox2})
      e.push_back(w->isEnabled());
    for (QAction* a : {f.Resizephotos1, f.Resizesinglephoto1, f.OptionsMenu->menuAction()}) e.push_back(a->isEnabled());
    return e;
  };
  const std::vector<bool> all(12, true), none(12, false);
  EXPECT_EQ(enabled(), all);
  f.Button1Click();
  EXPECT_EQ(enabled(), none);
  // Button1 stays enabled to offer Stop, and Exit1 stays enabled so the user can still ask to
  // close.
  EXPECT_TRUE(f.Button1->isEnabled());
  EXPECT_TRUE(f.Exit1->isEnabled());
  // The menu command cannot start a second run inside the first.
  f.Resizephotos1Click();
  ASSERT_TRUE(rig.WaitForRunEnd());
  EXPECT_EQ(enabled(), all);
  EXPECT_EQ(f.Button1->text(), QString::fromUtf8("开始"));
  ASSERT_EQ(rig.platform.boxes.size(), 1u);
  EXPECT_EQ(rig.platform.boxes[0].text.rfind(kRunFinished, 0), 0u);
}

// The loop answers no, then yes. Either way the window stays open until the run ends, and it
// closes only on yes. Yes also suppresses the end box and leaves no temporaries; no lets the run
// finish, p3.jpg included.
TEST(Worker, ClosingDuringARunAsksAndStopsOnlyOnYes) {
  TempDir dir;
  MakeLargePhotos(dir / "src", 4, 2000, 1500);
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    std::filesystem::remove_all(dir / "out");
    TWindowRig rig;
    TForm1& f = *rig.form;
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    rig.platform.answer = yes;
    f.ComboBox1->setEditText(Q(dir / "src"));
    f.ComboBox2->setEditText(Q(dir / "out"));
    f.Button1Click();
    f.Exit1->trigger();
    ASSERT_EQ(rig.platform.questions.size(), 1u);
    EXPECT_EQ(rig.platform.questions[0].text, "转换正在进行. 停止转换并退出吗?");
    EXPECT_TRUE(f.isVisible());  // nothing closes before the run has ended
    ASSERT_TRUE(rig.WaitForRunEnd());
    // The close that follows the run's end needs one more event-loop pass.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.isVisible(), !yes);
    if (yes) {
      EXPECT_TRUE(rig.platform.boxes.empty());  // stopped for closing: no end box
      EXPECT_EQ(Temporaries(dir / "out"), 0);
    } else {
      ASSERT_EQ(rig.platform.boxes.size(), 1u);
      EXPECT_EQ(rig.platform.boxes[0].text.rfind(kRunFinished, 0), 0u);
      EXPECT_TRUE(std::filesystem::exists(dir / "out" / "p3.jpg"));
    }
  }
}

// With CheckBox1 checked the target is the source folder, so the run first counts the photos it
// would replace and asks. Answering no writes nothing and adds no history entry.
TEST(InPlace, AsksFirstNamingTheFolderAndTheCountAndNoWritesNothing) {
  TempDir dir;
  MakePhoto(dir / "pics" / "a.jpg", 40, 40);
  MakePhoto(dir / "pics" / "b.JPG", 40, 40);  // b.jpg is written beside it: nothing replaced
  MakePhoto(dir / "pics" / "c.bmp", 40, 40);
  MakePhoto(dir / "pics" / "c.jpg", 40, 40);  // replaced by its own conversion; c.bmp is skipped
  const auto before = ReadFileBytes(dir / "pics" / "a.jpg");
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    TWindowRig rig;
    TForm1& f = *rig.form;
    rig.platform.answer = yes;
    f.ComboBox1->setEditText(Q(dir / "pics"));
    f.CheckBox1->setChecked(true);  // the target follows the source
    f.Button1Click();
    // The photos are counted on the worker: the question comes later, from the event loop.
    EXPECT_TRUE(rig.platform.questions.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.platform.questions.empty(); }, 10000));
    ASSERT_EQ(rig.platform.questions.size(), 1u);
    // The count of 2 covers a.jpg and c.jpg, the two photos whose output name is their own.
    EXPECT_EQ(rig.platform.questions[0].text, "目标文件夹就是源文件夹:\n" + (dir / "pics").string() +
                                                  "\n\n2 张照片将被转换后的版本替换, 原照片不再保留.\n继续吗?");
    ASSERT_TRUE(rig.WaitForRunEnd());
    if (!yes) {
      EXPECT_EQ(ReadFileBytes(dir / "pics" / "a.jpg"), before);
      EXPECT_FALSE(std::filesystem::exists(dir / "pics" / "b.jpg"));
      EXPECT_TRUE(rig.platform.boxes.empty());
      EXPECT_EQ(f.ComboBox1->count(), 0);  // no run: no history entry
    } else {
      // At the default 50 %, the 40x40 a.jpg is replaced by a 20x20 one.
      EXPECT_EQ(SizeOf(dir / "pics" / "a.jpg"), "20 20");
      ASSERT_EQ(rig.platform.boxes.size(), 1u);
    }
  }
  // Into another folder nothing is replaced and nothing is asked.
  TWindowRig rig;
  rig.form->ComboBox1->setEditText(Q(dir / "pics"));
  rig.form->ComboBox2->setEditText(Q(dir / "other"));
  rig.form->Button1Click();
  ASSERT_TRUE(rig.WaitForRunEnd());
  EXPECT_TRUE(rig.platform.questions.empty());
}

// Counting the photos a run in place would replace walks the whole tree; the window answers
// meanwhile, Stop is offered, and a Stop during the count asks nothing and writes nothing.
TEST(InPlace, TheCountRunsOffTheWindowThreadAndStopEndsIt) {
  TempDir dir;
  MakePhoto(dir / "pics" / "a.jpg", 40, 40);
  std::filesystem::create_directories(dir / "pics" / "sub");
  const std::vector<uint8_t> note{'x'};
  // Three hundred non-photo files in a subfolder lengthen the counting walk, so the Stop click
  // lands while the count is still running.
  for (int i = 0; i < 300; ++i) WriteFileBytes(dir / "pics" / "sub" / ("n" + std::to_string(i) + ".txt"), note);
  const auto before = ReadFileBytes(dir / "pics" / "a.jpg");
  TWindowRig rig;
  TForm1& f = *rig.form;
  rig.platform.answer = true;
  f.ComboBox1->setEditText(Q(dir / "pics"));
  f.CheckBox2->setChecked(true);
  f.CheckBox1->setChecked(true);  // the target follows the source
  f.Button1Click();
  // Right after the click no question has been asked yet, and the window already counts as
  // running, with Stop offered.
  EXPECT_TRUE(rig.platform.questions.empty());
  EXPECT_TRUE(f.Running());
  EXPECT_EQ(f.Button1->text(), QString::fromUtf8("停止"));
  EXPECT_TRUE(f.Button1->isEnabled());
  EXPECT_FALSE(f.GroupBox1->isEnabled());  // nothing that would change the run while it is counted
  f.Button1Click();  // Stop
  ASSERT_TRUE(rig.WaitForRunEnd());
  QCoreApplication::processEvents();
  EXPECT_TRUE(rig.platform.questions.empty());
  EXPECT_TRUE(rig.platform.boxes.empty());
  // a.jpg is byte for byte unchanged, so nothing was written.
  EXPECT_EQ(ReadFileBytes(dir / "pics" / "a.jpg"), before);
  EXPECT_EQ(f.Button1->text(), QString::fromUtf8("开始"));
  EXPECT_TRUE(f.GroupBox1->isEnabled());
}

// The same tree is converted by the window and by the quorvane-batch tool with matching flags, and
// the two sets of outputs must be byte-identical.
TEST(ByteIdentity, TheWindowWritesWhatTheBatchToolWrites) {
  TempDir dir;
  MakePhoto(dir / "src" / "a.jpg", 301, 203);
  MakePhoto(dir / "src" / "sub" / "b.bmp", 120, 90);
  ASSERT_EQ(RunCommand("convert -size 64x48 gradient:white-black -compress lzw '" + (dir / "src" / "c.tif").string() + "'"), 0);
  struct Case {
    const char* name;
    int quality;
    int size;
    // Member pointers let each case name the effect check boxes to tick on a fresh window.
    std::vector<QCheckBox* TForm1::*> effects;
    std::string flags;
  };
  // The index pairs match the tool flags: quality indexes 2, 0 and 4 give -q 75, 100 and 30; size
  // indexes 1, 2 and 8 give -s 50%, 25% and 800x600. -r matches CheckBox2, which is ticked in
  // every case.
  const Case cases[] = {
      {"defaults", 2, 1, {}, "-q 75 -s 50% -r"},
      {"best, 25 %, blur and negative", 0, 2, {&TForm1::CheckBox6, &TForm1::CheckBox8}, "-q 100 -s 25% -r -e blur,negative"},
      {"low, 800 x 600, gray", 4, 8, {&TForm1::CheckBox3}, "-q 30 -s 800x600 -r --gray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "window");
    std::filesystem::remove_all(dir / "tool");
    TWindowRig rig;
    TForm1& f = *rig.form;
    f.ComboBox1->setEditText(Q(dir / "src"));
    f.ComboBox2->setEditText(Q(dir / "window"));
    f.ComboBox3->setCurrentIndex(c.quality);
    f.ComboBox4->setCurrentIndex(c.size);
    f.CheckBox2->setChecked(true);
    for (auto box : c.effects) (f.*box)->setChecked(true);
    f.Button1Click();
    ASSERT_TRUE(rig.WaitForRunEnd());
    ASSERT_EQ(RunCommand(Quoted(BinDir() / "quorvane-batch") + " --quiet " + c.flags + " " + Quoted(dir / "src") + " " +
                         Quoted(dir / "tool")),
              0);
    // Every output is a .jpg whatever the input kind, including b.bmp and the LZW-compressed
    // c.tif.
    for (const char* name : {"a.jpg", "sub/b.jpg", "c.jpg"}) {
      ASSERT_TRUE(std::filesystem::exists(dir / "window" / name)) << name;
      EXPECT_EQ(ReadFileBytes(dir / "window" / name), ReadFileBytes(dir / "tool" / name)) << name;
    }
  }
}

// The single-photo command writes "Resized " plus the base name with a .jpg extension next to the
// chosen file. It halves 64x40 to 32x20 and opens the result.
TEST(SinglePhoto, WritesResizedBesideThePhotoAndOpensIt) {
  TempDir dir;
  MakePhoto(dir / "IMG_7.jpeg", 64, 40);
  TWindowRig rig;
  TForm1& f = *rig.form;
  std::vector<Snapshot> seen;
  rig.dialogs.photoAnswer = Q(dir / "IMG_7.jpeg");
  // This handler records every status text, so the two entries must be the start text followed by
  // the cleared line.
  QObject::connect(&f, &TForm1::statusShown, &f, [&](const QString& text) {
    seen.push_back({text.toStdString(), f.ProgressBar1->value(), f.ProgressBar1->maximum()});
  });
  f.Resizesinglephoto1->trigger();
  EXPECT_FALSE(f.GroupBox1->isEnabled());
  EXPECT_FALSE(f.Button1->isEnabled());  // a single photo cannot be stopped; nothing else starts meanwhile
  ASSERT_TRUE(rig.WaitForRunEnd());
  EXPECT_TRUE(f.Button1->isEnabled());
  const auto written = dir / "Resized IMG_7.jpg";
  EXPECT_EQ(SizeOf(written), "32 20");
  EXPECT_EQ(rig.platform.opened, std::vector<std::string>{written.string()});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].status, kRunStarted);
  EXPECT_EQ(seen[1].status, "");
  EXPECT_TRUE(rig.platform.boxes.empty());   // no completion message
  EXPECT_EQ(f.ProgressBar1->maximum(), 100);  // and no progress
  EXPECT_EQ(f.ComboBox1->count(), 0);         // nor a history entry
}

// A cancelled file dialog ends the command before any work: one dialog call, no pumping, nothing
// opened and no box shown.
TEST(SinglePhoto, CancellingDoesNothing) {
  TWindowRig rig;
  rig.dialogs.photoAnswer.reset();
  rig.form->Resizesinglephoto1Click();
  EXPECT_EQ(rig.dialogs.photoCalls, 1);
  EXPECT_TRUE(rig.platform.opened.empty());
  EXPECT_TRUE(rig.platform.boxes.empty());
  EXPECT_EQ(rig.platform.pumps, 0);
}

TEST(SinglePhoto, FailuresGetTheErrorIconAndClearTheStatusLine) {
  TempDir dir;
  WriteFileBytes(dir / "broken.bmp", std::vector<uint8_t>{'B', 'M', 1, 2, 3});
  struct Case {
    const char* name;
    std::filesystem::path photo;
    std::string start;
  };
  // A missing file fails when it is opened. A .bmp with a bad header fails when it is decoded, and
  // that message names its path.
  const Case cases[] = {{"missing", dir / "gone.jpg", "无法打开文件 "},
                        {"unreadable", dir / "broken.bmp", "无法转换此照片:\n" + (dir / "broken.bmp").string() + " ("}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWindowRig rig;
    rig.dialogs.photoAnswer = Q(c.photo);
    rig.form->Resizesinglephoto1Click();
    ASSERT_TRUE(rig.WaitForRunEnd());
    ASSERT_EQ(rig.platform.boxes.size(), 1u);
    EXPECT_TRUE(rig.platform.boxes[0].error);
    EXPECT_EQ(rig.platform.boxes[0].title, "Quorvane");
    EXPECT_EQ(rig.platform.boxes[0].text.rfind(c.start, 0), 0u) << rig.platform.boxes[0].text;
    EXPECT_TRUE(rig.platform.opened.empty());
    EXPECT_EQ(rig.form->StatusText->text(), QString());
  }
}

// When opening the saved photo fails, an information box, not an error box, gives its path
// instead.
TEST(SinglePhoto, SaysWhereThePhotoWentWhenNoViewerOpensIt) {
  TempDir dir;
  MakePhoto(dir / "a.bmp", 20, 20);
  TWindowRig rig;
  rig.platform.openSucceeds = false;
  rig.dialogs.photoAnswer = Q(dir / "a.bmp");
  rig.form->Resizesinglephoto1Click();
  ASSERT_TRUE(rig.WaitForRunEnd());
  ASSERT_EQ(rig.platform.boxes.size(), 1u);
  EXPECT_FALSE(rig.platform.boxes[0].error);
  EXPECT_EQ(rig.platform.boxes[0].text, "照片已保存到:\n" + (dir / "Resized a.jpg").string());
}

}  // namespace
}  // namespace qv::test
