// The hexadecimal-text split of a colour value into "&Hxx" channel texts.
#pragma once

#include <string>
#include <string_view>

#include "raster/color_value.h"

namespace quorvel {

// The three texts a command keeps between pixels; all start empty.
struct ChannelTexts {
  std::string blue;
  std::string green;
  std::string red;
};

// Value of the hexadecimal digits behind "&H"; the empty text gives 0.
int32_t hexValue(std::string_view text);

// Rewrites the texts from the upper-case hexadecimal text of v (eight digits
// for a negative value). Returns false, leaving the texts as they were, when
// that text is not 1 to 6 digits long: the caller then shows its label.
bool splitHexChannels(ColorValue v, ChannelTexts& texts);

// The same split kept as the numbers the texts stand for, for the per-pixel
// loops: hexValue of each text. A value splits exactly when it lies in
// 0..16777215, and then the texts hold its channels.
struct HexChannelValues {
  int32_t blue = 0;
  int32_t green = 0;
  int32_t red = 0;
};

inline bool splitHexChannelValues(ColorValue v, HexChannelValues& values) {
  if (static_cast<uint32_t>(v) > 16777215u) return false;
  values.red = v & 0xFF;
  values.green = (v >> 8) & 0xFF;
  values.blue = v >> 16;
  return true;
}

}  // namespace quorvel
