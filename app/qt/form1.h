#pragma once
// TForm1: the program's one window. Every setting of a conversion is the state of its controls;
// the commands go through TMainController.
#include <QMainWindow>
#include <QStringList>
#include <memory>
#include <optional>

#include "app/core/platform.h"
#include "app/qt/browse_for_folder.h"
#include "app/qt/main_controller.h"
#include "app/qt/open_image_dialog.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QSettings;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace qv {

// How the window runs its two dialogs. The default runs them for real; tests substitute a
// recording version so that nothing waits on a modal dialog.
class TFormDialogs {
 public:
  virtual ~TFormDialogs() = default;
  virtual bool Execute(TBrowseForFolder& picker) { return picker.Execute(); }
  virtual bool Execute(TOpenImageDialog& dialog) { return dialog.Execute(); }
  // A line of text asked for in a small dialog; nothing when cancelled.
  virtual std::optional<QString> AskText(QWidget* owner, const QString& title, const QString& label,
                                         const QString& initial);
};

struct TForm1Options {
  QStringList arguments;  // the command line after the program name: source, then target
  QString historyFolder;  // where "slist.dat" and "tlist.dat" are kept
  QString programFolder;  // where the help page is looked for first
  TPlatform* platform = nullptr;    // null: message boxes and the desktop's "open" action of Qt
  TFormDialogs* dialogs = nullptr;  // null: the real dialogs
  // Where the settings are remembered between sessions: an INI file, or the user's settings of the
  // system when empty.
  QString settingsFile;
};

class TForm1 : public QMainWindow, public TBatchHost {
  Q_OBJECT

 public:
  explicit TForm1(TForm1Options options, QWidget* parent = nullptr);
  ~TForm1() override;

  // The controls, under the names the program has always used for them.
  QGroupBox* GroupBox1;
  QLabel* Label3;
  QComboBox* ComboBox3;
  QLabel* Label4;
  QComboBox* ComboBox4;
  QLabel* Label6;
  QLineEdit* Edit1;
  QLabel* Label5;
  QLineEdit* Edit2;
  QGroupBox* GroupBox3;
  QCheckBox* CheckBox3;
  QCheckBox* CheckBox4;
  QCheckBox* CheckBox5;
  QCheckBox* CheckBox6;
  QCheckBox* CheckBox7;
  QCheckBox* CheckBox8;
  QGroupBox* GroupBox2;
  QLabel* Label1;
  QComboBox* ComboBox1;
  QPushButton* Button2;
  QPushButton* Button3;
  QLabel* Label2;
  QComboBox* ComboBox2;
  QPushButton* Button4;
  QPushButton* Button5;
  QCheckBox* CheckBox1;
  QCheckBox* CheckBox2;
  QProgressBar* ProgressBar1;
  QPushButton* Button1;
  QStatusBar* StatusBar1;
  QLabel* StatusText;  // the status bar's one simple panel
  TBrowseForFolder* BrowseForFolder1;
  TOpenImageDialog* OpenImageDialog1;
  QAction* Resizesinglephoto1;
  QAction* Resizephotos1;
  QAction* Exit1;
  QAction* Howtoresizephotos1;
  QAction* ProductHomePage1;
  // The Options menu: the output choices beyond the settings.
  QMenu* OptionsMenu;
  QAction* FormatJpeg1;
  QAction* FormatWebP1;
  QAction* FormatPng1;
  QAction* NoEnlarge1;
  QAction* AutoOrient1;
  QAction* Ycbcr1;
  QAction* KeepDates1;
  QAction* MetadataRebuild1;
  QAction* MetadataKeep1;
  QAction* MetadataStrip1;
  QAction* TargetSize1;

  // Event handlers.
  void FormCreate();
  void FormDestroy();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void CheckBox1Click();
  void ComboBox1Change();
  void ComboBox2Change();
  // Keeps digits and backspace; any other typed character is discarded (set to 0).
  void Edit1KeyPress(QObject* sender, QChar& key);
  void Resizephotos1Click();
  void Resizesinglephoto1Click();
  void Howtoresizephotos1Click();
  void ProductHomePage1Click();
  void Exit1Click();
  // Options → 目标大小...: a size such as "300k"; empty turns it off.
  void TargetSize1Click();

  // The histories: the texts of the two boxes move to the top of their lists.
  void LoadHistory();
  void SaveHistory();
  void UpdateHistory();

  // The settings (quality, size, custom box, effects, check boxes, Options menu) between sessions.
  void SaveSettings();
  void RestoreSettings();
  void SetOutputOptions(const TOutputOptions& options);
  // Whether a command is running (Start then reads 停止).
  bool Running() const { return controller_->Running(); }

  QString SourceHistoryFile() const;
  QString TargetHistoryFile() const;
  TMainController& Controller() { return *controller_; }

  // TBatchHost
  TConversionSettings Settings() override;
  TOutputOptions OutputOptions() override;
  void SetStatus(const std::string& text) override;
  void SetProgress(int32_t position, int32_t maximum) override;
  void FocusSource() override;
  void FocusTarget() override;
  void UpdateHistories() override;
  std::optional<std::string> PickPhoto() override;

 signals:
  // Every change of the status line (the tests follow a run by it).
  void statusShown(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void CreateMenu();
  void ConnectHandlers();
  void CreateOptionsMenu(QMenuBar* bar);
  void RunStateChanged(bool running);
  bool DropFolder(QComboBox* box, QEvent* event);
  std::unique_ptr<QSettings> OpenSettings() const;

  TForm1Options options_;
  std::unique_ptr<TPlatform> own_platform_;
  TPlatform* platform_;
  TFormDialogs default_dialogs_;
  TFormDialogs* dialogs_;
  std::unique_ptr<TMainController> controller_;
  bool destroyed_ = false;      // histories written
  bool close_pending_ = false;  // the user chose to stop the run and close
  uint64_t target_size_ = 0;
};

// The window's font: "宋体" 12 px where it is installed, else a CJK font of the system.
QFont WindowFont();

}  // namespace qv
