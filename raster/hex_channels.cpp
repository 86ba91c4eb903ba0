/*
 * Splits a colour value into three "&Hxx" texts by cutting up its hexadecimal digits, and reads
 * such a text back as a number.
 */
#include "raster/hex_channels.h"

#include <cstdio>

namespace quorvel {

int32_t hexValue(std::string_view text) {
  // The first two characters are skipped unchecked as the prefix; "&H1F" gives 1 * 16 + 15 = 31,
  // and "&H" alone gives 0.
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

bool splitHexChannels(ColorValue v, ChannelTexts& texts) {
  char buffer[16];
  const int length = std::snprintf(buffer, sizeof buffer, "%X", static_cast<uint32_t>(v));
  const std::string h(buffer, static_cast<size_t>(length));
  // chars(i, n): n characters of h from position i, counting from 1.
  auto chars = [&h](size_t i, size_t n) { return h.substr(i - 1, n); };
  // Short values are padded with zeros: 0x12345 has five digits and gives "&H01", "&H23", "&H45".
  switch (length) {
    case 1: texts = {"&H00", "&H00", "&H0" + h}; return true;
    case 2: texts = {"&H00", "&H00", "&H" + h}; return true;
    case 3: texts = {"&H00", "&H0" + chars(1, 1), "&H" + chars(2, 2)}; return true;
    case 4: texts = {"&H00", "&H" + chars(1, 2), "&H" + chars(3, 2)}; return true;
    case 5: texts = {"&H0" + chars(1, 1), "&H" + chars(2, 2), "&H" + chars(4, 2)}; return true;
    case 6: texts = {"&H" + chars(1, 2), "&H" + chars(3, 2), "&H" + chars(5, 2)}; return true;
    // Seven or eight digits, as every negative value has, leave texts unchanged.
    default: return false;
  }
}

}  // namespace quorvel
