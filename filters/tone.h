// Monotone, binarisation, negative and the rounded shift.
#pragma once

#include "filters/recolour_step.h"
#include "raster/hex_channels.h"
#include "raster/numeric.h"
#include "raster/texts.h"

namespace quorvel {

// ((b * 65280) div 65536) * 65536 + ((g * 255) div 256) * 256 + r, for channels
// 0..255: red is placed as given, green and blue one lower (0 stays 0), so
// white composes to red 255, green 254, blue 254.
constexpr ColorValue composeScaledColor(int32_t r, int32_t g, int32_t b) {
  return ((b * 65280) / 65536) * 65536 + ((g * 255) / 256) * 256 + r;
}

// grey = (toInt32(blue part / 65280) + toInt32(green part / 255) + red part) div 3,
// composed scaled. The divisors put blue and green on a scale of 0..256.
inline ColorValue monotone(ColorValue v) {
  const int32_t b1 = toInt32(bluePart(v) / 65280.0);
  const int32_t g1 = toInt32(greenPart(v) / 255.0);
  const int32_t grey = (b1 + g1 + redPart(v)) / 3;
  return composeScaledColor(grey, grey, grey);
}

// White where v div 10000000 = 1 (v >= 10000000: the whole value is the
// threshold, not a brightness), black elsewhere.
constexpr ColorValue blackWhiteBinarise(ColorValue v) { return v / 10000000 == 1 ? kWhite : 0; }

// (v div 10000000) * 5000000 + 8388608: blue 128 below the threshold,
// red 64, green 75, blue 204 from it on.
constexpr ColorValue blueBinarise(ColorValue v) { return (v / 10000000) * 5000000 + 8388608; }

// -(v + 1), from -16777216 to -1: its low 24 bits hold 255 minus each channel,
// which is the colour writePoint keeps.
constexpr ColorValue negate(ColorValue v) { return -(v + 1); }

// toInt32(v * 256 * 256 / 16777216) in reals: v / 256 rounded on the dropped
// red, a half to the even neighbour. The + 1 may carry out of green.
inline ColorValue roundedShift(ColorValue v) { return toInt32(static_cast<double>(v) * 256 * 256 / 16777216); }

// grey = toInt16((red + green + blue) / 3) of the hexadecimal split's values,
// written unscaled. The texts stay from the previous pixel when a value does
// not split, after the "?a" box.
struct RoundedMonotoneStep {
  HexChannelValues channels;  // what the texts stand for

  void operator()(PixelTarget& t, int x, int y, ColorValue v) {
    if (!splitHexChannelValues(v, channels)) t.host.showMessage(kSplitFailedA);
    const int32_t grey = toInt16((channels.red + channels.green + channels.blue) / 3.0);
    writePoint(t.result, x, y, composeColor(grey, grey, grey));
  }
};

// The steps of the six commands; menuMy2 is RoundedMonotoneStep above.
using MonotoneStep = RecolourStep<&monotone>;                      // menuMz5
using BlackWhiteBinariseStep = RecolourStep<&blackWhiteBinarise>;  // menuMx3
using NegativeStep = RecolourStep<&negate>;                        // menuMz1
using BlueBinariseStep = RecolourStep<&blueBinarise>;              // menuMx2
using RoundedShiftStep = RecolourStep<&roundedShift>;              // menuMz2

}  // namespace quorvel
