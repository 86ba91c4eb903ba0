// Putting a surface on the screen through the window toolkit.
#pragma once

#include <QImage>

#include "raster/surface.h"

namespace quorvel {

// A copy of the surface as a 32-bit opaque image.
QImage toQImage(const Surface& surface);

// Copies rows first..last (clipped to both) of the surface into `image`, which
// has the surface's size.
void copyRows(const Surface& surface, QImage& image, int first, int last);

}  // namespace quorvel
