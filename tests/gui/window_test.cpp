// The main window: its controls and defaults, the command line, the digit filter, the folder
// mirroring, the menu and the buttons that open things.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/gui/gui_test_support.h"

namespace qv::test {
namespace {

// Collects every item text in index order; an empty box gives an empty list, so the comparisons
// below check both the contents and the order.
QStringList ItemsOf(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

// Builds the QString from UTF-8 bytes, so the Chinese literals in this file compare as the same
// characters the form shows.
QString U(const char* s) { return QString::fromUtf8(s); }

TEST(Window, StartsWithTheDefaultChoices) {
  TWindowRig rig;
  TForm1& f = *rig.form;
  // Index 2 is the third entry of the quality list checked in ListsCarryTheirItemsInOrder.
  EXPECT_EQ(f.ComboBox3->currentIndex(), 2);
  EXPECT_EQ(f.ComboBox3->currentText(), U("好"));
  // Index 1 of the size list is the second entry, the half-size choice.
  EXPECT_EQ(f.ComboBox4->currentIndex(), 1);
  EXPECT_EQ(f.ComboBox4->currentText(), U("50%"));
  EXPECT_EQ(f.Edit1->text(), U("450"));
  EXPECT_EQ(f.Edit2->text(), U("370"));
  EXPECT_EQ(f.Edit1->maxLength(), 4);
  EXPECT_EQ(f.Edit2->maxLength(), 4);
  // The rig is built with no arguments, so neither folder box is filled from the command line.
  EXPECT_EQ(f.ComboBox1->currentText(), QString());
  EXPECT_EQ(f.ComboBox2->currentText(), QString());
  for (QCheckBox* box : {f.CheckBox1, f.CheckBox2, f.CheckBox3, f.CheckBox4, f.CheckBox5, f.CheckBox6,
                         f.CheckBox7, f.CheckBox8})
    EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
  EXPECT_EQ(f.ProgressBar1->minimum(), 0);
  EXPECT_EQ(f.ProgressBar1->maximum(), 100);
  EXPECT_EQ(f.ProgressBar1->value(), 0);
  EXPECT_EQ(f.StatusText->text(), U("欢迎使用 Quorvane! 按下 F1 为帮助.     "));
  EXPECT_TRUE(f.windowTitle().startsWith(U("Quorvane 1.1")));
  EXPECT_GT(f.windowTitle().size(), U("Quorvane 1.1").size());  // followed by the localisation credit
  // Start has the focus at startup, even though it comes last in the tab order.
  EXPECT_EQ(f.focusWidget(), f.Button1);
  EXPECT_FALSE(f.windowIcon().pixmap(32, 32).isNull());

  // The settings the conversion reads are the controls' state.
  const TConversionSettings s = f.Settings();
  // The settings carry list indexes rather than item texts, and the custom sizes as raw text.
  EXPECT_EQ(s.QualityIndex, 2);
  EXPECT_EQ(s.SizeIndex, 1);
  EXPECT_EQ(s.CustomWidthText, "450");
  EXPECT_EQ(s.CustomHeightText, "370");
  // Index 4 is the custom-size entry in the list order checked below.
  f.ComboBox4->setCurrentIndex(4);
  f.CheckBox2->setChecked(true);
  f.CheckBox7->setChecked(true);
  const TConversionSettings t = f.Settings();
  EXPECT_EQ(t.SizeIndex, 4);
  // CheckBox2 maps to Recursive and CheckBox7 to Wallis; Blur stays false because no other box was
  // ticked.
  EXPECT_TRUE(t.Recursive);
  EXPECT_TRUE(t.Wallis);
  EXPECT_FALSE(t.Blur);
}

TEST(Window, ListsCarryTheirItemsInOrder) {
  TWindowRig rig;
  EXPECT_EQ(ItemsOf(rig.form->ComboBox3),
            (QStringList{U("最佳(大型文件)"), U("较好"), U("好"), U("普通"), U("低(小型文件)")}));
  EXPECT_EQ(ItemsOf(rig.form->ComboBox4),
            (QStringList{U("100%"), U("50%"), U("25%"), U("10%"), U("自定义"), U("1600 X 1200"), U("1280 X 1024"),
                         U("1024 X 768"), U("800 X 600"), U("640*480")}));
  EXPECT_FALSE(rig.form->ComboBox3->isEditable());
  EXPECT_FALSE(rig.form->ComboBox4->isEditable());
  EXPECT_TRUE(rig.form->ComboBox1->isEditable());
  EXPECT_TRUE(rig.form->ComboBox2->isEditable());
}

TEST(Window, ControlsSitWhereTheyBelongWithTheirCaptions) {
  TWindowRig rig;
  TForm1& f = *rig.form;
  struct Case {
    QWidget* widget;
    QWidget* box;
    QRect place;
  };
  // Each rectangle is x, y, width, height relative to the parent; a null box means the window's
  // central widget.
  const Case cases[] = {
      {f.GroupBox1, nullptr, {8, 8, 225, 137}},     {f.ComboBox3, f.GroupBox1, {64, 32, 146, 21}},
      {f.ComboBox4, f.GroupBox1, {64, 64, 146, 21}}, {f.Edit1, f.GroupBox1, {108, 96, 41, 21}},
      {f.Edit2, f.GroupBox1, {168, 96, 41, 21}},     {f.GroupBox3, nullptr, {240, 8, 185, 137}},
      {f.GroupBox2, nullptr, {8, 152, 417, 137}},    {f.ComboBox1, f.GroupBox2, {96, 32, 233, 21}},
      {f.Button2, f.GroupBox2, {336, 32, 25, 21}},   {f.Button3, f.GroupBox2, {368, 32, 25, 21}},
      {f.ComboBox2, f.GroupBox2, {96, 72, 233, 21}}, {f.Button4, f.GroupBox2, {336, 72, 25, 21}},
      {f.Button5, f.GroupBox2, {368, 72, 25, 21}},   {f.ProgressBar1, nullptr, {16, 308, 305, 17}},
      {f.Button1, nullptr, {344, 304, 75, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.widget->objectName().toStdString());
    EXPECT_EQ(c.widget->geometry(), c.place);
    // The parent check catches a control that is placed right but hangs from the wrong group box,
    // which would shift it by the box's own offset.
    EXPECT_EQ(c.widget->parentWidget(), c.box ? c.box : f.centralWidget());
  }
  struct Caption {
    QWidget* widget;
    QWidget* box;
    QPoint at;
    const char* text;
  };
  const Caption captions[] = {
      {f.Label3, f.GroupBox1, {16, 36}, "品质"},        {f.Label4, f.GroupBox1, {16, 68}, "大小"},
      {f.Label6, f.GroupBox1, {64, 100}, "自定义:"},     {f.Label5, f.GroupBox1, {155, 100}, "X"},
      {f.CheckBox3, f.GroupBox3, {16, 32}, "亮度色标"}, {f.CheckBox4, f.GroupBox3, {96, 32}, "黑白"},
      {f.CheckBox5, f.GroupBox3, {16, 64}, "补光"},     {f.CheckBox6, f.GroupBox3, {96, 64}, "朦胧"},
      {f.CheckBox7, f.GroupBox3, {16, 96}, "Wallis滤镜"}, {f.CheckBox8, f.GroupBox3, {96, 96}, "负冲"},
      {f.Label1, f.GroupBox2, {16, 36}, "源文件夹"},    {f.Label2, f.GroupBox2, {16, 76}, "目标文件夹"},
      {f.CheckBox1, f.GroupBox2, {96, 104}, "目标文件=源文件"},
      {f.CheckBox2, f.GroupBox2, {216, 104}, "包含子文件夹"},
  };
  for (const Caption& c : captions) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.widget->pos(), c.at);
    EXPECT_EQ(c.widget->parentWidget(), c.box);
    const QString text = c.widget->property("text").toString();
    EXPECT_EQ(text, U(c.text));
    // The whole caption fits in the control (no clipped Chinese text).
    EXPECT_GE(c.widget->width(), QFontMetrics(c.widget->font()).horizontalAdvance(text));
  }
  EXPECT_EQ(f.GroupBox1->title(), U("设置"));
  EXPECT_EQ(f.GroupBox3->title(), U("作用"));
  EXPECT_EQ(f.GroupBox2->title(), U("图片"));
  EXPECT_EQ(f.Button1->text(), U("开始"));
  for (QPushButton* b : {f.Button2, f.Button4}) {
    EXPECT_EQ(b->text(), U("..."));
    EXPECT_EQ(b->toolTip(), U("浏览文件夹"));
  }
  for (QPushButton* b : {f.Button3, f.Button5}) {
    EXPECT_EQ(b->text(), U("->"));
    EXPECT_EQ(b->toolTip(), U("打开文件夹"));
  }
  EXPECT_TRUE(f.BrowseForFolder1->NewDialogStyle);
  EXPECT_FALSE(f.BrowseForFolder1->EditBox);
  // The traditional patterns first, then the other kinds the folder walk converts.
  EXPECT_EQ(f.OpenImageDialog1->Filter,
            U("数码相片|*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.jpe;*.jfif;*.png;*.webp;*.heic;*.heif;*.hif;*.avif"));
}

TEST(Window, IsFixedSizeWithA434By360ClientArea) {
  TWindowRig rig;
  TForm1& f = *rig.form;
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  EXPECT_EQ(f.centralWidget()->width(), 434);
  // The central widget and the status bar together make up the 360-pixel client height, with the
  // status bar taking 19 of it.
  EXPECT_EQ(f.centralWidget()->height() + f.StatusBar1->height(), 360);
  EXPECT_EQ(f.StatusBar1->height(), 19);
  // Equal minimum and maximum sizes are what make the window fixed-size.
  EXPECT_EQ(f.minimumSize(), f.maximumSize());
  // The menu bar sits above the 360-pixel client area, so the window height is their sum.
  EXPECT_EQ(f.height(), f.menuBar()->height() + 360);
  EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
  // A fixed-size window must not offer a maximise button, while minimising stays possible.
  EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST(Window, FontIs12PixelsAndHoldsEveryChineseCharacter) {
  TWindowRig rig;
  TForm1& f = *rig.form;
  EXPECT_EQ(f.font().pixelSize(), 12);
  QString all;
  // Widgets without a text, title or currentText property give an empty string, so all widgets can
  // be scanned alike.
  for (QWidget* w : f.findChildren<QWidget*>()) {
    all += w->property("text").toString();
    all += w->property("title").toString();
    all += w->property("currentText").toString();
  }
  for (QComboBox* box : {f.ComboBox3, f.ComboBox4}) all += ItemsOf(box).join(QString());
  for (QAction* a : f.menuBar()->actions()) {
    all += a->text();
    if (a->menu())
      for (QAction* item : a->menu()->actions()) all += item->text();
  }
  all += f.windowTitle();
  // Ensures the gathering really reached the group box captions and the menu items; otherwise the
  // glyph check could pass on an almost empty string.
  ASSERT_TRUE(all.contains(U("源文件夹")) && all.contains(U("重新调整单个照片大小")));
  const QFontMetrics metrics(f.font());
  for (const uint c : all.toUcs4()) {
    // Only code points above U+2E80, where the CJK blocks begin, are checked, so Latin letters,
    // digits and punctuation are skipped.
    if (c > 0x2e80) {
      EXPECT_TRUE(metrics.inFontUcs4(c)) << "U+" << std::hex << c << " has no glyph";
    }
  }
}

TEST(Window, TabOrderRunsThroughTheBoxesThenStart) {
  TWindowRig rig;
  TForm1& f = *rig.form;
  const QWidget* expected[] = {f.ComboBox3, f.ComboBox4, f.Edit1,     f.Edit2,     f.CheckBox3, f.CheckBox4, f.CheckBox5,
                               f.CheckBox6, f.CheckBox7, f.CheckBox8, f.ComboBox1, f.Button2,   f.Button3,   f.ComboBox2,
                               f.Button4,   f.Button5,   f.CheckBox1, f.CheckBox2, f.Button1};
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  f.ComboBox3->setFocus();
  // The loop starts at 1 because ComboBox3 receives the focus directly; each Tab must then land on
  // expected[i].
  for (size_t i = 1; i < std::size(expected); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    // An editable box gives the focus to its edit line.
    if (now && now->parentWidget() && qobject_cast<QComboBox*>(now->parentWidget())) now = now->parentWidget();
    EXPECT_EQ(now, expected[i]) << "after " << expected[i - 1]->objectName().toStdString() << " came "
                                << (now ? now->objectName().toStdString() : "nothing");
  }
}

TEST(Window, MenuHasItsCommandsAndF1OpensTheHelpPage) {
  TWindowRig rig;
  TForm1& f = *rig.form;
  const QList<QAction*> menus = f.menuBar()->actions();
  // The counts are asserted, not just expected, so the indexing below never runs past the lists.
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->text(), U("文件"));
  EXPECT_EQ(menus[1]->text(), U("选项"));
  EXPECT_EQ(menus[2]->text(), U("帮助"));
  const QList<QAction*> file = menus[0]->menu()->actions();
  ASSERT_EQ(file.size(), 4);
  EXPECT_EQ(file[0], f.Resizesinglephoto1);
  EXPECT_EQ(file[0]->text(), U("重新调整单个照片大小"));
  EXPECT_EQ(file[1]->text(), U("调整图片大小..."));
  EXPECT_TRUE(file[2]->isSeparator());
  EXPECT_EQ(file[3]->text(), U("退出"));
  const QList<QAction*> help = menus[2]->menu()->actions();
  ASSERT_EQ(help.size(), 2);
  EXPECT_EQ(help[0]->text(), U("如何调整图片大小"));
  EXPECT_EQ(help[0]->shortcut(), QKeySequence(Qt::Key_F1));
  EXPECT_EQ(help[1]->text(), U("主页"));

  // The help page is the one beside the program.
  const auto page = rig.historyDir / "Dravelin.htm";
  WriteFileBytes(page, std::vector<uint8_t>{'<', 'p', '>'});
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  QTest::keyClick(&f, Qt::Key_F1);
  // platform.opened records each path or link the form asks to open, in order, instead of
  // launching anything.
  ASSERT_EQ(rig.platform.opened.size(), 1u);
  EXPECT_EQ(rig.platform.opened[0], page.string());

  f.ProductHomePage1->trigger();
  ASSERT_EQ(rig.platform.opened.size(), 2u);
  // rfind with position 0 succeeds only when the string starts with the prefix, so this is a
  // prefix test on the home-page link.
  EXPECT_TRUE(rig.platform.opened[1].rfind("https://", 0) == 0) << rig.platform.opened[1];
  // No message box is shown, since both the page and the link were opened.
  EXPECT_TRUE(rig.platform.boxes.empty());
}

TEST(Window, ArrowButtonsOpenTheFolderTexts) {
  TWindowRig rig;
  TForm1& f = *rig.form;
  f.ComboBox1->setEditText(QStringLiteral("/photos/in"));
  f.ComboBox2->setEditText(QStringLiteral("/photos/out"));
  QTest::mouseClick(f.Button3, Qt::LeftButton);
  QTest::mouseClick(f.Button5, Qt::LeftButton);
  // The arrow buttons pass the box texts as they stand, in click order, and the folders are not
  // checked for existence first.
  EXPECT_EQ(rig.platform.opened, (std::vector<std::string>{"/photos/in", "/photos/out"}));
}

// ---- command line ----

TEST(CommandLine, FillsTheBoxesOnlyWhenTheFirstArgumentIsAFolder) {
  TempDir dir;
  const QString folder = Q(dir.path());
  const QString file = Q(dir / "a.txt");
  WriteFileBytes(dir / "a.txt", std::vector<uint8_t>{'x'});
  struct Case {
    const char* name;
    QStringList args;
    QString source;
    QString target;
  };
  // The source box is filled only when the first argument is an existing folder, and the second
  // argument then goes into the target box unchanged, spaces included; a missing folder, a plain
  // file or no arguments leave both boxes empty.
  const Case cases[] = {
      {"folder and target", {folder, QStringLiteral("/out/x")}, folder, QStringLiteral("/out/x")},
      {"target kept unchanged", {folder, QStringLiteral("rel/ Out ")}, folder, QStringLiteral("rel/ Out ")},
      {"folder only", {folder}, folder, QString()},
      {"missing folder", {folder + QStringLiteral("/nope"), QStringLiteral("/out/x")}, QString(), QString()},
      {"a file, not a folder", {file, QStringLiteral("/out/x")}, QString(), QString()},
      {"nothing", {}, QString(), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig, and so a fresh form, is built for each case, so one case's texts cannot leak
    // into the next.
    TWindowRig rig(c.args);
    EXPECT_EQ(rig.form->ComboBox1->currentText(), c.source);
    EXPECT_EQ(rig.form->ComboBox2->currentText(), c.target);
    // Texts placed by the program are not edits: the mirroring box stays as it was.
    EXPECT_FALSE(rig.form->CheckBox1->isChecked());
  }
}

// ---- the digit filter of the custom size ----

TEST(CustomSize, OnlyDigitsAndBackspaceAreTyped) {
  TWindowRig rig;
  TForm1& f = *rig.form;
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  for (QLineEdit* edit : {f.Edit1, f.Edit2}) {
    SCOPED_TRACE(edit->objectName().toStdString());
    edit->setFocus();
    edit->clear();
    // The letter a is rejected by the filter, so "12a4" leaves "124".
    QTest::keyClicks(edit, QStringLiteral("12a4"));
    EXPECT_EQ(edit->text(), QStringLiteral("124"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), QStringLiteral("12"));
    QTest::keyClicks(edit, QStringLiteral(" -+.x9"));
    // A space, minus, plus, dot and the letter x are all dropped; only the 9 gets through, giving
    // "129".
    EXPECT_EQ(edit->text(), QStringLiteral("129"));
    // Return types no character and leaves the text alone.
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClicks(edit, QStringLiteral("99"));
    // "129" plus "99" would be five characters; the 4-character limit keeps "1299" and drops the
    // second 9.
    EXPECT_EQ(edit->text(), QStringLiteral("1299"));  // at most 4 characters
    // Editing keys that type no character still work.
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Delete);
    // Home puts the cursor before the 1, and Delete removes it, so "1299" becomes "299".
    EXPECT_EQ(edit->text(), QStringLiteral("299"));
  }
  // Text put in without typing is not filtered; the conversion falls back on its own.
  f.Edit1->setText(QStringLiteral("ab"));
  EXPECT_EQ(f.Settings().CustomWidthText, "ab");
}

// ---- folder mirroring ----

TEST(Mirroring, FollowsOnlyTheUsersEdits) {
  TWindowRig rig;
  TForm1& f = *rig.form;
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  f.ComboBox1->setEditText(QStringLiteral("/pics"));
  f.ComboBox2->setEditText(QStringLiteral("/out"));

  // Ticking copies the source.
  QTest::mouseClick(f.CheckBox1, Qt::LeftButton, {}, QPoint(5, f.CheckBox1->height() / 2));
  ASSERT_TRUE(f.CheckBox1->isChecked());
  EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("/pics"));

  // Typing in the source box updates the target box.
  f.ComboBox1->lineEdit()->setFocus();
  // Moves the cursor to the end without selecting, so the typed text is appended rather than
  // replacing "/pics".
  f.ComboBox1->lineEdit()->end(false);
  QTest::keyClicks(f.ComboBox1->lineEdit(), QStringLiteral("/2003"));
  // Each keystroke in the source is copied, so the target follows "/pics" plus "/2003".
  EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("/pics/2003"));

  // A different target unticks it; on this system a target that differs only in letter case is
  // another folder, so it does too.
  f.ComboBox2->lineEdit()->setFocus();
  // Selects the single character at index 1, the p, so typing P replaces it and gives
  // "/Pics/2003".
  f.ComboBox2->lineEdit()->setSelection(1, 1);
  QTest::keyClicks(f.ComboBox2->lineEdit(), QStringLiteral("P"));
  ASSERT_EQ(f.ComboBox2->currentText(), QStringLiteral("/Pics/2003"));
  // The comparison with the source is case-sensitive: "/Pics/2003" differs from "/pics/2003", so
  // the tick is removed.
  EXPECT_FALSE(f.CheckBox1->isChecked());

  // Unticked, the source types alone.
  QTest::keyClicks(f.ComboBox1->lineEdit(), QStringLiteral("y"));
  // The keys go straight to the source line edit, yet the target keeps its text once mirroring is
  // off.
  EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("/Pics/2003"));
}

TEST(Mirroring, BrowsingTheSourceDoesNotMoveTheTarget) {
  TWindowRig rig;
  TForm1& f = *rig.form;
  f.ComboBox1->setEditText(QStringLiteral("/pics"));
  // Ticking from code also copies the source, as the next assertion shows.
  f.CheckBox1->setChecked(true);
  ASSERT_EQ(f.ComboBox2->currentText(), QStringLiteral("/pics"));
  // folderAnswer is what the fake folder dialog returns; folderStarts records the folder each
  // dialog opened on.
  rig.dialogs.folderAnswer = QStringLiteral("/elsewhere");
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  EXPECT_EQ(rig.dialogs.folderStarts, QStringList{QStringLiteral("/pics")});
  EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("/elsewhere"));
  EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("/pics"));
  // Mirroring follows only typing and list picks, so a browsed source leaves the target and the
  // tick unchanged.
  EXPECT_TRUE(f.CheckBox1->isChecked());
}

TEST(Mirroring, PickingASourceFromTheHistoryUpdatesTheTarget) {
  TWindowRig rig;
  TForm1& f = *rig.form;
  f.ComboBox1->addItems({QStringLiteral("/a"), QStringLiteral("/b")});
  f.CheckBox1->setChecked(true);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  f.ComboBox1->setFocus();
  // Selects the first item from code before the user's key press, so only the Down key counts as a
  // user choice.
  f.ComboBox1->setCurrentIndex(0);
  QTest::keyClick(f.ComboBox1, Qt::Key_Down);  // the user moves to the next item of the list
  EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("/b"));
  // A history item picked with the keyboard counts as a user edit, so the ticked box mirrors it
  // into the target.
  EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("/b"));
}

// ---- browse buttons ----

TEST(Browse, ButtonsStartOnTheirBoxAndFillItOnlyWhenAFolderIsChosen) {
  TWindowRig rig;
  TForm1& f = *rig.form;
  f.ComboBox1->setEditText(QStringLiteral("/in"));
  f.ComboBox2->setEditText(QStringLiteral("/out"));
  // An empty answer stands for a cancelled dialog, which must leave both boxes as they were.
  rig.dialogs.folderAnswer.reset();  // cancelled
  QTest::mouseClick(f.Button2, Qt::LeftButton);
  QTest::mouseClick(f.Button4, Qt::LeftButton);
  // Each browse button opens its dialog on its own box's current text.
  EXPECT_EQ(rig.dialogs.folderStarts, (QStringList{QStringLiteral("/in"), QStringLiteral("/out")}));
  EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("/in"));
  EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("/out"));

  rig.dialogs.folderAnswer = QStringLiteral("/chosen");
  QTest::mouseClick(f.Button4, Qt::LeftButton);
  // Button4 fills only the target box; the source keeps "/in".
  EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("/in"));
  EXPECT_EQ(f.ComboBox2->currentText(), QStringLiteral("/chosen"));
}

}  // namespace
}  // namespace qv::test
