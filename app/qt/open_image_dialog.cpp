/*
 * Turns "name|pattern;pattern" filters into Qt name filters, with every letter matching in either
 * case. It builds Qt's own widget file dialog, not the native one, and adds a preview column to
 * its grid layout. Each change of the current file clears the preview, then fills it from
 * PreviewProvider. The prepared dialog is run by Runner when one is set, else modally, and only an
 * accepted choice changes FileName.
 */
#include "app/qt/open_image_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace qv {

namespace {

// "*.tif" → "*.[tT][iI][fF]": the dialog's own matching is case-sensitive on this system.
QString AnyCase(const QString& pattern) {
  QString out;
  for (const QChar c : pattern) {
    // Only letters with distinct cases are bracketed; '*', '.', digits and caseless letters are
    // copied, so "*.jp2" becomes "*.[jJ][pP]2".
    if (c.isLetter() && c.toLower() != c.toUpper())
      out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
    else
      out += c;
  }
  return out;
}

}  // namespace

QString QtNameFilter(const QString& filter) {
  // With no '|', the whole text is the name and the pattern list is empty, giving "name ()".
  const qsizetype bar = filter.indexOf(QLatin1Char('|'));
  const QString name = bar < 0 ? filter : filter.left(bar);
  // Empty entries, as after a trailing ';', are dropped. "Photos|*.jpg;*.png" becomes "Photos
  // (*.[jJ][pP][gG] *.[pP][nN][gG])".
  const QStringList patterns = (bar < 0 ? QString() : filter.mid(bar + 1)).split(QLatin1Char(';'), Qt::SkipEmptyParts);
  QStringList qt;
  for (const QString& p : patterns) qt << AnyCase(p.trimmed());
  return name + QStringLiteral(" (") + qt.join(QLatin1Char(' ')) + QLatin1Char(')');
}

TOpenImageDialog::TOpenImageDialog(QObject* owner) : QObject(owner) {}

bool TOpenImageDialog::Execute() {
  QFileDialog dialog(nullptr);
  // Qt's widget dialog is needed for the preview pane, which goes into that dialog's own layout.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (!Filter.isEmpty()) dialog.setNameFilter(QtNameFilter(Filter));
  if (!FileName.isEmpty()) dialog.selectFile(FileName);

  // The preview pane sits to the right of the file list.
  auto* pane = new QWidget(&dialog);
  pane->setObjectName(QStringLiteral("previewPane"));
  auto* column = new QVBoxLayout(pane);
  auto* picture = new QLabel(pane);
  picture->setObjectName(QStringLiteral("previewImage"));
  picture->setFixedSize(PreviewSize);
  picture->setAlignment(Qt::AlignCenter);
  picture->setFrameShape(QFrame::StyledPanel);
  auto* caption = new QLabel(pane);
  caption->setObjectName(QStringLiteral("previewInfo"));
  caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  caption->setWordWrap(true);
  caption->setFixedWidth(PreviewSize.width());
  column->addWidget(picture);
  column->addWidget(caption);
  column->addStretch(1);
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
    grid->addWidget(pane, 0, grid->columnCount(), grid->rowCount(), 1);

  QObject::connect(&dialog, &QFileDialog::currentChanged, pane, [this, picture, caption](const QString& path) {
    // Cleared first, so a folder, a missing file or a missing provider leaves the pane empty.
    picture->clear();
    caption->clear();
    if (path.isEmpty() || !QFileInfo(path).isFile() || !PreviewProvider) return;
    const TPhotoPreview preview = PreviewProvider(path, PreviewSize);
    if (!preview.image.isNull()) picture->setPixmap(QPixmap::fromImage(preview.image));
    caption->setText(preview.info);
  });

  const int result = Runner ? Runner(dialog) : dialog.exec();
  // A cancelled dialog, or one with nothing selected, returns false and leaves FileName as it was.
  if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = dialog.selectedFiles().value(0);
  return true;
}

}  // namespace qv
