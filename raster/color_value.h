// Colour values and the ways commands take them apart.
#pragma once

#include <cstdint>

namespace quorvel {

// red + 256 * green + 65536 * blue, each channel 0..255; -1 means "no pixel"
// (what a read outside a surface gives).
using ColorValue = int32_t;

inline constexpr ColorValue kNoPixel = -1;
inline constexpr ColorValue kWhite = 16777215;

// Scale of each channel inside a colour value.
inline constexpr int32_t kBlueScale = 65536;
inline constexpr int32_t kGreenScale = 256;
inline constexpr int32_t kRedScale = 1;

struct Channels {
  int32_t red = 0;
  int32_t green = 0;
  int32_t blue = 0;
  friend bool operator==(const Channels&, const Channels&) = default;
};

// Arithmetic split of a value in 0..16777215.
constexpr Channels splitChannels(ColorValue v) { return {v % 256, (v / 256) % 256, v / 65536}; }

// Channel parts: each channel left in its place, so v = blue + green + red part.
constexpr int32_t bluePart(ColorValue v) { return (v / 65536) * 65536; }
constexpr int32_t greenPart(ColorValue v) { return (v / 256) * 256 - bluePart(v); }
constexpr int32_t redPart(ColorValue v) { return v % 256; }

// red + 256 * green + 65536 * blue, channels taken as given (no clamping).
constexpr ColorValue composeColor(int32_t red, int32_t green, int32_t blue) { return red + 256 * green + 65536 * blue; }

}  // namespace quorvel
