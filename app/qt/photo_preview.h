#pragma once
// The picture and the caption that the photo open dialog shows for the file under the cursor,
// decoded by our own image I/O (the dialog widget never touches the image library).
#include <QImage>
#include <QString>

namespace qv {

class TQvBitmap;

struct TPhotoPreview {
  QImage image;  // null when the file could not be decoded
  QString info;  // "<width> × <height>" and the format description, or why nothing is shown
};

// Decodes `path` and returns it scaled to fit `box` (never enlarged), with its size and format.
TPhotoPreview LoadPhotoPreview(const QString& path, QSize box);

// A deep copy of the buffer as a Qt image; null for formats without a display form here.
QImage BitmapToImage(TQvBitmap& bitmap);

}  // namespace qv
