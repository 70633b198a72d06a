/*
 * Builds the fixed-size main window: settings, effects and folder groups, a progress bar, a
 * Start/Stop button, a status bar and menus. It hands every action to a TMainController, which
 * calls back here through Settings, OutputOptions, SetStatus, SetProgress and PickPhoto, and
 * signals runStarted/runEnded to lock or unlock the controls. The constructor must create
 * controls, then menus, then connections, then run FormCreate. FormCreate loads the folder
 * histories, restores the saved settings and then picks the starting folders. On destruction a
 * running job is stopped quietly and histories and settings are written back. Dialogs and platform
 * services can be injected through TForm1Options.
 */
#include "app/qt/form1.h"

#include <QAction>
#include <QCheckBox>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QInputDialog>
#include <QMimeData>
#include <QSettings>
#include <QUrl>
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
#include "app/core/memory_budget.h"
#include "app/core/texts.h"
#include "app/qt/qt_platform.h"
#include "app/qt/translation.h"
#include "app/qt/window_texts.h"
#include "io/formats.h"
#include "sys/folders.h"

// The icon is compiled into this library; a static library has to register its resources itself.
static void InitWindowResources() { Q_INIT_RESOURCE(quorvane); }

namespace qv {

namespace {

// The photo dialog's patterns: the traditional list, then every other photo extension the format
// table reads (PNG, WebP, HEIC …), so that what the folder walk converts can be picked alone too.
QString PhotoFilterPatterns() {
  // Starts from the fixed pattern list and appends ";*" plus each extension from
  // PhotoFileExtensions that is not already listed. For example, if the list holds "*.jpg" and the
  // table yields ".jpg" and ".png", only ";*.png" is added. The comparison is exact and
  // case-sensitive.
  QString patterns = QString::fromUtf8(texts::kPhotoFilterPatterns);
  const QStringList listed = patterns.split(QLatin1Char(';'));
  for (const std::string& ext : qv::PhotoFileExtensions()) {
    const QString pattern = QStringLiteral("*") + QString::fromStdString(ext);
    if (!listed.contains(pattern)) patterns += QLatin1Char(';') + pattern;
  }
  return patterns;
}

// Converts a UTF-8 literal without passing it through Tr; used for font names, default field texts
// and history file names.
QString U(const char* text) { return QString::fromUtf8(text); }

// The client height includes the status bar: the central widget gets 360 − 19 = 341 pixels and the
// status bar the rest.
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
  // adjustSize runs before the move, so the width follows the caption. A positive height then
  // overrides only the height; the check boxes pass 17.
  widget->adjustSize();
  widget->move(left, top);
  if (height > 0) widget->resize(widget->width(), height);
  return widget;
}

// Collects only the list entries; the edit text is not part of the result unless it is also an
// item.
QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

// Replaces the list of a box without touching its text (the text is the folder, the list only a
// choice of earlier ones).
void SetItems(QComboBox* box, const QStringList& items) {
  // clear() would empty the edit text, so the text is saved first and put back afterwards. Index
  // −1 keeps every list item unselected, and the blocker keeps these programmatic changes from
  // emitting signals.
  const QString text = box->currentText();
  const QSignalBlocker block(box);
  box->clear();
  box->addItems(items);
  box->setCurrentIndex(-1);
  box->setEditText(text);
}

}  // namespace

QFont WindowFont() {
  // Collects the installed families from the two name lists in order, as a fallback chain. If none
  // is installed, the default family is kept; the pixel size is always 12.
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
  // A supplied platform is only borrowed; otherwise the form creates its own and keeps ownership
  // in own_platform_.
  if (options_.platform) {
    platform_ = options_.platform;
  } else {
    own_platform_ = std::make_unique<TQtPlatform>(this);
    platform_ = own_platform_.get();
  }
  dialogs_ = options_.dialogs ? options_.dialogs : &default_dialogs_;
  // The controller receives references to this form and to the platform, so both must outlive it;
  // see the destructor.
  controller_ = std::make_unique<TMainController>(*this, *platform_);
  // The run state drives the enabling of the controls; RunStateChanged also finishes a close that
  // was postponed during a run.
  connect(controller_.get(), &TMainController::runStarted, this, [this] { RunStateChanged(true); });
  connect(controller_.get(), &TMainController::runEnded, this, [this] { RunStateChanged(false); });

  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(Tr(texts::kWindowTitle));
  // No maximize button, and the fixed-size hint matches the setFixedSize call below.
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(WindowFont());
  // Registers the compiled-in resources before the icon is loaded from ":/quorvane.png"; loading
  // it earlier would find nothing.
  InitWindowResources();
  setWindowIcon(QIcon(QStringLiteral(":/quorvane.png")));

  // Order matters: ConnectHandlers connects to TargetSize1, which CreateMenu creates through
  // CreateOptionsMenu, and to the controls made by CreateControls.
  CreateControls();
  CreateMenu();
  ConnectHandlers();

  // Fixed single border: the client area (controls and status bar, below the menu) is 434 × 360.
  setFixedSize(kClientWidth, menuBar()->sizeHint().height() + kClientHeight);
  move(192, 114);

  // Runs last, so that every control and action it fills already exists.
  FormCreate();
}

TForm1::~TForm1() {
  // A run still going ends here, before the controls it reports to; it writes nothing of ours.
  controller_->StopQuietly();
  if (!destroyed_) FormDestroy();
  controller_.reset();
}

std::optional<QString> TFormDialogs::AskText(QWidget* owner, const QString& title, const QString& label,
                                             const QString& initial) {
  // Returns nullopt only on cancel. An accepted empty text comes back as an empty string, which
  // TargetSize1Click treats as clearing the size.
  bool ok = false;
  const QString text = QInputDialog::getText(owner, title, label, QLineEdit::Normal, initial, &ok);
  if (!ok) return std::nullopt;
  return text;
}

void TForm1::CreateControls() {
  // The central widget covers only the area above the status bar.
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  client->setFixedSize(kClientWidth, kClientHeight - kStatusHeight);
  setCentralWidget(client);

  // Gives each control its object name, so that it can be found by name.
  auto named = [](auto* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
  };

  // Settings.
  GroupBox1 = named(Place(new QGroupBox(Tr(texts::kSettingsGroup), client), 8, 8, 225, 137), "GroupBox1");
  Label3 = named(PlaceAuto(new QLabel(Tr(texts::kQualityLabel), GroupBox1), 16, 36), "Label3");
  ComboBox3 = named(Place(new QComboBox(GroupBox1), 64, 32, 146, 21), "ComboBox3");
  for (const char* item : texts::kQualityItems) ComboBox3->addItem(Tr(item));
  Label4 = named(PlaceAuto(new QLabel(Tr(texts::kSizeLabel), GroupBox1), 16, 68), "Label4");
  ComboBox4 = named(Place(new QComboBox(GroupBox1), 64, 64, 146, 21), "ComboBox4");
  for (const char* item : texts::kSizeItems) ComboBox4->addItem(Tr(item));
  // As many visible rows as there are items, so the whole size list opens without a scroll bar.
  ComboBox4->setMaxVisibleItems(static_cast<int>(std::size(texts::kSizeItems)));
  Label6 = named(PlaceAuto(new QLabel(Tr(texts::kCustomLabel), GroupBox1), 64, 100), "Label6");
  Edit1 = named(Place(new QLineEdit(U(texts::kCustomWidth), GroupBox1), 108, 96, 41, 21), "Edit1");
  Label5 = named(PlaceAuto(new QLabel(Tr(texts::kTimesLabel), GroupBox1), 155, 100), "Label5");
  Edit2 = named(Place(new QLineEdit(U(texts::kCustomHeight), GroupBox1), 168, 96, 41, 21), "Edit2");
  for (QLineEdit* edit : {Edit1, Edit2}) {
    // Four characters at most, matching what CustomText accepts when restoring.
    edit->setMaxLength(4);
    // Characters reach the box only as key presses, where the digit filter sees them.
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    // Key presses go to this form's eventFilter, which applies the digit filter of Edit1KeyPress.
    edit->installEventFilter(this);
  }

  // Effects.
  GroupBox3 = named(Place(new QGroupBox(Tr(texts::kEffectsGroup), client), 240, 8, 185, 137), "GroupBox3");
  // The check boxes take the width of their caption and a fixed height of 17.
  CheckBox3 = named(PlaceAuto(new QCheckBox(Tr(texts::kGrayLevel), GroupBox3), 16, 32, 17), "CheckBox3");
  CheckBox4 = named(PlaceAuto(new QCheckBox(Tr(texts::kBlackWhite), GroupBox3), 96, 32, 17), "CheckBox4");
  CheckBox5 = named(PlaceAuto(new QCheckBox(Tr(texts::kEqualize), GroupBox3), 16, 64, 17), "CheckBox5");
  CheckBox6 = named(PlaceAuto(new QCheckBox(Tr(texts::kBlur), GroupBox3), 96, 64, 17), "CheckBox6");
  CheckBox7 = named(PlaceAuto(new QCheckBox(Tr(texts::kWallis), GroupBox3), 16, 96, 17), "CheckBox7");
  CheckBox8 = named(PlaceAuto(new QCheckBox(Tr(texts::kNegative), GroupBox3), 96, 96, 17), "CheckBox8");

  // Folders.
  GroupBox2 = named(Place(new QGroupBox(Tr(texts::kFoldersGroup), client), 8, 152, 417, 137), "GroupBox2");
  Label1 = named(PlaceAuto(new QLabel(Tr(texts::kSourceLabel), GroupBox2), 16, 36), "Label1");
  ComboBox1 = named(Place(new QComboBox(GroupBox2), 96, 32, 233, 21), "ComboBox1");
  Button2 = named(Place(new QPushButton(Tr(texts::kBrowseButton), GroupBox2), 336, 32, 25, 21), "Button2");
  Button3 = named(Place(new QPushButton(Tr(texts::kOpenButton), GroupBox2), 368, 32, 25, 21), "Button3");
  Label2 = named(PlaceAuto(new QLabel(Tr(texts::kTargetLabel), GroupBox2), 16, 76), "Label2");
  ComboBox2 = named(Place(new QComboBox(GroupBox2), 96, 72, 233, 21), "ComboBox2");
  Button4 = named(Place(new QPushButton(Tr(texts::kBrowseButton), GroupBox2), 336, 72, 25, 21), "Button4");
  Button5 = named(Place(new QPushButton(Tr(texts::kOpenButton), GroupBox2), 368, 72, 25, 21), "Button5");
  CheckBox1 = named(PlaceAuto(new QCheckBox(Tr(texts::kTargetIsSource), GroupBox2), 96, 104, 17), "CheckBox1");
  CheckBox2 = named(PlaceAuto(new QCheckBox(Tr(texts::kSubfolders), GroupBox2), 216, 104, 17), "CheckBox2");
  for (QComboBox* box : {ComboBox1, ComboBox2}) {
    // Editable, with nothing inserted on Enter and no completer, so typed text is never completed
    // or added from the history. Index −1 starts with an empty edit.
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);  // the history changes only when a run starts
    box->setCompleter(nullptr);
    box->setCurrentIndex(-1);
  }
  for (QComboBox* box : {ComboBox1, ComboBox2}) {
    // Drag events over the text area reach the line edit rather than the box, so both accept drops
    // and both are filtered.
    box->setAcceptDrops(true);
    box->lineEdit()->setAcceptDrops(true);
    box->installEventFilter(this);
    box->lineEdit()->installEventFilter(this);
  }
  for (QPushButton* b : {Button2, Button4}) b->setToolTip(Tr(texts::kBrowseHint));
  for (QPushButton* b : {Button3, Button5}) b->setToolTip(Tr(texts::kOpenHint));

  ProgressBar1 = named(Place(new QProgressBar(client), 16, 308, 305, 17), "ProgressBar1");
  // Temporary range; SetProgress replaces the maximum for every update.
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  Button1 = named(Place(new QPushButton(Tr(texts::kStartButton), client), 344, 304, 75, 25), "Button1");
  // Enter presses the button that has the focus, as Space does.
  for (QPushButton* b : {Button1, Button2, Button3, Button4, Button5}) b->setAutoDefault(true);

  // The status bar is fixed at kStatusHeight with no size grip, to match the fixed window.
  StatusBar1 = named(new QStatusBar(this), "StatusBar1");
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setFixedHeight(kStatusHeight);
  StatusText = named(new QLabel(Tr(texts::kStatusWelcome), StatusBar1), "StatusText");
  StatusBar1->addWidget(StatusText, 1);
  setStatusBar(StatusBar1);

  // One folder dialog serves both browse buttons; each click sets Path before running it.
  BrowseForFolder1 = named(new TBrowseForFolder(this), "BrowseForFolder1");
  BrowseForFolder1->NewDialogStyle = true;
  BrowseForFolder1->EditBox = false;
  OpenImageDialog1 = named(new TOpenImageDialog(this), "OpenImageDialog1");
  // The filter takes the form "name|patterns", with the patterns separated by semicolons.
  OpenImageDialog1->Filter = Tr(texts::kPhotoFilterName) + QLatin1Char('|') + PhotoFilterPatterns();

  // Tab order: the settings, the effects, the folders, then Start.
  const QWidget* order[] = {ComboBox3, ComboBox4, Edit1,     Edit2,     CheckBox3, CheckBox4, CheckBox5,
                            CheckBox6, CheckBox7, CheckBox8, ComboBox1, Button2,   Button3,   ComboBox2,
                            Button4,   Button5,   CheckBox1, CheckBox2, Button1};
  // Chains neighbouring pairs: 19 widgets give 18 setTabOrder calls. The const_cast is needed only
  // because the array holds const pointers.
  for (size_t i = 0; i + 1 < std::size(order); ++i)
    QWidget::setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));
}

void TForm1::CreateMenu() {
  QMenuBar* bar = menuBar();
  // Each menu is given the window font explicitly, so the menus use the same font as the controls.
  bar->setFont(font());
  QMenu* file = bar->addMenu(Tr(texts::kFileMenu));
  file->setFont(font());
  Resizesinglephoto1 = file->addAction(Tr(texts::kResizeSinglePhoto));
  Resizephotos1 = file->addAction(Tr(texts::kResizePhotos));
  file->addSeparator();
  Exit1 = file->addAction(Tr(texts::kExit));
  CreateOptionsMenu(bar);
  QMenu* help = bar->addMenu(Tr(texts::kHelpMenu));
  help->setFont(font());
  Howtoresizephotos1 = help->addAction(Tr(texts::kHowToResize));
  Howtoresizephotos1->setShortcut(QKeySequence(Qt::Key_F1));
  Howtoresizephotos1->setShortcutContext(Qt::WindowShortcut);
  // Registering the action on the window itself makes the F1 shortcut live without the menu.
  addAction(Howtoresizephotos1);  // F1 works whether or not the menu was ever opened
  ProductHomePage1 = help->addAction(Tr(texts::kHomePage));
  Resizesinglephoto1->setObjectName(QStringLiteral("Resizesinglephoto1"));
  Resizephotos1->setObjectName(QStringLiteral("Resizephotos1"));
  Exit1->setObjectName(QStringLiteral("Exit1"));
  Howtoresizephotos1->setObjectName(QStringLiteral("Howtoresizephotos1"));
  ProductHomePage1->setObjectName(QStringLiteral("ProductHomePage1"));
}

void TForm1::ConnectHandlers() {
  // Every signal forwards to a parameterless handler, so the handlers can also be called directly.
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
  // toggled also fires for programmatic setChecked, which is why RestoreSettings and FormCreate
  // block this box's signals.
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
  connect(TargetSize1, &QAction::triggered, this, [this] { TargetSize1Click(); });
}

void TForm1::CreateOptionsMenu(QMenuBar* bar) {
  OptionsMenu = bar->addMenu(Tr(texts::kOptionsMenu));
  OptionsMenu->setObjectName(QStringLiteral("OptionsMenu"));
  OptionsMenu->setFont(font());
  // Builds a radio-style group in which checking one action unchecks the others. The first pair
  // listed becomes the default: JPEG for the format and Rebuild for metadata.
  auto exclusive = [this](QMenu* menu, std::initializer_list<std::pair<QAction**, const char*>> items) {
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    for (auto [action, text] : items) {
      *action = menu->addAction(Tr(text));
      (*action)->setCheckable(true);
      group->addAction(*action);
    }
    (*items.begin()->first)->setChecked(true);
  };
  QMenu* format = OptionsMenu->addMenu(Tr(texts::kFormatMenu));
  format->setFont(font());
  exclusive(format, {{&FormatJpeg1, texts::kFormatJpeg}, {&FormatWebP1, texts::kFormatWebP}, {&FormatPng1, texts::kFormatPng}});
  // Plain checkable actions that start unchecked.
  auto toggle = [this](const char* text) {
    QAction* action = OptionsMenu->addAction(Tr(text));
    action->setCheckable(true);
    return action;
  };
  NoEnlarge1 = toggle(texts::kNoEnlarge);
  AutoOrient1 = toggle(texts::kAutoOrient);
  Ycbcr1 = toggle(texts::kYcbcr);
  KeepDates1 = toggle(texts::kKeepDates);
  QMenu* metadata = OptionsMenu->addMenu(Tr(texts::kMetadataMenu));
  metadata->setFont(font());
  exclusive(metadata, {{&MetadataRebuild1, texts::kMetadataRebuild},
                       {&MetadataKeep1, texts::kMetadataKeep},
                       {&MetadataStrip1, texts::kMetadataStrip}});
  OptionsMenu->addSeparator();
  // Checked while a target size is set; the size itself shows in the dialog.
  TargetSize1 = toggle(texts::kTargetSize);
  const std::pair<QAction*, const char*> names[] = {
      {FormatJpeg1, "FormatJpeg1"},     {FormatWebP1, "FormatWebP1"},   {FormatPng1, "FormatPng1"},
      {NoEnlarge1, "NoEnlarge1"},       {AutoOrient1, "AutoOrient1"},   {Ycbcr1, "Ycbcr1"},
      {KeepDates1, "KeepDates1"},       {MetadataRebuild1, "MetadataRebuild1"},
      {MetadataKeep1, "MetadataKeep1"}, {MetadataStrip1, "MetadataStrip1"}, {TargetSize1, "TargetSize1"}};
  // Object names let each action be found by name.
  for (auto [action, name] : names) action->setObjectName(QLatin1String(name));
}

TOutputOptions TForm1::OutputOptions() {
  TOutputOptions o;
  // When neither WebP nor PNG is checked the result is JPEG; metadata likewise falls back to
  // Rebuild. The target size comes from target_size_, not from the check mark of TargetSize1.
  o.format = FormatWebP1->isChecked() ? TOutputFormat::WebP
             : FormatPng1->isChecked() ? TOutputFormat::Png
                                       : TOutputFormat::Jpeg;
  o.noEnlarge = NoEnlarge1->isChecked();
  o.autoOrient = AutoOrient1->isChecked();
  o.ycbcr = Ycbcr1->isChecked();
  o.keepDates = KeepDates1->isChecked();
  o.metadata = MetadataKeep1->isChecked()    ? TMetadataMode::Keep
               : MetadataStrip1->isChecked() ? TMetadataMode::Strip
                                             : TMetadataMode::Rebuild;
  o.targetSize = target_size_;
  return o;
}

void TForm1::SetOutputOptions(const TOutputOptions& o) {
  (o.format == TOutputFormat::WebP ? FormatWebP1 : o.format == TOutputFormat::Png ? FormatPng1 : FormatJpeg1)
      ->setChecked(true);
  NoEnlarge1->setChecked(o.noEnlarge);
  AutoOrient1->setChecked(o.autoOrient);
  Ycbcr1->setChecked(o.ycbcr);
  KeepDates1->setChecked(o.keepDates);
  (o.metadata == TMetadataMode::Keep ? MetadataKeep1 : o.metadata == TMetadataMode::Strip ? MetadataStrip1 : MetadataRebuild1)
      ->setChecked(true);
  target_size_ = o.targetSize;
  TargetSize1->setChecked(o.targetSize > 0);
}

void TForm1::TargetSize1Click() {
  // Triggering a checkable action has already flipped its check mark, so it is first reset to
  // match the stored size.
  TargetSize1->setChecked(target_size_ > 0);  // a cancelled dialog changes nothing
  const QString initial = target_size_ > 0 ? ToQ(FormatByteSize(target_size_)) : QString();
  const auto answer = dialogs_->AskText(this, QStringLiteral("Quorvane"), Tr(texts::kTargetSizePrompt), initial);
  if (!answer) return;
  const QString text = answer->trimmed();
  // Outcomes: cancel changes nothing; an empty answer clears the size; a parsed positive size
  // replaces it. Anything else, such as "0" or unparsable text, shows an error and keeps the old
  // size.
  if (text.isEmpty()) {
    target_size_ = 0;
  } else if (const auto bytes = ParseByteSize(FromQ(text)); bytes && *bytes > 0) {
    target_size_ = *bytes;
  } else {
    platform_->ErrorBox(FromQ(Tr(texts::kErrorTitle)), FillText(FromQ(Tr(texts::kTargetSizeInvalid)), {FromQ(text)}));
  }
  TargetSize1->setChecked(target_size_ > 0);
}

std::unique_ptr<QSettings> TForm1::OpenSettings() const {
  // An explicit INI file wins; otherwise QSettings uses the platform's per-user store under the
  // organization and application name "quorvane".
  if (!options_.settingsFile.isEmpty()) return std::make_unique<QSettings>(options_.settingsFile, QSettings::IniFormat);
  return std::make_unique<QSettings>(QStringLiteral("quorvane"), QStringLiteral("quorvane"));
}

namespace {

// The check boxes remembered, under their keys.
struct TBoxKey {
  // A pointer to member, so that one table serves both saving and restoring.
  QCheckBox* TForm1::*box;
  const char* key;
};
constexpr TBoxKey kBoxKeys[] = {
    {&TForm1::CheckBox1, "targetIsSource"}, {&TForm1::CheckBox2, "subfolders"}, {&TForm1::CheckBox3, "grayLevel"},
    {&TForm1::CheckBox4, "blackWhite"},     {&TForm1::CheckBox5, "equalize"},   {&TForm1::CheckBox6, "blur"},
    {&TForm1::CheckBox7, "wallis"},         {&TForm1::CheckBox8, "negative"}};

// What the custom boxes may hold: up to four digits.
bool CustomText(const QString& text) {
  // The empty string is accepted; for example "12" passes, while "12345" and "1a" are rejected.
  if (text.size() > 4) return false;
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

}  // namespace

void TForm1::SaveSettings() {
  auto settings = OpenSettings();
  // The combo boxes are stored as indices, and the format and metadata mode by name. sync writes
  // at once, because this runs on the way out of the program.
  settings->setValue(QStringLiteral("quality"), ComboBox3->currentIndex());
  settings->setValue(QStringLiteral("size"), ComboBox4->currentIndex());
  settings->setValue(QStringLiteral("customWidth"), Edit1->text());
  settings->setValue(QStringLiteral("customHeight"), Edit2->text());
  for (const TBoxKey& k : kBoxKeys) settings->setValue(QLatin1String(k.key), (this->*k.box)->isChecked());
  const TOutputOptions o = OutputOptions();
  settings->setValue(QStringLiteral("output/format"), QLatin1String(FormatName(o.format)));
  settings->setValue(QStringLiteral("output/noEnlarge"), o.noEnlarge);
  settings->setValue(QStringLiteral("output/autoOrient"), o.autoOrient);
  settings->setValue(QStringLiteral("output/ycbcr"), o.ycbcr);
  settings->setValue(QStringLiteral("output/keepDates"), o.keepDates);
  settings->setValue(QStringLiteral("output/metadata"), QLatin1String(MetadataName(o.metadata)));
  settings->setValue(QStringLiteral("output/targetSize"), QVariant::fromValue<qulonglong>(o.targetSize));
  settings->sync();
}

void TForm1::RestoreSettings() {
  auto settings = OpenSettings();
  // A value out of range (an edited or older file) leaves the control as it starts.
  auto index = [&](const char* key, QComboBox* box) {
    bool ok = false;
    const int i = settings->value(QLatin1String(key)).toInt(&ok);
    if (ok && i >= 0 && i < box->count()) box->setCurrentIndex(i);
  };
  index("quality", ComboBox3);
  index("size", ComboBox4);
  for (auto [key, edit] : {std::pair{"customWidth", Edit1}, std::pair{"customHeight", Edit2}}) {
    const QVariant v = settings->value(QLatin1String(key));
    // A stored text is applied only if CustomText accepts it; for example "12345" leaves the
    // default text in place.
    if (v.isValid() && CustomText(v.toString())) edit->setText(v.toString());
  }
  for (const TBoxKey& k : kBoxKeys) {
    const QVariant v = settings->value(QLatin1String(k.key));
    if (!v.isValid()) continue;
    // Placed by the program: no mirroring starts.
    const QSignalBlocker block(this->*k.box);
    (this->*k.box)->setChecked(v.toBool());
  }
  // Starts from default options; a missing or unknown format or metadata name keeps that default,
  // missing booleans read as false and a missing target size as 0, meaning none.
  TOutputOptions o;
  if (auto f = ParseFormat(FromQ(settings->value(QStringLiteral("output/format")).toString()))) o.format = *f;
  o.noEnlarge = settings->value(QStringLiteral("output/noEnlarge"), false).toBool();
  o.autoOrient = settings->value(QStringLiteral("output/autoOrient"), false).toBool();
  o.ycbcr = settings->value(QStringLiteral("output/ycbcr"), false).toBool();
  o.keepDates = settings->value(QStringLiteral("output/keepDates"), false).toBool();
  if (auto m = ParseMetadata(FromQ(settings->value(QStringLiteral("output/metadata")).toString()))) o.metadata = *m;
  o.targetSize = settings->value(QStringLiteral("output/targetSize"), 0).toULongLong();
  SetOutputOptions(o);
}

void TForm1::RunStateChanged(bool running) {
  // Nothing that would change the run can be touched while it goes on; Start becomes Stop.
  for (QWidget* w : std::initializer_list<QWidget*>{GroupBox1, GroupBox3, GroupBox2}) w->setEnabled(!running);
  for (QAction* a : {Resizephotos1, Resizesinglephoto1}) a->setEnabled(!running);
  OptionsMenu->setEnabled(!running);
  Button1->setText(Tr(running ? texts::kStopButton : texts::kStartButton));
  Button1->setEnabled(!running || controller_->Stoppable());
  // A close refused in closeEvent is repeated here once the run has ended; Running() is then
  // false, so it goes through.
  if (!running && close_pending_) {
    close_pending_ = false;
    close();
  }
}

bool TForm1::DropFolder(QComboBox* box, QEvent* event) {
  // Only the first URL counts, and it must be a local existing directory; anything else yields an
  // empty string and the drop is refused.
  auto folderOf = [](const QMimeData* mime) -> QString {
    if (!mime || !mime->hasUrls() || mime->urls().isEmpty()) return {};
    const QUrl url = mime->urls().first();
    if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isDir()) return {};
    return QDir::toNativeSeparators(url.toLocalFile());
  };
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // The cast also covers DragEnter, since QDragEnterEvent derives from QDragMoveEvent.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      // Returning false leaves the event to the widget; a disabled box (during a run) never takes
      // a folder.
      if (folderOf(drag->mimeData()).isEmpty() || !box->isEnabled()) return false;
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QString folder = folderOf(drop->mimeData());
      if (folder.isEmpty() || !box->isEnabled()) return false;
      // As a folder chosen with "...": the text is placed, no mirroring starts.
      box->setEditText(folder);
      drop->acceptProposedAction();
      return true;
    }
    default:
      return false;
  }
}

QString TForm1::SourceHistoryFile() const {
  // Both history files live in options_.historyFolder under fixed file names.
  return QDir(options_.historyFolder).filePath(U(kSourceHistoryFile));
}

QString TForm1::TargetHistoryFile() const {
  return QDir(options_.historyFolder).filePath(U(kTargetHistoryFile));
}

void TForm1::LoadHistory() {
  QStringList items;
  // A list is replaced only when loading succeeds. items is cleared in between so that the target
  // list never inherits source entries.
  if (controller_->LoadHistory(SourceHistoryFile(), items)) SetItems(ComboBox1, items);
  items.clear();
  if (controller_->LoadHistory(TargetHistoryFile(), items)) SetItems(ComboBox2, items);
}

void TForm1::SaveHistory() {
  // Only the list entries are saved; the current text joins the list through UpdateHistory when a
  // run starts.
  controller_->SaveHistory(SourceHistoryFile(), Items(ComboBox1));
  controller_->SaveHistory(TargetHistoryFile(), Items(ComboBox2));
}

void TForm1::UpdateHistory() {
  for (QComboBox* box : {ComboBox1, ComboBox2}) {
    const QString text = box->currentText();
    std::vector<std::string> items;
    for (const QString& item : Items(box)) items.push_back(FromQ(item));
    // qv::UpdateHistory edits the vector in place and returns false when nothing changed, in which
    // case the box is left alone.
    if (!qv::UpdateHistory(items, FromQ(text))) continue;
    const QSignalBlocker block(box);
    box->clear();
    for (const auto& item : items) box->addItem(ToQ(item));
    // Selecting the first rebuilt entry also makes it the box text.
    box->setCurrentIndex(0);
  }
}

void TForm1::FormCreate() {
  LoadHistory();
  // These defaults are set before RestoreSettings, so that invalid stored indices fall back to
  // them.
  ComboBox3->setCurrentIndex(2);
  ComboBox4->setCurrentIndex(1);
  RestoreSettings();
  // The folders of the last run, unless the command line names others.
  const QStringList& args = options_.arguments;
  // The first argument is used only when it names an existing folder; a missing second argument
  // leaves the target empty.
  if (!args.isEmpty() && sys::FolderExists(FromQ(args[0]))) {
    ComboBox1->setEditText(args[0]);
    ComboBox2->setEditText(args.size() >= 2 ? args[1] : QString());
  } else {
    if (ComboBox1->count() > 0) ComboBox1->setEditText(ComboBox1->itemText(0));
    if (ComboBox2->count() > 0) ComboBox2->setEditText(ComboBox2->itemText(0));
  }
  // A remembered "目标文件=源文件" holds only while the texts agree.
  if (CheckBox1->isChecked() && ComboBox1->currentText() != ComboBox2->currentText()) {
    const QSignalBlocker block(CheckBox1);
    CheckBox1->setChecked(false);
  }
  // Start has the focus, so Enter or Space begins a run straight away.
  Button1->setFocus();
}

void TForm1::FormDestroy() {
  // Set first, so that the destructor does not save a second time.
  destroyed_ = true;
  SaveHistory();
  SaveSettings();
}

void TForm1::Button1Click() {
  // The same button starts and stops; while running and not stoppable, a click does nothing.
  if (controller_->Running()) {
    if (controller_->Stoppable()) controller_->Stop();
    return;
  }
  controller_->StartBatch(ComboBox1->currentText(), ComboBox2->currentText());
}

void TForm1::Resizephotos1Click() {
  // From the menu this only starts a run and never stops one.
  if (!controller_->Running()) Button1Click();
}

void TForm1::Resizesinglephoto1Click() { controller_->ResizeSinglePhoto(); }

void TForm1::Button2Click() {
  // The dialog opens on the current text. On cancel the box is unchanged. setEditText emits
  // neither textEdited nor activated, so a chosen source is not mirrored into the target.
  BrowseForFolder1->Path = ComboBox1->currentText();
  if (dialogs_->Execute(*BrowseForFolder1)) ComboBox1->setEditText(BrowseForFolder1->Path);
}

void TForm1::Button4Click() {
  BrowseForFolder1->Path = ComboBox2->currentText();
  if (dialogs_->Execute(*BrowseForFolder1)) ComboBox2->setEditText(BrowseForFolder1->Path);
}

// Opens the folder named by the box's current text, not by its selected list item.
void TForm1::Button3Click() { controller_->OpenFolder(ComboBox1->currentText()); }
void TForm1::Button5Click() { controller_->OpenFolder(ComboBox2->currentText()); }

void TForm1::CheckBox1Click() {
  // Checking copies the source text into the target; unchecking leaves the target as it is.
  if (CheckBox1->isChecked()) ComboBox2->setEditText(ComboBox1->currentText());
}

void TForm1::ComboBox1Change() {
  // Reached only through user edits, so while CheckBox1 is checked, typing in the source keeps the
  // target equal to it.
  if (CheckBox1->isChecked()) ComboBox2->setEditText(ComboBox1->currentText());
}

void TForm1::ComboBox2Change() {
  // When the target no longer names the same folder as the source, mirroring is switched off; the
  // resulting CheckBox1Click does nothing because the box is now unchecked.
  if (!SameFolderText(FromQ(ComboBox2->currentText()), FromQ(ComboBox1->currentText())))
    CheckBox1->setChecked(false);
}

void TForm1::Edit1KeyPress(QObject*, QChar& key) {
  // Digits and backspace (code 8) pass; any other character is replaced with the null character,
  // which eventFilter takes as "swallow this key".
  const bool digit = key >= QLatin1Char('0') && key <= QLatin1Char('9');
  if (!digit && key != QChar(8)) key = QChar(0);
}

void TForm1::Howtoresizephotos1Click() {
  controller_->OpenHelp(options_.programFolder);
}

void TForm1::ProductHomePage1Click() { controller_->OpenHomePage(); }

void TForm1::Exit1Click() { close(); }

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == Edit1 || watched == Edit2) && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Tab moves the focus before any box sees it; keys that type no character (arrows, Delete)
    // are editing commands, not characters.
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) return false;
    const QString text = key->text();
    // Keys with no single-character text, and DEL (0x7f), reach the box unfiltered.
    if (text.size() != 1 || text[0] == QChar(0x7f)) return false;
    QChar c = text[0];
    Edit1KeyPress(watched, c);
    // For example, "a" becomes null and the key is consumed; "5" or backspace stays and the box
    // inserts or deletes as usual.
    return c.isNull();
  }
  for (QComboBox* box : {ComboBox1, ComboBox2})
    if (watched == box || watched == box->lineEdit()) {
      // Only a handled drag or drop is consumed; every other event of the boxes goes on to the
      // base class.
      if (DropFolder(box, event)) return true;
      break;
    }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // While a run goes on, every close is refused. A repeated request while a close is already
  // pending asks nothing. After "yes", the run is stopped quietly and RunStateChanged closes the
  // window once runEnded arrives.
  if (controller_->Running()) {
    // The window closes once the run has stopped, if the user wants it stopped.
    event->ignore();
    if (close_pending_) return;
    if (platform_->Question(texts::kAppTitle, FromQ(Tr(texts::kConfirmStopAndClose)), FromQ(Tr(texts::kYesButton)),
                            FromQ(Tr(texts::kNoButton)))) {
      close_pending_ = true;
      controller_->StopQuietly();
    }
    return;
  }
  QMainWindow::closeEvent(event);
}

TConversionSettings TForm1::Settings() {
  TConversionSettings s;
  // A snapshot for the controller. The custom width and height are passed as raw text, unparsed.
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

void TForm1::SetStatus(const std::string& text) {
  StatusText->setText(ToQ(text));
  // Emits the label's text after it is set, so listeners see exactly what is shown.
  emit statusShown(StatusText->text());
}

void TForm1::SetProgress(int32_t position, int32_t maximum) {
  // A maximum of 0 would make the bar a busy animation; a run without files shows an empty bar.
  ProgressBar1->setMaximum(std::max<int32_t>(1, maximum));
  ProgressBar1->setValue(position);
}

void TForm1::FocusSource() { ComboBox1->setFocus(); }
void TForm1::FocusTarget() { ComboBox2->setFocus(); }
void TForm1::UpdateHistories() { UpdateHistory(); }

std::optional<std::string> TForm1::PickPhoto() {
  // nullopt on cancel; otherwise the file chosen in the image dialog.
  if (!dialogs_->Execute(*OpenImageDialog1)) return std::nullopt;
  return FromQ(OpenImageDialog1->FileName);
}

}  // namespace qv
