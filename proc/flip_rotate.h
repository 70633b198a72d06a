#pragma once
// Mirroring, flipping and right-angle turns applied directly to a buffer (no undo, no notice).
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
// and keep their format; Mono1 turns by exactly 90, −90, 270, 180 or −180. A turn releases the
// alpha plane. Angles that are not right angles leave the image unchanged; `antialias`,
// `background` and `progress` would serve only those.
void RotateImage(TQvBitmap& image, bool antialias, double angle, TRGB background,
                 const TQvProgressEvent& progress = {}, void* sender = nullptr);

}  // namespace qv
