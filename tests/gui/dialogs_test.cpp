// The folder picker, the photo dialog with its preview, and the message boxes, each driven
// without a modal loop.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <stdexcept>

#include "app/qt/browse_for_folder.h"
#include "app/qt/open_image_dialog.h"
#include "app/qt/photo_preview.h"
#include "app/qt/qt_platform.h"
#include "tests/gui/gui_test_support.h"

namespace qv::test {
namespace {

// Takes the first button box inside the dialog and its Open-role button, which these tests treat
// as OK; null if no box is found.
QPushButton* OkOf(QFileDialog& d) {
  auto* box = d.findChild<QDialogButtonBox*>();
  return box ? box->button(QDialogButtonBox::Open) : nullptr;
}

// A picker that records the order in which its own hooks run.
class TRecordingPicker : public TBrowseForFolder {
 public:
  // Appended by each overridden hook in the order they run; tests read the first or last entry.
  std::vector<std::string> calls;

 protected:
  // Records enableOk as it arrives, after the owner's OnSelChanged has already had its say.
  void SelChanged(const QString& path, bool& enableOk) override {
    calls.push_back("SelChanged " + path.toStdString() + (enableOk ? " ok" : " no"));
  }
  // Width and height are not recorded; only the possibly moved corner is.
  void SetPosition(int& left, int& top, int, int) override {
    calls.push_back("SetPosition " + std::to_string(left) + "," + std::to_string(top));
  }
};

// The Runner stands in for the modal loop. It shows the dialog, pumps events and reads the first
// selection and the OK state. It then announces a subfolder as the user's choice and accepts.
// Execute must answer true and put the subfolder into Path.
TEST(FolderPicker, OpensOnThePathAndReturnsTheChosenFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "pics" / "2003");
  TBrowseForFolder picker;
  picker.Path = Q(dir / "pics");
  bool okAtStart = false;
  QString selectedAtStart;
  picker.Runner = [&](QFileDialog& d) {
    d.show();
    QCoreApplication::processEvents();  // let the dialog settle on its folder
    selectedAtStart = d.selectedFiles().value(0);
    okAtStart = OkOf(d) && OkOf(d)->isEnabled();
    emit d.currentChanged(Q(dir / "pics" / "2003"));  // the user selects the subfolder
    // QFileDialog's accept is not public, so it is reached through QDialog; the call still
    // dispatches to the dialog's own override.
    static_cast<QDialog&>(d).accept();
    return d.result();
  };
  ASSERT_TRUE(picker.Execute());
  EXPECT_EQ(selectedAtStart, Q(dir / "pics"));
  EXPECT_TRUE(okAtStart);
  EXPECT_EQ(picker.Path, Q(dir / "pics" / "2003"));
}

// A rejected dialog makes Execute false and leaves Path exactly as given.
TEST(FolderPicker, CancellingKeepsThePath) {
  TBrowseForFolder picker;
  picker.Path = QStringLiteral("/given/before");
  picker.Runner = [](QFileDialog& d) {
    d.show();
    d.reject();
    return d.result();
  };
  EXPECT_FALSE(picker.Execute());
  EXPECT_EQ(picker.Path, QStringLiteral("/given/before"));
}

// Without a handler, OK is enabled only for a selection naming an existing folder. An empty path
// and a missing folder both disable it. With a handler, its answer wins in either direction.
TEST(FolderPicker, OkFollowsTheSelectionUnlessTheHandlerDecides) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  struct Case {
    const char* name;
    QString selection;
    std::optional<bool> handlerSays;  // nothing: no handler
    bool okEnabled;
  };
  const Case cases[] = {
      {"existing folder", Q(dir / "real"), std::nullopt, true},
      {"virtual item (no path)", QString(), std::nullopt, false},
      {"missing folder", Q(dir / "gone"), std::nullopt, false},
      {"virtual item, handler enables", QString(), true, true},
      {"existing folder, handler disables", Q(dir / "real"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRecordingPicker picker;
    QFileDialog* handleInHandler = nullptr;
    if (c.handlerSays) {
      picker.OnSelChanged = [&](TBrowseForFolder* sender, const QString&, bool& enableOk) {
        handleInHandler = sender->DialogHandle();
        enableOk = *c.handlerSays;
      };
    }
    // Starts at the opposite of the expected value, so a runner that never writes `ok` cannot
    // pass.
    bool ok = !c.okEnabled;
    QFileDialog* dialog = nullptr;
    picker.Runner = [&](QFileDialog& d) {
      dialog = &d;
      d.show();
      QCoreApplication::processEvents();
      emit d.currentChanged(c.selection);
      QCoreApplication::processEvents();  // the dialog's own updates must not override the decision
      ok = OkOf(d)->isEnabled();
      static_cast<QDialog&>(d).accept();  // refused while OK is disabled
      // A refused accept leaves no result, so the dialog is rejected to end with a definite one.
      if (d.result() != QDialog::Accepted) d.reject();
      return d.result();
    };
    const bool chosen = picker.Execute();
    EXPECT_EQ(ok, c.okEnabled);
    EXPECT_EQ(chosen, c.okEnabled);
    if (chosen) {
      EXPECT_EQ(picker.Path, c.selection);
    }
    // The handle is cleared once Execute returns, so a pointer taken inside a handler is valid
    // only during the run.
    EXPECT_EQ(picker.DialogHandle(), nullptr);
    if (c.handlerSays) {
      // The handler's sender exposes the very dialog the Runner was given.
      EXPECT_EQ(handleInHandler, dialog);
    }
    ASSERT_FALSE(picker.calls.empty());
    // The subclass hook runs after the owner's event and sees its decision.
    EXPECT_EQ(picker.calls.back(), "SelChanged " + c.selection.toStdString() + (c.okEnabled ? " ok" : " no"));
  }
}

// A throw from OnSelChanged, raised by the selection announced at show, leaves Execute as the same
// exception and still clears the handle.
TEST(FolderPicker, ARaisingHandlerEndsTheDialogAndReachesTheCaller) {
  TBrowseForFolder picker;
  picker.OnSelChanged = [](TBrowseForFolder*, const QString&, bool&) { throw std::runtime_error("handler"); };
  picker.Runner = [](QFileDialog& d) {
    d.show();  // the first selection is announced when the dialog shows
    return d.result();
  };
  EXPECT_THROW(picker.Execute(), std::runtime_error);
  EXPECT_EQ(picker.DialogHandle(), nullptr);
}

TEST(FolderPicker, SetPositionHooksMayMoveTheDialog) {
  // With shift 0 the handler leaves the proposed corner alone; with 37 it moves both coordinates,
  // and the shown dialog must sit at the proposal plus the shift.
  for (const int shift : {0, 37}) {
    SCOPED_TRACE(shift);
    TRecordingPicker picker;
    QRect given;
    picker.OnSetPosition = [&](TBrowseForFolder*, int& left, int& top, int width, int height) {
      given = QRect(left, top, width, height);
      left += shift;
      top += shift;
    };
    QPoint where;
    picker.Runner = [&](QFileDialog& d) {
      d.show();
      where = d.pos();
      d.reject();
      return d.result();
    };
    picker.Execute();
    // A positive width shows the hook is offered the dialog's real size, not an empty rectangle.
    EXPECT_GT(given.width(), 0);
    EXPECT_EQ(where, given.topLeft() + QPoint(shift, shift));
    ASSERT_GE(picker.calls.size(), 1u);
    // The subclass sees the position after the owner's handler changed it.
    EXPECT_EQ(picker.calls[0], "SetPosition " + std::to_string(given.left() + shift) + "," +
                                   std::to_string(given.top() + shift));
  }
}

// The classic style shows the status text and has a fixed size. The new style drops the status
// line and can be resized. EditBox alone decides whether the name edit is visible. In every case
// the title appears as the Look-in label.
TEST(FolderPicker, StyleOptionsShapeTheDialog) {
  struct Case {
    bool newStyle;
    bool editBox;
    QString status;
    bool statusShown;
  };
  const Case cases[] = {
      {false, false, QStringLiteral("请选择"), true},
      {true, false, QStringLiteral("请选择"), false},  // the status line belongs to the classic dialog
      {true, true, QString(), false},
  };
  for (const Case& c : cases) {
    TBrowseForFolder picker;
    picker.NewDialogStyle = c.newStyle;
    picker.EditBox = c.editBox;
    picker.StatusText = c.status;
    picker.Title = QStringLiteral("选择源文件夹");
    bool editVisible = false, statusShown = false, titleShown = false, resizable = false;
    picker.Runner = [&](QFileDialog& d) {
      d.show();
      auto* edit = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      editVisible = edit && edit->isVisible();
      auto* status = d.findChild<QLabel*>(QStringLiteral("statusText"));
      statusShown = status && status->isVisible() && status->text() == c.status;
      titleShown = d.labelText(QFileDialog::LookIn) == QStringLiteral("选择源文件夹");
      // A fixed-size dialog has equal minimum and maximum sizes; any difference counts as
      // resizable.
      resizable = d.minimumSize() != d.maximumSize();
      d.reject();
      return d.result();
    };
    picker.Execute();
    EXPECT_EQ(editVisible, c.editBox);
    EXPECT_EQ(statusShown, c.statusShown);
    EXPECT_TRUE(titleShown);
    EXPECT_EQ(resizable, c.newStyle);
  }
}

TEST(PhotoDialog, FilterMatchesPhotoExtensionsInAnyCase) {
  // The filter's "description|p1;p2" form becomes Qt's "description (p1 p2 …)", so the patterns
  // are read back from between the parentheses and split on spaces.
  const QString filter = QtNameFilter(QString::fromUtf8("数码相片|*.tif;*.tiff;*.jpg;*.jpeg;*.bmp"));
  EXPECT_TRUE(filter.startsWith(QString::fromUtf8("数码相片 (")));
  const QStringList patterns = filter.mid(filter.indexOf('(') + 1).chopped(1).split(' ');
  ASSERT_EQ(patterns.size(), 5);
  TempDir dir;
  for (const char* name : {"a.jpg", "B.JPG", "c.Tiff", "d.jpeg", "e.BMP", "f.tif", "g.png", "h.jpg.txt", "i.gif"})
    WriteFileBytes(dir / name, std::vector<uint8_t>{0});
  QDir d(Q(dir.path()));
  // CaseSensitive matching proves the patterns themselves take B.JPG, c.Tiff and e.BMP. png, gif
  // and a name that only contains ".jpg" stay out.
  QStringList shown = d.entryList(patterns, QDir::Files | QDir::CaseSensitive, QDir::Name);
  // B.JPG sorts before a.jpg because a name sort without IgnoreCase compares case-sensitively,
  // uppercase first.
  EXPECT_EQ(shown, (QStringList{"B.JPG", "a.jpg", "c.Tiff", "d.jpeg", "e.BMP", "f.tif"}));
}

// A 400×200 JPEG made with the convert command is selected, then a file that cannot be decoded.
// The preview must scale the first and clear its picture for the second. The info text must follow
// the window's language.
TEST(PhotoDialog, PreviewShowsThePhotoScaledWithItsSizeAndFormat) {
  TempDir dir;
  ASSERT_EQ(RunCommand("convert -size 400x200 gradient:white-black '" + (dir / "wide.jpg").string() + "'"), 0);
  TOpenImageDialog dialog;
  dialog.Filter = QString::fromUtf8("数码相片|*.tif;*.tiff;*.jpg;*.jpeg;*.bmp");
  QSize shown;
  QString info;
  QString unreadable;
  dialog.Runner = [&](QFileDialog& d) {
    d.show();
    emit d.currentChanged(Q(dir / "wide.jpg"));
    const auto* picture = d.findChild<QLabel*>(QStringLiteral("previewImage"));
    // Read at once, before the next selection replaces the pixmap.
    shown = picture->pixmap().size();
    info = d.findChild<QLabel*>(QStringLiteral("previewInfo"))->text();
    // A three-byte file under a .jpg name that ends before any image data.
    WriteFileBytes(dir / "broken.jpg", std::vector<uint8_t>{0xFF, 0xD8, 0xFF});
    emit d.currentChanged(Q(dir / "broken.jpg"));
    unreadable = d.findChild<QLabel*>(QStringLiteral("previewInfo"))->text();
    EXPECT_TRUE(picture->pixmap().isNull());
    // Selected again before accepting, so FileName is the readable photo rather than the broken
    // one.
    d.selectFile(Q(dir / "wide.jpg"));
    static_cast<QDialog&>(d).accept();
    return d.result();
  };
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName, Q(dir / "wide.jpg"));
  // Width 400 fitted to 180 gives a factor of 0.45, and 200 × 0.45 = 90.
  EXPECT_EQ(shown, QSize(180, 90));  // fitted into the pane, aspect kept
  // In the window's language: no English description of the reader's.
  EXPECT_TRUE(info.startsWith(QString::fromUtf8("400 × 200 像素\nJPG 图像, "))) << info.toStdString();
  EXPECT_FALSE(unreadable.isEmpty());
  // No "400" in the text shows the broken file's info replaced the previous photo's, not added to
  // it.
  EXPECT_FALSE(unreadable.contains(QStringLiteral("400")));
}

TEST(PhotoDialog, CancellingReturnsFalse) {
  TOpenImageDialog dialog;
  dialog.FileName = QStringLiteral("/before.jpg");
  dialog.Runner = [](QFileDialog& d) {
    // Rejected without being shown; FileName keeps its earlier value.
    d.reject();
    return d.result();
  };
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.FileName, QStringLiteral("/before.jpg"));
}

// A 30×20 photo in a 180×180 box stays 30×20. Its 50% grey pixel reads near 128 in red, with all
// three channels equal, so a grayscale file comes back untinted.
TEST(PhotoPreview, SmallPhotosAreNotEnlargedAndGreyStaysGrey) {
  TempDir dir;
  ASSERT_EQ(RunCommand("convert -size 30x20 xc:gray50 -type Grayscale '" + (dir / "g.bmp").string() + "'"), 0);
  const TPhotoPreview p = LoadPhotoPreview(Q(dir / "g.bmp"), QSize(180, 180));
  ASSERT_FALSE(p.image.isNull());
  EXPECT_EQ(p.image.size(), QSize(30, 20));
  const QRgb px = p.image.pixel(10, 10);
  EXPECT_NEAR(qRed(px), 128, 2);
  EXPECT_EQ(qRed(px), qGreen(px));
  EXPECT_EQ(qGreen(px), qBlue(px));
}

// The error and plain variants differ only in the icon; the text's trailing spaces are kept
// verbatim.
TEST(Boxes, CarryTitleIconTextAndTheOneChineseButton) {
  for (const bool error : {true, false}) {
    const auto box = MakeBox(nullptr, error, QStringLiteral("错误"), QString::fromUtf8("未找到源文件           "));
    EXPECT_EQ(box->icon(), error ? QMessageBox::Critical : QMessageBox::NoIcon);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("错误"));
    EXPECT_EQ(box->text(), QString::fromUtf8("未找到源文件           "));
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons()[0]->text(), QStringLiteral("确定"));
  }
}

// No is both the default and the escape button, so Enter and Esc both answer No.
TEST(Boxes, AQuestionDefaultsToNoSoThatEnterDoesNotConfirm) {
  const auto box = MakeQuestion(nullptr, QStringLiteral("确认"), QStringLiteral("继续吗?"), QStringLiteral("是"),
                                QStringLiteral("否"));
  EXPECT_EQ(box->icon(), QMessageBox::Question);
  ASSERT_EQ(box->buttons().size(), 2);
  EXPECT_EQ(box->button(QMessageBox::Yes)->text(), QStringLiteral("是"));
  EXPECT_EQ(box->button(QMessageBox::No)->text(), QStringLiteral("否"));
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
  EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::No));
}

// Text with a scheme stays a web address, a plain path becomes a file URL with its spaces kept,
// and an empty string gives an empty URL.
TEST(Boxes, ShellTargetsAreFilesOrWebAddresses) {
  EXPECT_EQ(ShellTarget(QStringLiteral("https://quorvane.example.org/")).scheme(), QStringLiteral("https"));
  const QUrl file = ShellTarget(QStringLiteral("/photos/Resized a b.jpg"));
  EXPECT_TRUE(file.isLocalFile());
  EXPECT_EQ(file.toLocalFile(), QStringLiteral("/photos/Resized a b.jpg"));
  EXPECT_TRUE(ShellTarget(QString()).isEmpty());
}

}  // namespace
}  // namespace qv::test
