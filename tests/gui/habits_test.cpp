// What the window keeps between sessions and how it takes the keyboard, dropped folders and the
// Options menu; and the two languages it speaks.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/core/texts.h"
#include "app/qt/main_controller.h"
#include "app/qt/translation.h"
#include "app/qt/window_texts.h"
#include "tests/gui/gui_test_support.h"

namespace qv::test {
namespace {

// Source literals here are UTF-8; this turns them into QStrings.
QString U(const char* text) { return QString::fromUtf8(text); }

// Every control is set and then restarted on the same folder; each choice must come back,
// including the output options built from the menu.
TEST(Settings, EveryChoiceIsRestoredInTheNextSession) {
  TWindowRig rig;
  {
    TForm1& f = *rig.form;
    f.ComboBox3->setCurrentIndex(0);
    f.ComboBox4->setCurrentIndex(4);
    f.Edit1->setText(QStringLiteral("123"));
    f.Edit2->setText(QStringLiteral("45"));
    for (QCheckBox* box : {f.CheckBox2, f.CheckBox4, f.CheckBox6, f.CheckBox8}) box->setChecked(true);
    f.FormatPng1->trigger();
    f.NoEnlarge1->trigger();
    f.KeepDates1->trigger();
    f.MetadataStrip1->trigger();
    // The answer is preset because triggering TargetSize1 asks for the size through AskText.
    rig.dialogs.textAnswer = QStringLiteral("300k");
    f.TargetSize1->trigger();
  }
  TOutputOptions expected;
  expected.format = TOutputFormat::Png;
  expected.noEnlarge = true;
  expected.keepDates = true;
  expected.metadata = TMetadataMode::Strip;
  // "300k" is read as 300 × 1000 bytes.
  expected.targetSize = 300000;
  EXPECT_EQ(rig.form->OutputOptions(), expected);

  rig.Restart();
  TForm1& f = *rig.form;
  EXPECT_EQ(f.ComboBox3->currentIndex(), 0);
  EXPECT_EQ(f.ComboBox4->currentIndex(), 4);
  EXPECT_EQ(f.Edit1->text(), QStringLiteral("123"));
  EXPECT_EQ(f.Edit2->text(), QStringLiteral("45"));
  std::vector<bool> ticked;
  for (QCheckBox* box : {f.CheckBox1, f.CheckBox2, f.CheckBox3, f.CheckBox4, f.CheckBox5, f.CheckBox6, f.CheckBox7,
                         f.CheckBox8})
    ticked.push_back(box->isChecked());
  // Only the even-numbered boxes were ticked, and only they come back ticked.
  EXPECT_EQ(ticked, (std::vector<bool>{false, true, false, true, false, true, false, true}));
  EXPECT_EQ(f.OutputOptions(), expected);
  EXPECT_TRUE(f.FormatPng1->isChecked());
  EXPECT_FALSE(f.FormatJpeg1->isChecked());
  EXPECT_TRUE(f.TargetSize1->isChecked());
  const TConversionSettings s = f.Settings();
  EXPECT_TRUE(s.Recursive && s.BlackWhite && s.Blur && s.Negative);
}

TEST(Settings, ValuesThatDoNotFitTheControlsAreIgnored) {
  TWindowRig rig;
  // Destroyed first: the window writes its settings on destruction, which would overwrite the
  // values planted below.
  rig.Destroy();
  {
    QSettings ini(Q(rig.historyDir / "quorvane.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("quality"), 9);
    ini.setValue(QStringLiteral("size"), -3);
    ini.setValue(QStringLiteral("customWidth"), QStringLiteral("12345"));
    ini.setValue(QStringLiteral("customHeight"), QStringLiteral("ab"));
    ini.setValue(QStringLiteral("output/format"), QStringLiteral("gif"));
    ini.setValue(QStringLiteral("output/metadata"), QStringLiteral("shred"));
  }
  rig.Restart();
  // Each stored value lies outside what its control accepts, so each control falls back: index 2,
  // index 1, 450, 370 and default output options.
  EXPECT_EQ(rig.form->ComboBox3->currentIndex(), 2);
  EXPECT_EQ(rig.form->ComboBox4->currentIndex(), 1);
  EXPECT_EQ(rig.form->Edit1->text(), QStringLiteral("450"));
  EXPECT_EQ(rig.form->Edit2->text(), QStringLiteral("370"));
  EXPECT_EQ(rig.form->OutputOptions(), TOutputOptions{});
}

TEST(Settings, TheTargetSizeDialogTakesSizesAndEmptyTurnsItOff) {
  TWindowRig rig;
  TForm1& f = *rig.form;
  struct Step {
    std::optional<QString> answer;  // nothing: cancelled
    uint64_t size;
    bool error;
  };
  // The steps share one window. " 1.5M " is trimmed to 1 500 000. A cancel keeps the size. "lots"
  // and "0" each raise one error box and keep it. An empty answer turns the size off and unticks
  // the menu item.
  const Step steps[] = {
      {QStringLiteral(" 1.5M "), 1500000, false}, {std::nullopt, 1500000, false}, {QStringLiteral("lots"), 1500000, true},
      {QStringLiteral("0"), 1500000, true},       {QString(), 0, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.answer ? step.answer->toStdString() : "cancelled");
    rig.platform.boxes.clear();
    rig.dialogs.textAnswer = step.answer;
    f.TargetSize1->trigger();
    EXPECT_EQ(f.OutputOptions().targetSize, step.size);
    EXPECT_EQ(f.TargetSize1->isChecked(), step.size > 0);
    EXPECT_EQ(rig.platform.boxes.size(), step.error ? 1u : 0u);
  }
  // The dialog starts on the size in force.
  EXPECT_EQ(rig.dialogs.textStarts[1], QStringLiteral("1.5 MB"));
}

// Return on Button3 opens the source folder through ShellOpen. Keypad Enter on Button1 starts a
// run, which is refused with one error box because no target folder is set.
TEST(Keyboard, EnterPressesTheFocusedButton) {
  TempDir dir;
  TWindowRig rig;
  TForm1& f = *rig.form;
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  f.ComboBox1->setEditText(Q(dir.path()));
  f.Button3->setFocus();
  QTest::keyClick(f.Button3, Qt::Key_Return);
  EXPECT_EQ(rig.platform.opened, std::vector<std::string>{dir.path().string()});
  // On Start, Enter starts the run (here refused: no target).
  f.Button1->setFocus();
  QTest::keyClick(f.Button1, Qt::Key_Enter);
  ASSERT_EQ(rig.platform.boxes.size(), 1u);
  EXPECT_EQ(rig.platform.boxes[0].text, "请指定目标文件夹            ");
}

// Drops `mime` onto `target`; whether the drop was taken.
bool Drop(QWidget* target, const QMimeData& mime) {
  // Qt delivers a drop only to a widget that accepted the drag entering, so a refused enter ends
  // here; otherwise the drop's own acceptance is the answer.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

// A dropped folder replaces only the box it lands on. A dropped file is refused, and the box keeps
// its text.
TEST(DragAndDrop, AFolderDroppedOnEitherBoxBecomesItsText) {
  TempDir dir;
  std::filesystem::create_directory(dir / "pics");
  WriteFileBytes(dir / "a.jpg", std::vector<uint8_t>{1});
  TWindowRig rig;
  TForm1& f = *rig.form;
  f.ComboBox2->setEditText(QStringLiteral("/out"));
  QMimeData folder;
  folder.setUrls({QUrl::fromLocalFile(Q(dir / "pics"))});
  EXPECT_TRUE(Drop(f.ComboBox1->lineEdit(), folder));
  EXPECT_EQ(f.ComboBox1->currentText(), Q(dir / "pics"));
  EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("/out"));
  EXPECT_TRUE(Drop(f.ComboBox2->lineEdit(), folder));
  EXPECT_EQ(f.ComboBox2->currentText(), Q(dir / "pics"));

  // A file is no folder.
  QMimeData file;
  file.setUrls({QUrl::fromLocalFile(Q(dir / "a.jpg"))});
  f.ComboBox1->setEditText(QStringLiteral("/kept"));
  EXPECT_FALSE(Drop(f.ComboBox1->lineEdit(), file));
  EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("/kept"));
}

// Every text a window shows: captions, items, hints, menus, the status line.
QStringList ShownTexts(TForm1& f) {
  QStringList texts{f.windowTitle(), f.StatusText->text()};
  for (QWidget* w : f.findChildren<QWidget*>()) {
    if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) texts << g->title();
    // Only non-editable combo boxes add their items; the editable ones hold paths, not window
    // texts.
    if (auto* c = qobject_cast<QComboBox*>(w); c && !c->isEditable())
      for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
    if (!w->toolTip().isEmpty()) texts << w->toolTip();
  }
  for (QAction* a : f.findChildren<QAction*>()) texts << a->text();
  for (QMenu* m : f.menuBar()->findChildren<QMenu*>()) texts << m->title();
  return texts;
}

bool HasChinese(const QString& text) {
  // U+3000 to U+9FFF spans CJK punctuation, kana and the unified ideographs.
  for (QChar c : text)
    if (c.unicode() >= 0x3000 && c.unicode() <= 0x9fff) return true;
  return false;
}

// InstallLanguage switches the whole process, so each window built after it speaks that language.
// In English, none of the collected texts holds CJK characters. In Chinese, the core texts come
// back unchanged, and the help page loses its "-en" suffix.
TEST(Language, EnglishWindowShowsNoChineseAndChineseIsByteForByteThePrograms) {
  ASSERT_TRUE(InstallLanguage(TWindowLanguage::English));
  {
    TWindowRig rig;
    const QStringList texts = ShownTexts(*rig.form);
    // More than 60 texts, so an empty or near-empty collection cannot pass the loop below
    // unchecked.
    ASSERT_GT(texts.size(), 60);
    for (const QString& t : texts) EXPECT_FALSE(HasChinese(t)) << t.toStdString();
    EXPECT_EQ(rig.form->Button1->text(), QStringLiteral("Start"));
    EXPECT_EQ(rig.form->windowTitle(), QStringLiteral("Quorvane 1.1"));
    EXPECT_EQ(CoreLanguage()(texts::kRunStarted), "Conversion started. Please wait...");
    // The end box's lines about photos written from damaged data.
    EXPECT_EQ(CoreLanguage()(texts::kDamagedCount), "%1 photos had damaged data.");
    EXPECT_FALSE(HasChinese(QString::fromStdString(CoreLanguage()(texts::kRunFinishedWithDamage))));
    EXPECT_EQ(HelpPagePath(Q(SourceDir() / "app" / "qt")), Q(SourceDir() / "app" / "qt" / "Dravelin-en.htm"));
  }
  ASSERT_TRUE(InstallLanguage(TWindowLanguage::Chinese));
  {
    TWindowRig rig;
    TForm1& f = *rig.form;
    EXPECT_EQ(f.windowTitle(), U(texts::kWindowTitle));
    EXPECT_EQ(f.StatusText->text(), U("欢迎使用 Quorvane! 按下 F1 为帮助.     "));
    EXPECT_EQ(f.Button1->text(), U("开始"));
    EXPECT_EQ(f.CheckBox1->text(), U("目标文件=源文件"));
    EXPECT_EQ(f.ComboBox3->itemText(4), U("低(小型文件)"));
    for (const char* text : {texts::kRunStarted, texts::kRunFinished, texts::kSourceNotFound, texts::kProgressPrefix})
      EXPECT_EQ(CoreLanguage()(text), text);
    EXPECT_EQ(HelpPagePath(Q(SourceDir() / "app" / "qt")), Q(SourceDir() / "app" / "qt" / "Dravelin.htm"));
    // Qt's own dialogs and context menus speak Chinese too.
    EXPECT_TRUE(HasChinese(QCoreApplication::translate("QFileDialog", "Look in:")));
    EXPECT_TRUE(HasChinese(QCoreApplication::translate("QLineEdit", "&Paste")));
  }
}

// The switch "zh" or "en" overrides the locale. Without it, any zh_ locale gives Chinese and
// others give English. An unknown switch such as "fr" falls back to the locale.
TEST(Language, ChosenByTheSwitchElseByTheLocale) {
  struct Case {
    const char* argument;
    const char* locale;
    TWindowLanguage language;
  };
  const Case cases[] = {
      {"", "zh_CN", TWindowLanguage::Chinese}, {"", "zh_TW", TWindowLanguage::Chinese},
      {"", "en_GB", TWindowLanguage::English}, {"", "de_DE", TWindowLanguage::English},
      {"zh", "de_DE", TWindowLanguage::Chinese}, {"en", "zh_CN", TWindowLanguage::English},
      {"fr", "zh_CN", TWindowLanguage::Chinese},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseLanguage(QLatin1String(c.argument), QLatin1String(c.locale)), c.language)
        << c.argument << " " << c.locale;
}

}  // namespace
}  // namespace qv::test
