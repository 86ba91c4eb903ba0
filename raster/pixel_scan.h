// The row-by-row walk over surface A.
#pragma once

#include "raster/surface.h"

namespace quorvel {

// Visits rows from..to-1 of `a` (the whole scan is rows 0 to the height),
// each row once, calling rowStep(y, row, width) with the row's pixels from
// the left, and after each row rowDone(y + 1). When rowDone returns false the
// walk stops and so does this function's true result. This is the
// read-until-(-1) walk: a row ends where readPoint gives -1, the scan where
// that happens at x = 0, so a picture 0 pixels wide has no rows.
template <class RowStep, class RowDone>
bool PixelScan(const Surface& a, int from, int to, RowStep&& rowStep, RowDone&& rowDone) {
  const int width = a.width();
  if (width == 0) return true;
  for (int y = from; y < to; ++y) {
    rowStep(y, a.row(y), width);
    if (!rowDone(y + 1)) return false;
  }
  return true;
}

}  // namespace quorvel
