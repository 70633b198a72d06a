/*
 * Makes a small preview of a photo file for the open dialog. LoadPhotoPreview decodes the file
 * with TQvImageIO and hands the bitmap to BitmapToImage. That function maps the bitmap's pixel
 * format to a QImage format and copies the rows, converting only floating-point pixels. The
 * caption is built from the reader's width, height and file type, with a colour kind in the
 * window's language. The image is shrunk to fit the box. Every failure comes back as a null image
 * with a caption explaining it.
 */
#include "app/qt/photo_preview.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "app/qt/qt_platform.h"
#include "app/qt/translation.h"
#include "app/qt/window_texts.h"
#include "image/format_table.h"
#include <QFileInfo>
#include "io/image_io.h"

namespace qv {

QImage BitmapToImage(TQvBitmap& bitmap) {
  if (!bitmap.HasPixels()) return {};
  const int w = bitmap.Width();
  const int h = bitmap.Height();
  QImage image;
  switch (bitmap.PixelFormat()) {
    // The bytes of each row are copied unchanged below, so each QImage format here must share the
    // bitmap's layout.
    case PixelFormat::Rgb24: image = QImage(w, h, QImage::Format_BGR888); break;
    case PixelFormat::Gray8: image = QImage(w, h, QImage::Format_Grayscale8); break;
    case PixelFormat::Gray16: image = QImage(w, h, QImage::Format_Grayscale16); break;
    case PixelFormat::Mono1:
      image = QImage(w, h, QImage::Format_Mono);
      image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});  // 1 = white
      break;
    case PixelFormat::Palette8: {
      image = QImage(w, h, QImage::Format_Indexed8);
      QList<QRgb> table;
      // The count is clamped to 0–256 and the table always gets 256 entries, with default TRGB
      // values past the count, so any index byte has a colour.
      const int count = std::max(0, std::min(256, static_cast<int>(bitmap.PaletteCount())));
      for (int i = 0; i < 256; ++i) {
        const TRGB e = i < count ? bitmap.GetPaletteEntry(i) : TRGB{};
        table.append(qRgb(e.r, e.g, e.b));
      }
      image.setColorTable(table);
      break;
    }
    // An 8-bit gray target; each float is converted per pixel in the loop below.
    case PixelFormat::Float32: image = QImage(w, h, QImage::Format_Grayscale8); break;
    // Any other format gives a null image, which LoadPhotoPreview reports as unreadable.
    default: return {};
  }
  if (image.isNull()) return {};
  // The shorter of the two row lengths is copied, so padding on either side cannot overrun the
  // other.
  const int rowBytes = std::min<int>(static_cast<int>(image.bytesPerLine()), bitmap.RowLen());
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = bitmap.RowPointer(y);
    uchar* dst = image.scanLine(y);
    if (bitmap.PixelFormat() == PixelFormat::Float32) {
      const auto* f = reinterpret_cast<const float*>(src);
      for (int x = 0; x < w; ++x) {
        // Clamped to 0–1, then rounded: 0.5 gives 0.5×255+0.5 = 128.0, stored as 128.
        const float v = std::clamp(f[x], 0.0f, 1.0f);
        dst[x] = static_cast<uchar>(v * 255.0f + 0.5f);
      }
    } else {
      std::memcpy(dst, src, static_cast<size_t>(rowBytes));
    }
  }
  return image;
}

TPhotoPreview LoadPhotoPreview(const QString& path, QSize box) {
  TPhotoPreview preview;
  try {
    TQvImageIO io;
    const std::string file = FromQ(path);
    io.LoadFile(file);
    const TIOParamsVals& params = io.Params();
    // An aborted load yields a null image and so the unreadable caption.
    QImage image = io.Aborting ? QImage() : BitmapToImage(*io.Bitmap());
    if (image.isNull()) {
      preview.info = Tr(texts::kPreviewUnreadable);
      return preview;
    }
    // The kind of file by its usual extension and the kind of colour, in the window's language
    // (the reader's own description is English).
    const TQvFileFormatInfo* format = FindFileFormat(params.FileType);
    // The format table's first extension names the kind; an unknown type falls back to the file's
    // own suffix, uppercased.
    const QString kind = format ? ToQ(format->FirstExtension()).toUpper() : QFileInfo(path).suffix().toUpper();
    const char* colour = texts::kPreviewColour;
    switch (io.Bitmap()->PixelFormat()) {
      case PixelFormat::Gray8:
      case PixelFormat::Gray16:
      case PixelFormat::Float32: colour = texts::kPreviewGray; break;
      case PixelFormat::Mono1: colour = texts::kPreviewBilevel; break;
      case PixelFormat::Palette8: colour = texts::kPreviewPalette; break;
      default: break;
    }
    preview.info = Tr(texts::kPreviewCaption).arg(params.Width).arg(params.Height).arg(kind, Tr(colour));
    // Only larger images are scaled; smaller ones are shown at their own size.
    if (image.width() > box.width() || image.height() > box.height())
      image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    preview.image = image;
  } catch (const std::exception& e) {
    // The exception's text becomes the caption and the image stays null.
    preview.info = ToQ(e.what());
  }
  return preview;
}

}  // namespace qv
