#pragma once
// The photo open dialog of the single-photo command: one filter entry, and a preview pane that
// shows the photo under the cursor scaled to fit, with its size and format.
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>

#include "app/qt/photo_preview.h"

class QFileDialog;

namespace qv {

// "name|pattern;pattern" as a Qt name filter; the patterns match in any letter case, as photo
// extensions are written both ways.
QString QtNameFilter(const QString& filter);

class TOpenImageDialog : public QObject {
  Q_OBJECT

 public:
  explicit TOpenImageDialog(QObject* owner = nullptr);

  QString Filter;    // "name|pattern;pattern"
  QString FileName;  // out: the chosen file
  QSize PreviewSize{180, 180};
  // Decodes a file for the preview pane.
  std::function<TPhotoPreview(const QString& path, QSize box)> PreviewProvider = LoadPhotoPreview;

  // True when a file was chosen (it is then in FileName), false when cancelled.
  bool Execute();

  // How Execute runs the prepared dialog: modally by default; tests drive it without blocking.
  std::function<int(QFileDialog& dialog)> Runner;
};

}  // namespace qv
