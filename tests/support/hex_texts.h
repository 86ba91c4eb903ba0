// The hexadecimal-text split of a colour value into "&Hxx" channel texts,
// letter for letter as the averaging's formula is worded: the reference the
// program's number split (raster/hex_channels.h) is tested against.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "raster/color_value.h"

namespace quorvel::testing {

// The three texts a command keeps between pixels; all start empty.
struct ChannelTexts {
  std::string blue;
  std::string green;
  std::string red;
};

// Value of the hexadecimal digits behind "&H"; the empty text gives 0.
inline int32_t hexValue(std::string_view text) {
  if (text.size() < 2) return 0;
  int32_t value = 0;
  for (char c : text.substr(2)) {
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else break;
    value = value * 16 + digit;
  }
  return value;
}

// Rewrites the texts from the upper-case hexadecimal text of v (eight digits
// for a negative value). Returns false, leaving the texts as they were, when
// that text is not 1 to 6 digits long.
inline bool splitHexChannels(ColorValue v, ChannelTexts& texts) {
  char buffer[16];
  const int length = std::snprintf(buffer, sizeof buffer, "%X", static_cast<uint32_t>(v));
  const std::string h(buffer, static_cast<size_t>(length));
  // chars(i, n): n characters of h from position i, counting from 1.
  auto chars = [&h](size_t i, size_t n) { return h.substr(i - 1, n); };
  switch (length) {
    case 1: texts = {"&H00", "&H00", "&H0" + h}; return true;
    case 2: texts = {"&H00", "&H00", "&H" + h}; return true;
    case 3: texts = {"&H00", "&H0" + chars(1, 1), "&H" + chars(2, 2)}; return true;
    case 4: texts = {"&H00", "&H" + chars(1, 2), "&H" + chars(3, 2)}; return true;
    case 5: texts = {"&H0" + chars(1, 1), "&H" + chars(2, 2), "&H" + chars(4, 2)}; return true;
    case 6: texts = {"&H" + chars(1, 2), "&H" + chars(3, 2), "&H" + chars(5, 2)}; return true;
    default: return false;
  }
}

}  // namespace quorvel::testing
