// Horizontal blur: the look of a sideways shake.
#pragma once

#include "raster/command_frame.h"
#include "raster/means.h"

namespace quorvel {

// Each pixel becomes meanTruncated of the pixels two places to its left and
// right on surface A; a side that lies outside the row counts as the pixel
// itself. Surface A is never written, so the scan order does not matter.
struct BlurStep {
  void operator()(PixelTarget& t, int x, int y, ColorValue centre) {
    ColorValue left = readPoint(t.a, x - 2, y);
    ColorValue right = readPoint(t.a, x + 2, y);
    if (left == kNoPixel) left = centre;
    if (right == kNoPixel) right = centre;

    writePoint(t.result, x, y, meanTruncated(left, right));
  }
};

}  // namespace quorvel
