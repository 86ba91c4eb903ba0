// The block transfer that combines one surface's image into another's with a
// raster operation, bit by bit on the 8-bit channels.
#pragma once

#include <cstdint>

#include "raster/surface.h"

namespace quorvel {

// Raster-operation codes, S the source pixel, D the destination pixel.
inline constexpr uint32_t kSrcAnd = 0x008800C6;     // S AND D
inline constexpr uint32_t kSrcErase = 0x00440328;   // S AND (NOT D)
inline constexpr uint32_t kSrcInvert = 0x00660046;  // S XOR D

// Combines the w x h block of `src` at (sx, sy) into `dst` at (dx, dy). The
// block is clipped to `dst`; where it reaches beyond `src`, `dst` keeps its
// own pixels. Returns false, writing nothing, for a code other than the three.
bool bitBlt(Surface& dst, int dx, int dy, int w, int h, const Surface& src, int sx, int sy, uint32_t rop);

}  // namespace quorvel
