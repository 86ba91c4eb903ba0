// The row-by-row walk over surface A.
#pragma once

#include "raster/surface.h"

namespace quorvel {

// Visits every pixel of `a` once, rows from the top, each row from the left,
// calling step(x, y, v). After each row, rowDone(rowsFinished) updates the
// caption and yields; when it returns false the scan stops and so does this
// function's true result. This is the read-until-(-1) walk: a row ends where
// readPoint gives -1, the scan where that happens at x = 0.
template <class Step, class RowDone>
bool PixelScan(const Surface& a, Step&& step, RowDone&& rowDone) {
  const int width = a.width();
  const int height = a.height();
  if (width == 0) return true;
  for (int y = 0; y < height; ++y) {
    const ColorValue* row = a.row(y);
    for (int x = 0; x < width; ++x) step(x, y, row[x]);
    if (!rowDone(y + 1)) return false;
  }
  return true;
}

// The same walk handing a whole row at a time to rowStep(y, row, width), for
// steps whose row form is proven to write what their pixel form writes.
template <class RowStep, class RowDone>
bool PixelScanRows(const Surface& a, RowStep&& rowStep, RowDone&& rowDone) {
  const int width = a.width();
  const int height = a.height();
  if (width == 0) return true;
  for (int y = 0; y < height; ++y) {
    rowStep(y, a.row(y), width);
    if (!rowDone(y + 1)) return false;
  }
  return true;
}

}  // namespace quorvel
