// Sunset filters and the three-level posterisation.
#pragma once

#include <string>

#include "filters/recolour_step.h"
#include "raster/numeric.h"

namespace quorvel {

// (blue part div 131072) * 65536 + (green part div 512) * 256 + (red part * 2) div 2:
// blue and green halved, red kept.
constexpr ColorValue strongSunset(ColorValue v) {
  return (bluePart(v) / 131072) * 65536 + (greenPart(v) / 512) * 256 + (redPart(v) * 2) / 2;
}

// n = toInt32(green part * 1.5); (blue part div 131072) * 65536 + (n div 512) * 256 + red part:
// blue halved, green to (3 * green) div 4, red kept.
inline ColorValue weakSunset(ColorValue v) {
  const int32_t n = toInt32(greenPart(v) * 1.5);
  return (bluePart(v) / 131072) * 65536 + (n / 512) * 256 + redPart(v);
}

// Level index 0, 1 or 2 of a channel part with channel scale `scale`:
// toInt32((part + 1) / (255 * scale + 1) * 256) div 128, in reals left to right.
inline int32_t posterLevel(int32_t part, int32_t scale) {
  const int32_t divisor = 255 * scale + 1;
  return toInt32(static_cast<double>(part + 1) / divisor * 256) / 128;
}

// The output channels of a level index: blue and green 0, 127, 255; red 0, 128, 255.
inline int32_t posterBlue(int32_t part) { return (posterLevel(part, kBlueScale) * 16711681) / 131072; }
inline int32_t posterGreen(int32_t part) { return (posterLevel(part, kGreenScale) * 65281) / 512; }
inline int32_t posterRed(int32_t part) {
  const int32_t red = posterLevel(part, kRedScale) * 128;
  return red > 255 ? 255 : red;
}

inline ColorValue threeLevelPosterise(ColorValue v) {
  return 65536 * posterBlue(bluePart(v)) + 256 * posterGreen(greenPart(v)) + posterRed(redPart(v));
}

// After each row the caption reads the rows finished, two blanks, and the red
// output of the row's last pixel.
struct PosteriseStep {
  int32_t lastRed = 0;  // red input of the last pixel written

  void operator()(PixelTarget& t, int x, int y, ColorValue v) {
    lastRed = redPart(v);
    writePoint(t.result, x, y, threeLevelPosterise(v));
  }
  std::string rowCaption(int rows) const;
};

// menuMz3 is PosteriseStep above.
using StrongSunsetStep = RecolourStep<&strongSunset>;  // menuMy5
using WeakSunsetStep = RecolourStep<&weakSunset>;      // menuMy6

}  // namespace quorvel
