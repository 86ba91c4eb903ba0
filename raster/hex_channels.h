// The hexadecimal split of a colour value into its channels, as the averaging
// and the rounded monotone take it.
#pragma once

#include <cstdint>

#include "raster/color_value.h"

namespace quorvel {

// The channels the split's three "&Hxx" texts stand for (each text's
// hexValue). The texts start empty, whose value is 0.
struct HexChannelValues {
  int32_t blue = 0;
  int32_t green = 0;
  int32_t red = 0;
};

// A value splits exactly when its upper-case hexadecimal text has 1 to 6
// digits, that is when it lies in 0..16777215, and then the texts hold its
// channels. Returns false, leaving `values` as they were, for any other
// value (-1 and every negative one have eight digits): the caller then
// shows its label.
inline bool splitHexChannelValues(ColorValue v, HexChannelValues& values) {
  if (static_cast<uint32_t>(v) > 16777215u) return false;
  values.red = v & 0xFF;
  values.green = (v >> 8) & 0xFF;
  values.blue = v >> 16;
  return true;
}

}  // namespace quorvel
