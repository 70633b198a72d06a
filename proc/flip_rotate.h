#pragma once
// Mirroring, flipping and turns applied directly to a buffer (no undo, no notice).
#include <cstdint>

#include "image/bitmap.h"
#include "image/pixel_format.h"
#include "proc/progress.h"

namespace qv {

// direction 0: mirror left-right; 1: flip top-bottom. Rgb24 and Mono1 only; other formats are left
// alone. The image loses its alpha plane.
void FlipImage(TQvBitmap& image, uint8_t direction);

// Turns the image by `angle` degrees, counter-clockwise for positive angles. Rgb24 and the other
// whole-byte formats take the angle in thousandths of a degree (90.0004 is 90, 360 is no change)
// and keep their format; Mono1 turns by exactly 90, −90, 270, 180 or −180 as bits and by any other
// angle as below. Right angles are exact quarter turns. What remains of another angle after the
// quarter turns (−45..45) is applied by three shears onto a canvas just large enough for the whole
// turned image (TurnedCanvasSize in proc/rotate_shear.h), the uncovered area being `background` for Rgb24 and, for the
// other formats, white when every channel of `background` is non-zero, else black. Only Rgb24
// blends with `antialias`; the others take the nearest pixel. `progress` hears the percentage of a
// non-right-angle turn. A turn releases the alpha plane; a full circle changes nothing. A turn whose
// canvas could not be held leaves the image unchanged.
void RotateImage(TQvBitmap& image, bool antialias, double angle, TRGB background,
                 const TQvProgressEvent& progress = {}, void* sender = nullptr);

// Turns an image stored in EXIF/TIFF orientation 2…8 to the way it is displayed (1 and any other
// value: no change), with the flips and quarter turns above.
void TurnToOrientation(TQvBitmap& image, int orientation);

}  // namespace qv
