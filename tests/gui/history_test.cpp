// The folder histories: the files read at start and written at exit, and the update a run makes.
#include <QComboBox>
#include <QTest>
#include <gtest/gtest.h>

#include "app/core/history.h"
#include "tests/gui/gui_test_support.h"

namespace qv::test {
namespace {

// Reads the whole file as raw bytes into a string with no decoding, so expected line ends such as
// CR LF can be compared byte for byte.
std::string ReadText(const std::filesystem::path& p) {
  const auto bytes = ReadFileBytes(p);
  return std::string(bytes.begin(), bytes.end());
}

// Writes the string's bytes unchanged, so a test input can carry CR, LF or UTF-8 exactly as it is
// written in the case.
void WriteText(const std::filesystem::path& p, const std::string& s) {
  WriteFileBytes(p, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// Collects the combo box's item texts in index order, index 0 first, so a whole list can be
// compared with one QStringList.
QStringList ItemsOf(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

// LoadHistoryFile must accept CR LF, LF alone and CR alone as line ends, keep empty lines and
// leading or trailing blanks, and keep a last line that has no line end.
TEST(HistoryFile, SplitsLinesAtEveryKindOfLineEnd) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Every case writes over the same file. "empty line kept" shows that two line ends in a row give
  // one empty entry, while "empty file" gives zero entries rather than one empty one.
  const Case cases[] = {
      {"CR LF", "/a\r\n/b\r\n", {"/a", "/b"}},
      {"no final line end", "/a\r\n/b", {"/a", "/b"}},
      {"LF only", "/a\n/b\n", {"/a", "/b"}},
      {"CR only", "/a\r/b\r", {"/a", "/b"}},
      {"empty line kept", "/a\r\n\r\n/b\r\n", {"/a", "", "/b"}},
      {"empty file", "", {}},
      {"UTF-8 and blanks kept", "/照片/ 2003 \r\n", {"/照片/ 2003 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(dir / "h.dat", c.bytes);
    const auto lines = LoadHistoryFile(dir / "h.dat");
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, c.lines);
  }
  // A file that does not exist gives an empty optional, which callers can tell apart from an
  // existing file that has no lines.
  EXPECT_FALSE(LoadHistoryFile(dir / "missing.dat").has_value());
}

// Every entry ends with CR LF, the last one included. An empty list still creates the file, zero
// bytes long, and a parent folder that does not exist makes the save throw std::runtime_error.
TEST(HistoryFile, SavesOneLinePerEntryWithCrLf) {
  TempDir dir;
  SaveHistoryFile(dir / "h.dat", {"/a", "/照片"});
  EXPECT_EQ(ReadText(dir / "h.dat"), "/a\r\n/照片\r\n");
  SaveHistoryFile(dir / "h.dat", {});
  EXPECT_TRUE(std::filesystem::exists(dir / "h.dat"));
  EXPECT_EQ(ReadText(dir / "h.dat"), "");
  EXPECT_THROW(SaveHistoryFile(dir / "no" / "such" / "h.dat", {"/a"}), std::runtime_error);
}

// UpdateHistory edits the vector in place. A non-empty text goes to index 0 and an earlier equal
// entry is removed, so the text is never listed twice. An empty text leaves the list untouched.
TEST(HistoryUpdate, MovesTheTextToTheTopWithoutDoubles) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::string text;
    std::vector<std::string> after;
  };
  // The first two cases depend on kFolderNamesIgnoreCase. When it is set, "c:/b" replaces "C:/B"
  // and the list keeps two entries. Otherwise both spellings stay and the list grows to three. The
  // last case keeps all eleven entries, so nothing trims the list.
  const Case cases[] = {
      // Where letter case tells folders apart (here), "data/Nest" must not remove "data/nest".
      {"an entry in another case", {"C:/A", "C:/B"}, "c:/b",
       kFolderNamesIgnoreCase ? std::vector<std::string>{"c:/b", "C:/A"} : std::vector<std::string>{"c:/b", "C:/A", "C:/B"}},
      {"another folder of the same letters", {"data/nest"}, "data/Nest",
       kFolderNamesIgnoreCase ? std::vector<std::string>{"data/Nest"} : std::vector<std::string>{"data/Nest", "data/nest"}},
      {"same text is not doubled", {"/x", "/y"}, "/y", {"/y", "/x"}},
      {"new text goes first", {"/x"}, "/z", {"/z", "/x"}},
      {"empty text changes nothing", {"/x"}, "", {"/x"}},
      {"no length limit", {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/10"}, "/11",
       {"/11", "/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8", "/9", "/10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto items = c.before;
    UpdateHistory(items, c.text);
    EXPECT_EQ(items, c.after);
  }
}

// A new window reads slist.dat into ComboBox1 and tlist.dat into ComboBox2 in file order, then
// selects the first entry of each box.
TEST(WindowHistory, LoadsBothFilesAtStartAndFillsTheBoxesWithTheNewestEntries) {
  // The rig's own window is never examined. The rig only supplies the history folder and the
  // recording platform and dialogs that the second window reuses.
  TWindowRig probe;  // a rig only for its history folder
  WriteText(probe.historyDir / "slist.dat", "/s1\r\n/s2\r\n");
  WriteText(probe.historyDir / "tlist.dat", "/t1\r\n");
  // A fresh window on that folder.
  TForm1Options options;
  options.historyFolder = Q(probe.historyDir.path());
  options.settingsFile = Q(probe.historyDir / "quorvane.ini");
  options.platform = &probe.platform;
  options.dialogs = &probe.dialogs;
  auto form = std::make_unique<TForm1>(options);
  EXPECT_EQ(ItemsOf(form->ComboBox1), (QStringList{QStringLiteral("/s1"), QStringLiteral("/s2")}));
  EXPECT_EQ(ItemsOf(form->ComboBox2), (QStringList{QStringLiteral("/t1")}));
  EXPECT_EQ(form->ComboBox1->currentText(), QStringLiteral("/s1"));
  EXPECT_EQ(form->ComboBox2->currentText(), QStringLiteral("/t1"));
  // No message box was recorded, so reading both files raised no error.
  EXPECT_TRUE(probe.platform.boxes.empty());
  // Folders on the command line come before the history; a missing target stays empty.
  form.reset();
  // With a folder passed as an argument, ComboBox1 shows that folder instead of the newest history
  // entry. ComboBox2 starts empty even though tlist.dat holds "/t1".
  options.arguments = {Q(probe.historyDir.path())};
  form = std::make_unique<TForm1>(options);
  EXPECT_EQ(form->ComboBox1->currentText(), Q(probe.historyDir.path()));
  EXPECT_EQ(form->ComboBox2->currentText(), QString());
}

// When neither file exists, both boxes start with zero items. Destroying the window still writes
// both files, each zero bytes long, and shows no box.
TEST(WindowHistory, MissingFilesGiveEmptyListsAndExitWritesEmptyFiles) {
  TWindowRig rig;
  EXPECT_EQ(rig.form->ComboBox1->count(), 0);
  EXPECT_EQ(rig.form->ComboBox2->count(), 0);
  const auto folder = rig.historyDir.path();
  rig.Destroy();
  ASSERT_TRUE(std::filesystem::exists(folder / "slist.dat"));
  ASSERT_TRUE(std::filesystem::exists(folder / "tlist.dat"));
  EXPECT_EQ(ReadText(folder / "slist.dat"), "");
  EXPECT_EQ(ReadText(folder / "tlist.dat"), "");
  EXPECT_TRUE(rig.platform.boxes.empty());
}

// A folder named slist.dat cannot be read as a file. Start-up shows one error box and carries on,
// and ComboBox3 at index 2 shows that the rest of the window's setup still ran.
TEST(WindowHistory, AnUnreadableFileIsReportedAndTheWindowStillStarts) {
  TempDir dir;
  TRecordingPlatform platform;
  TRecordingDialogs dialogs;
  std::filesystem::create_directory(dir / "slist.dat");  // a folder where the file should be
  TForm1Options options;
  options.historyFolder = Q(dir.path());
  options.settingsFile = Q(dir / "quorvane.ini");
  options.platform = &platform;
  options.dialogs = &dialogs;
  {
    TForm1 form(options);
    EXPECT_EQ(form.ComboBox3->currentIndex(), 2);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_TRUE(platform.boxes[0].error);
    EXPECT_EQ(platform.boxes[0].title, "Quorvane");
    EXPECT_NE(platform.boxes[0].text.find("无法打开文件"), std::string::npos) << platform.boxes[0].text;
  }
  // Writing over the folder fails too, and says so.
  ASSERT_EQ(platform.boxes.size(), 2u);
  // The second box comes from the destructor at the end of the inner scope, when the window tries
  // to save slist.dat over the folder.
  EXPECT_NE(platform.boxes[1].text.find("无法创建文件"), std::string::npos) << platform.boxes[1].text;
}

TEST(WindowHistory, ARunPutsBothFoldersFirstAndExitSavesThem) {
  TWindowRig rig;
  TempDir photos;
  std::filesystem::create_directory(photos / "b");
  // The source must be an existing folder, or validation refuses the run before the history
  // changes. The target folder need not exist.
  const QString source = Q(photos / "b");
  // The source is already the second item, so the run has to move it to the top rather than add it
  // again.
  rig.form->ComboBox1->addItems({QStringLiteral("/A"), source});
  rig.form->ComboBox2->addItems({QStringLiteral("/out")});
  rig.form->ComboBox1->setEditText(source);
  rig.form->ComboBox2->setEditText(QString::fromStdString((photos / "out").string()));

  rig.form->Button1Click();
  ASSERT_TRUE(rig.WaitForRunEnd());
  // After the run the source is first and "/A" second: two items, not three.
  EXPECT_EQ(ItemsOf(rig.form->ComboBox1), (QStringList{source, QStringLiteral("/A")}));
  EXPECT_EQ(ItemsOf(rig.form->ComboBox2), (QStringList{Q(photos / "out"), QStringLiteral("/out")}));
  EXPECT_EQ(rig.form->ComboBox1->currentText(), source);

  // A second run from the same folders adds nothing.
  rig.form->Button1Click();
  ASSERT_TRUE(rig.WaitForRunEnd());
  EXPECT_EQ(rig.form->ComboBox1->count(), 2);
  EXPECT_EQ(rig.form->ComboBox2->count(), 2);

  // A refused run (no target) leaves both lists alone.
  rig.form->ComboBox1->setEditText(Q(photos.path()));
  rig.form->ComboBox2->setEditText(QString());
  rig.form->Button1Click();
  // An empty target is refused at validation, so the new source text is not added to either list.
  EXPECT_EQ(rig.form->ComboBox1->count(), 2);
  EXPECT_EQ(rig.form->ComboBox2->count(), 2);

  const auto folder = rig.historyDir.path();
  rig.Destroy();
  // The saved files keep the list order, newest first, and each entry ends with CR LF.
  EXPECT_EQ(ReadText(folder / "slist.dat"), source.toStdString() + "\r\n/A\r\n");
  EXPECT_EQ(ReadText(folder / "tlist.dat"), (photos / "out").string() + "\r\n/out\r\n");
}

}  // namespace
}  // namespace qv::test
