// Wide-range noise reduction within one image: a smoothing pass over the
// 13-point diamond, then an edge-restoring pass that puts a.bmp's own value
// back where a pixel stands out above a neighbour.
//
// menuMz4 is the frame with these two steps, one scan each. Both scans read
// the unchanged surface A; the result surface is the only thing written.
// The diamond reaches two rows above and below the centre.
#pragma once

#include <string>

#include "raster/command_frame.h"

namespace quorvel {

// What both passes hold: the centre of the last position processed, which
// the caption shows after each row: rows finished in this pass, two blanks,
// then its parts. A row is never empty, so the caption shows a centre of the
// pass it counts, set by that row alone.
struct DiamondPass {
  static constexpr int kReadReach = 2;
  ColorValue lastCentre = 0;

  std::string rowCaption(int rows) const { return partsCaption(rows, "  ", lastCentre); }
};

// Pass 1. mean = (Σ blue parts div 851968) × 65536 + (Σ green parts div 3328)
// × 256 + (Σ red parts) div 13 over the 13 points, written at (x, y) and then
// at the four diagonal neighbours, later writes replacing earlier ones. The
// smoothed picture so ends up one pixel up and left, but for the last row
// and column.
struct SmoothingStep : DiamondPass {
  static constexpr int kRowReach = 1;
  void operator()(PixelTarget& t, int x, int y, ColorValue c);
  void row(PixelTarget& t, int y, const ColorValue* a, int width);
};

// Pass 2. The far axis neighbours are tested with k = 64, the diagonal ones
// with 32, the near axis ones with 16; a test fires when centre part −
// neighbour part > (255 × scale + 1) / k in some channel. A pixel that stands
// out above any of them gets a.bmp's own value back, the others keep the
// smoothed value.
struct EdgeRestoringStep : DiamondPass {
  void operator()(PixelTarget& t, int x, int y, ColorValue c);
  void row(PixelTarget& t, int y, const ColorValue* a, int width);
};

}  // namespace quorvel
