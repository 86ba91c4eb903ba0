// The two means of two colour values.
#pragma once

#include "raster/color_value.h"
#include "raster/numeric.h"

namespace quorvel {

// Per channel (a + b) div 2: the half is dropped and no channel carries.
// Written on the channel parts so it takes any two values, -1 included.
constexpr ColorValue meanTruncated(ColorValue v, ColorValue w) {
  const int32_t bv = bluePart(v);
  const int32_t bw = bluePart(w);
  return ((bv + bw) / 131072) * 65536 + (((v / 256) * 256 + (w / 256) * 256 - bv - bw) / 512) * 256 +
         (v % 256 + w % 256) / 2;
}

// toInt32(v * 0.5 + w * 0.5): the two values averaged as whole numbers, an
// exact half to the even neighbour, so channels carry into each other.
// Both halves are exact in double, so whole-number rounding gives the same.
constexpr ColorValue meanWhole(ColorValue v, ColorValue w) {
  return static_cast<ColorValue>(halfTiesToEven(int64_t{v} + int64_t{w}));
}

}  // namespace quorvel
