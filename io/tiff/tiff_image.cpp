// The pixel pass of the TIFF reader: allocate the buffer (and the alpha mask) for the image the
// header pass chose, decode its strips, tiles or embedded JPEG, and turn it upright when asked.
#include <algorithm>
#include <new>
#include <stdexcept>

#include "io/tiff/tiff_internal.h"
#include "proc/flip_rotate.h"

namespace qv {

namespace {

// The alpha mask follows the image through the same turn: stored (x, y) goes to the displayed
// position of the orientation.
void OrientMask(TQvMask& mask, int orientation) {
  const int32_t w = mask.Width(), h = mask.Height();
  if (w <= 0 || h <= 0 || orientation < 2 || orientation > 8) return;
  const bool swap = orientation >= 5;
  TQvMask turned;
  turned.Allocate(swap ? h : w, swap ? w : h, 8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t tx = x, ty = y;
      switch (orientation) {
        case 2: tx = w - 1 - x; break;
        case 3: tx = w - 1 - x; ty = h - 1 - y; break;
        case 4: ty = h - 1 - y; break;
        case 5: tx = y; ty = x; break;
        case 6: tx = h - 1 - y; ty = x; break;
        case 7: tx = h - 1 - y; ty = w - 1 - x; break;
        case 8: tx = y; ty = w - 1 - x; break;
      }
      turned.SetPixel(tx, ty, mask.GetPixel(x, y));
    }
  turned.Full = mask.Full;
  mask = std::move(turned);
}

// Restores the bitmap's row access mode on every way out.
struct AccessRestore {
  TQvBitmap& bitmap;
  uint8_t mode;
  ~AccessRestore() { bitmap.RowAccess = mode; }
};

}  // namespace

bool ReadTiffImagePixels(TTiffImageHeader& header, sys::Stream& Stream, TQvBitmap& Bitmap,
                         std::unique_ptr<TQvMask>& Mask, TProgressRec& Progress) {
  TTIFFVars& v = header.vars;
  TIOParamsVals& P = *v.Params;
  const int64_t base = header.base;
  const bool tiled = header.tiled;
  try {
    if (!v.IgnoreAlpha) {
      if (header.wantsMask && !Mask) Mask = std::make_unique<TQvMask>();
      if (Mask) {
        Mask->Allocate(v.ImageWidth, v.ImageLength, 8);
        Mask->Fill(255);
      }
      v.Mask = Mask.get();
    }

    AccessRestore restore{Bitmap, Bitmap.RowAccess};
    // Tiles and JPEG chunks may write parts of rows: a file-located buffer must read the rest back.
    Bitmap.RowAccess = tiled || v.Compression == 7 ? kAccessReadWrite : kAccessWrite;

    if (header.path == TTiffPixelPath::OldStyleJpeg) {
      ReadOldStyleJpeg(v, Stream, base, Bitmap, Progress);
    } else {
      if (v.ImageWidth == 0 || v.ImageLength == 0) {
        Progress.Abort();
        return false;
      }
      if (header.path == TTiffPixelPath::None) {
        // Nothing could be drawn: leave the buffer without pixels, at the image's size.
        Bitmap.AllocateBuffer(v.ImageWidth, v.ImageLength, PixelFormat::None);
        return false;
      }
      const PixelFormat format = header.format;
      Bitmap.AllocateBuffer(v.ImageWidth, v.ImageLength, format);
      if (format == PixelFormat::Palette8) {
        const size_t n = std::min<size_t>(v.Palette.size(), 256);
        for (size_t i = 0; i < n; ++i) Bitmap.SetPaletteEntry(static_cast<int32_t>(i), v.Palette[i]);
      }

      if (tiled) {
        // Tiles need both sides; without a tile table the strip table stands in for it.
        if (v.TileWidth >= 1 && v.TileLength >= 1) {
          if (v.TileOffsets.empty()) {
            v.TileOffsets = std::move(v.StripOffsets);
            v.TileByteCounts = std::move(v.StripByteCounts);
          }
          ReadTiffTiles(v, Stream, base, Bitmap, Progress);
        }
      } else {
        ReadTiffStrips(v, Stream, base, Bitmap, Progress);
      }
    }
  } catch (const std::bad_alloc&) {
    Progress.Abort();
    return false;
  } catch (const std::length_error&) {
    Progress.Abort();
    return false;
  } catch (const std::runtime_error&) {
    // The buffer refuses sizes it cannot address.
    Progress.Abort();
    return false;
  }

  if (Progress.Aborted()) return false;  // the rows already drawn stay
  if (!v.PixelsDrawn) {
    if (Bitmap.HasPixels() && !(v.Compression == 6 && v.JPEGProc < 2))
      Bitmap.AllocateBuffer(v.ImageWidth, v.ImageLength, PixelFormat::None);
    return false;
  }
  if (P.TiffApplyOrientation && v.Orientation >= 2 && v.Orientation <= 8) {
    // Only colour and bilevel buffers turn; a mask exists only for colour images.
    const bool turns = Bitmap.PixelFormat() == PixelFormat::Rgb24 || Bitmap.PixelFormat() == PixelFormat::Mono1;
    TurnToOrientation(Bitmap, v.Orientation);
    if (turns && v.Mask) OrientMask(*v.Mask, v.Orientation);
  }
  return true;
}


bool DecodeTiffStream(TQvBitmap* Bitmap, sys::Stream& Stream, int32_t& ImageCount, TIOParamsVals* Params,
                      TProgressRec& Progress, std::unique_ptr<TQvMask>& Mask, const TTiffReadOptions& options) {
  TTiffImageHeader header;
  if (!ReadTiffImageHeader(Stream, Params, Progress, options, ImageCount, header)) return false;
  if (options.paramsOnly || !Bitmap) return false;
  return ReadTiffImagePixels(header, Stream, *Bitmap, Mask, Progress);
}

}  // namespace qv
