// The row-by-row walk over surface A.
#pragma once

#include "raster/surface.h"

namespace quorvel {

// Hands rows from..to-1 of `a` to rowStep(y, row, width), rows from the top
// (the whole scan is rows 0 to the height; a band of the scan is a run of
// them). After each row, rowDone(rowsFinished) updates the caption and
// yields; when it returns false the scan stops and so does this function's
// true result. This is the read-until-(-1) walk: a row ends where readPoint
// gives -1, the scan where that happens at x = 0, so a surface without
// columns has no rows.
template <class RowStep, class RowDone>
bool PixelScanRows(const Surface& a, int from, int to, RowStep&& rowStep, RowDone&& rowDone) {
  const int width = a.width();
  if (width == 0) return true;
  for (int y = from; y < to; ++y) {
    rowStep(y, a.row(y), width);
    if (!rowDone(y + 1)) return false;
  }
  return true;
}

// The whole scan.
template <class RowStep, class RowDone>
bool PixelScanRows(const Surface& a, RowStep&& rowStep, RowDone&& rowDone) {
  return PixelScanRows(a, 0, a.height(), rowStep, rowDone);
}

// The same walk pixel by pixel: step(x, y, v) for every pixel of `a`, each
// row from the left.
template <class Step, class RowDone>
bool PixelScan(const Surface& a, Step&& step, RowDone&& rowDone) {
  return PixelScanRows(
      a,
      [&step](int y, const ColorValue* row, int width) {
        for (int x = 0; x < width; ++x) step(x, y, row[x]);
      },
      rowDone);
}

}  // namespace quorvel
