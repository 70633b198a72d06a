#include "app/qt/form1.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <algorithm>

#include "app/core/history.h"
#include "app/qt/qt_platform.h"
#include "app/qt/window_texts.h"
#include "sys/folders.h"

// The icon is compiled into this library; a static library has to register its resources itself.
static void InitWindowResources() { Q_INIT_RESOURCE(quorvane); }

namespace qv {

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

constexpr int kClientWidth = 434;
constexpr int kClientHeight = 360;
constexpr int kStatusHeight = 19;

template <typename W>
W* Place(W* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
  return widget;
}

// Labels and check boxes take the size of their caption, as they always have.
template <typename W>
W* PlaceAuto(W* widget, int left, int top, int height = 0) {
  widget->adjustSize();
  widget->move(left, top);
  if (height > 0) widget->resize(widget->width(), height);
  return widget;
}

QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

// Replaces the list of a box without touching its text (the text is the folder, the list only a
// choice of earlier ones).
void SetItems(QComboBox* box, const QStringList& items) {
  const QString text = box->currentText();
  const QSignalBlocker block(box);
  box->clear();
  box->addItems(items);
  box->setCurrentIndex(-1);
  box->setEditText(text);
}

}  // namespace

QFont WindowFont() {
  QStringList families;
  const QStringList installed = QFontDatabase::families();
  for (const char* name : {"宋体", "SimSun", "NSimSun"})
    if (installed.contains(U(name))) families << U(name);
  for (const char* name : {"Noto Sans CJK SC", "Noto Serif CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei",
                           "WenQuanYi Zen Hei", "AR PL UMing CN", "Droid Sans Fallback"})
    if (installed.contains(U(name))) families << U(name);
  QFont font;
  if (!families.isEmpty()) font.setFamilies(families);
  font.setPixelSize(12);
  return font;
}

TForm1::TForm1(TForm1Options options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)) {
  if (options_.platform) {
    platform_ = options_.platform;
  } else {
    own_platform_ = std::make_unique<TQtPlatform>(this);
    platform_ = own_platform_.get();
  }
  dialogs_ = options_.dialogs ? options_.dialogs : &default_dialogs_;
  controller_ = std::make_unique<TMainController>(*this, *platform_);

  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(U(texts::kWindowTitle));
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(WindowFont());
  InitWindowResources();
  setWindowIcon(QIcon(QStringLiteral(":/quorvane.png")));

  CreateControls();
  CreateMenu();
  ConnectHandlers();

  // Fixed single border: the client area (controls and status bar, below the menu) is 434 × 360.
  setFixedSize(kClientWidth, menuBar()->sizeHint().height() + kClientHeight);
  move(192, 114);

  FormCreate();
}

TForm1::~TForm1() {
  if (!destroyed_) FormDestroy();
}

void TForm1::CreateControls() {
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  client->setFixedSize(kClientWidth, kClientHeight - kStatusHeight);
  setCentralWidget(client);

  auto named = [](auto* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
  };

  // Settings.
  GroupBox1 = named(Place(new QGroupBox(U(texts::kSettingsGroup), client), 8, 8, 225, 137), "GroupBox1");
  Label3 = named(PlaceAuto(new QLabel(U(texts::kQualityLabel), GroupBox1), 16, 36), "Label3");
  ComboBox3 = named(Place(new QComboBox(GroupBox1), 64, 32, 146, 21), "ComboBox3");
  for (const char* item : texts::kQualityItems) ComboBox3->addItem(U(item));
  Label4 = named(PlaceAuto(new QLabel(U(texts::kSizeLabel), GroupBox1), 16, 68), "Label4");
  ComboBox4 = named(Place(new QComboBox(GroupBox1), 64, 64, 146, 21), "ComboBox4");
  for (const char* item : texts::kSizeItems) ComboBox4->addItem(U(item));
  ComboBox4->setMaxVisibleItems(static_cast<int>(std::size(texts::kSizeItems)));
  Label6 = named(PlaceAuto(new QLabel(U(texts::kCustomLabel), GroupBox1), 64, 100), "Label6");
  Edit1 = named(Place(new QLineEdit(U(texts::kCustomWidth), GroupBox1), 108, 96, 41, 21), "Edit1");
  Label5 = named(PlaceAuto(new QLabel(U(texts::kTimesLabel), GroupBox1), 155, 100), "Label5");
  Edit2 = named(Place(new QLineEdit(U(texts::kCustomHeight), GroupBox1), 168, 96, 41, 21), "Edit2");
  for (QLineEdit* edit : {Edit1, Edit2}) {
    edit->setMaxLength(4);
    // Characters reach the box only as key presses, where the digit filter sees them.
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    edit->installEventFilter(this);
  }

  // Effects.
  GroupBox3 = named(Place(new QGroupBox(U(texts::kEffectsGroup), client), 240, 8, 185, 137), "GroupBox3");
  CheckBox3 = named(PlaceAuto(new QCheckBox(U(texts::kGrayLevel), GroupBox3), 16, 32, 17), "CheckBox3");
  CheckBox4 = named(PlaceAuto(new QCheckBox(U(texts::kBlackWhite), GroupBox3), 96, 32, 17), "CheckBox4");
  CheckBox5 = named(PlaceAuto(new QCheckBox(U(texts::kEqualize), GroupBox3), 16, 64, 17), "CheckBox5");
  CheckBox6 = named(PlaceAuto(new QCheckBox(U(texts::kBlur), GroupBox3), 96, 64, 17), "CheckBox6");
  CheckBox7 = named(PlaceAuto(new QCheckBox(U(texts::kWallis), GroupBox3), 16, 96, 17), "CheckBox7");
  CheckBox8 = named(PlaceAuto(new QCheckBox(U(texts::kNegative), GroupBox3), 96, 96, 17), "CheckBox8");

  // Folders.
  GroupBox2 = named(Place(new QGroupBox(U(texts::kFoldersGroup), client), 8, 152, 417, 137), "GroupBox2");
  Label1 = named(PlaceAuto(new QLabel(U(texts::kSourceLabel), GroupBox2), 16, 36), "Label1");
  ComboBox1 = named(Place(new QComboBox(GroupBox2), 96, 32, 233, 21), "ComboBox1");
  Button2 = named(Place(new QPushButton(U(texts::kBrowseButton), GroupBox2), 336, 32, 25, 21), "Button2");
  Button3 = named(Place(new QPushButton(U(texts::kOpenButton), GroupBox2), 368, 32, 25, 21), "Button3");
  Label2 = named(PlaceAuto(new QLabel(U(texts::kTargetLabel), GroupBox2), 16, 76), "Label2");
  ComboBox2 = named(Place(new QComboBox(GroupBox2), 96, 72, 233, 21), "ComboBox2");
  Button4 = named(Place(new QPushButton(U(texts::kBrowseButton), GroupBox2), 336, 72, 25, 21), "Button4");
  Button5 = named(Place(new QPushButton(U(texts::kOpenButton), GroupBox2), 368, 72, 25, 21), "Button5");
  CheckBox1 = named(PlaceAuto(new QCheckBox(U(texts::kTargetIsSource), GroupBox2), 96, 104, 17), "CheckBox1");
  CheckBox2 = named(PlaceAuto(new QCheckBox(U(texts::kSubfolders), GroupBox2), 216, 104, 17), "CheckBox2");
  for (QComboBox* box : {ComboBox1, ComboBox2}) {
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);  // the history changes only when a run starts
    box->setCompleter(nullptr);
    box->setCurrentIndex(-1);
  }
  for (QPushButton* b : {Button2, Button4}) b->setToolTip(U(texts::kBrowseHint));
  for (QPushButton* b : {Button3, Button5}) b->setToolTip(U(texts::kOpenHint));

  ProgressBar1 = named(Place(new QProgressBar(client), 16, 308, 305, 17), "ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  Button1 = named(Place(new QPushButton(U(texts::kStartButton), client), 344, 304, 75, 25), "Button1");

  StatusBar1 = named(new QStatusBar(this), "StatusBar1");
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setFixedHeight(kStatusHeight);
  StatusText = named(new QLabel(U(texts::kStatusWelcome), StatusBar1), "StatusText");
  StatusBar1->addWidget(StatusText, 1);
  setStatusBar(StatusBar1);

  BrowseForFolder1 = named(new TBrowseForFolder(this), "BrowseForFolder1");
  BrowseForFolder1->NewDialogStyle = true;
  BrowseForFolder1->EditBox = false;
  OpenImageDialog1 = named(new TOpenImageDialog(this), "OpenImageDialog1");
  OpenImageDialog1->Filter = U(texts::kPhotoFilterName) + QLatin1Char('|') + U(texts::kPhotoFilterPatterns);

  // Tab order: the settings, the effects, the folders, then Start.
  const QWidget* order[] = {ComboBox3, ComboBox4, Edit1,     Edit2,     CheckBox3, CheckBox4, CheckBox5,
                            CheckBox6, CheckBox7, CheckBox8, ComboBox1, Button2,   Button3,   ComboBox2,
                            Button4,   Button5,   CheckBox1, CheckBox2, Button1};
  for (size_t i = 0; i + 1 < std::size(order); ++i)
    QWidget::setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));
}

void TForm1::CreateMenu() {
  QMenuBar* bar = menuBar();
  bar->setFont(font());
  QMenu* file = bar->addMenu(U(texts::kFileMenu));
  file->setFont(font());
  Resizesinglephoto1 = file->addAction(U(texts::kResizeSinglePhoto));
  Resizephotos1 = file->addAction(U(texts::kResizePhotos));
  file->addSeparator();
  Exit1 = file->addAction(U(texts::kExit));
  QMenu* help = bar->addMenu(U(texts::kHelpMenu));
  help->setFont(font());
  Howtoresizephotos1 = help->addAction(U(texts::kHowToResize));
  Howtoresizephotos1->setShortcut(QKeySequence(Qt::Key_F1));
  Howtoresizephotos1->setShortcutContext(Qt::WindowShortcut);
  addAction(Howtoresizephotos1);  // F1 works whether or not the menu was ever opened
  ProductHomePage1 = help->addAction(U(texts::kHomePage));
  Resizesinglephoto1->setObjectName(QStringLiteral("Resizesinglephoto1"));
  Resizephotos1->setObjectName(QStringLiteral("Resizephotos1"));
  Exit1->setObjectName(QStringLiteral("Exit1"));
  Howtoresizephotos1->setObjectName(QStringLiteral("Howtoresizephotos1"));
  ProductHomePage1->setObjectName(QStringLiteral("ProductHomePage1"));
}

void TForm1::ConnectHandlers() {
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
  // Only the user's edits count as changes: typing, or picking an item of the list. Texts the
  // program puts in the boxes start nothing.
  connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this, [this] { ComboBox1Change(); });
  connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
  connect(ComboBox2->lineEdit(), &QLineEdit::textEdited, this, [this] { ComboBox2Change(); });
  connect(ComboBox2, &QComboBox::activated, this, [this] { ComboBox2Change(); });
  connect(Resizephotos1, &QAction::triggered, this, [this] { Resizephotos1Click(); });
  connect(Resizesinglephoto1, &QAction::triggered, this, [this] { Resizesinglephoto1Click(); });
  connect(Howtoresizephotos1, &QAction::triggered, this, [this] { Howtoresizephotos1Click(); });
  connect(ProductHomePage1, &QAction::triggered, this, [this] { ProductHomePage1Click(); });
  connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
}

QString TForm1::SourceHistoryFile() const {
  return QDir(options_.historyFolder).filePath(U(kSourceHistoryFile));
}

QString TForm1::TargetHistoryFile() const {
  return QDir(options_.historyFolder).filePath(U(kTargetHistoryFile));
}

void TForm1::LoadHistory() {
  QStringList items;
  if (controller_->LoadHistory(SourceHistoryFile(), items)) SetItems(ComboBox1, items);
  items.clear();
  if (controller_->LoadHistory(TargetHistoryFile(), items)) SetItems(ComboBox2, items);
}

void TForm1::SaveHistory() {
  controller_->SaveHistory(SourceHistoryFile(), Items(ComboBox1));
  controller_->SaveHistory(TargetHistoryFile(), Items(ComboBox2));
}

void TForm1::UpdateHistory() {
  for (QComboBox* box : {ComboBox1, ComboBox2}) {
    const QString text = box->currentText();
    std::vector<std::string> items;
    for (const QString& item : Items(box)) items.push_back(FromQ(item));
    if (!qv::UpdateHistory(items, FromQ(text))) continue;
    const QSignalBlocker block(box);
    box->clear();
    for (const auto& item : items) box->addItem(ToQ(item));
    box->setCurrentIndex(0);
  }
}

void TForm1::FormCreate() {
  LoadHistory();
  ComboBox3->setCurrentIndex(2);
  ComboBox4->setCurrentIndex(1);
  const QStringList& args = options_.arguments;
  if (!args.isEmpty() && sys::FolderExists(FromQ(args[0]))) {
    ComboBox1->setEditText(args[0]);
    if (args.size() >= 2) ComboBox2->setEditText(args[1]);
  }
  Button1->setFocus();
}

void TForm1::FormDestroy() {
  destroyed_ = true;
  SaveHistory();
}

void TForm1::Button1Click() {
  controller_->StartBatch(ComboBox1->currentText(), ComboBox2->currentText());
  AfterCommand();
}

void TForm1::Resizephotos1Click() { Button1Click(); }

void TForm1::Resizesinglephoto1Click() {
  controller_->ResizeSinglePhoto();
  AfterCommand();
}

void TForm1::Button2Click() {
  BrowseForFolder1->Path = ComboBox1->currentText();
  if (dialogs_->Execute(*BrowseForFolder1)) ComboBox1->setEditText(BrowseForFolder1->Path);
}

void TForm1::Button4Click() {
  BrowseForFolder1->Path = ComboBox2->currentText();
  if (dialogs_->Execute(*BrowseForFolder1)) ComboBox2->setEditText(BrowseForFolder1->Path);
}

void TForm1::Button3Click() { controller_->OpenFolder(ComboBox1->currentText()); }
void TForm1::Button5Click() { controller_->OpenFolder(ComboBox2->currentText()); }

void TForm1::CheckBox1Click() {
  if (CheckBox1->isChecked()) ComboBox2->setEditText(ComboBox1->currentText());
}

void TForm1::ComboBox1Change() {
  if (CheckBox1->isChecked()) ComboBox2->setEditText(ComboBox1->currentText());
}

void TForm1::ComboBox2Change() {
  if (!SameFolderText(FromQ(ComboBox2->currentText()), FromQ(ComboBox1->currentText())))
    CheckBox1->setChecked(false);
}

void TForm1::Edit1KeyPress(QObject*, QChar& key) {
  const bool digit = key >= QLatin1Char('0') && key <= QLatin1Char('9');
  if (!digit && key != QChar(8)) key = QChar(0);
}

void TForm1::Howtoresizephotos1Click() {
  controller_->OpenHelp(options_.programFolder);
}

void TForm1::ProductHomePage1Click() { controller_->OpenHomePage(); }

void TForm1::Exit1Click() { close(); }

void TForm1::AfterCommand() {
  // A close asked for during a run takes effect once the outermost command has returned.
  if (close_pending_ && controller_->Busy() == 0) {
    close_pending_ = false;
    close();
  }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == Edit1 || watched == Edit2) && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Tab moves the focus before any box sees it; keys that type no character (arrows, Delete)
    // are editing commands, not characters.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) return false;
    const QString text = key->text();
    if (text.size() != 1 || text[0] == QChar(0x7f)) return false;
    QChar c = text[0];
    Edit1KeyPress(watched, c);
    return c.isNull();
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (controller_->Busy() > 0) {
    close_pending_ = true;
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

TConversionSettings TForm1::Settings() {
  TConversionSettings s;
  s.SizeIndex = ComboBox4->currentIndex();
  s.CustomWidthText = FromQ(Edit1->text());
  s.CustomHeightText = FromQ(Edit2->text());
  s.QualityIndex = ComboBox3->currentIndex();
  s.Recursive = CheckBox2->isChecked();
  s.GrayLevel = CheckBox3->isChecked();
  s.BlackWhite = CheckBox4->isChecked();
  s.Equalize = CheckBox5->isChecked();
  s.Blur = CheckBox6->isChecked();
  s.Wallis = CheckBox7->isChecked();
  s.Negative = CheckBox8->isChecked();
  return s;
}

void TForm1::SetStatus(const std::string& text) { StatusText->setText(ToQ(text)); }

void TForm1::SetProgress(int32_t position, int32_t maximum) {
  // A maximum of 0 would make the bar a busy animation; a run without files shows an empty bar.
  ProgressBar1->setMaximum(std::max<int32_t>(1, maximum));
  ProgressBar1->setValue(position);
}

void TForm1::FocusSource() { ComboBox1->setFocus(); }
void TForm1::FocusTarget() { ComboBox2->setFocus(); }
void TForm1::UpdateHistories() { UpdateHistory(); }

std::optional<std::string> TForm1::PickPhoto() {
  if (!dialogs_->Execute(*OpenImageDialog1)) return std::nullopt;
  return FromQ(OpenImageDialog1->FileName);
}

}  // namespace qv
