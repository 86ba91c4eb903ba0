#include "raster/row_scan.h"

namespace quorvel {

BandWindows& bandWindows() {
  thread_local BandWindows windows;
  return windows;
}

std::vector<uint8_t>& bandBytes(int which) {
  thread_local std::array<std::vector<uint8_t>, 2> bytes;
  return bytes[static_cast<size_t>(which)];
}

void holdRows(Surface& window, int width, int height, int first, int end) {
  first = std::max(first, 0);
  end = std::min(end, height);
  const int count = std::max(0, end - first);
  if (window.width() != width || window.height() != height || window.capacity() < count) {
    // Room for a little more, so that a neighbouring band's few extra rows
    // do not call for new memory.
    window = Surface::window(width, height, count + count / 4 + 4);
  }
  window.slideTo(first, count);
}

void fillBandWindows(BandWindows& w, Surfaces& s, RowPictures& pictures, int scanFrom, int scanTo, int resultFrom,
                     int resultTo) {
  Failure reason;
  holdRows(w.a, s.a.width(), s.a.height(), scanFrom, scanTo);
  if (!pictures.a->readRows(w.a, w.a.firstRow(), w.a.endRow(), reason)) pictures.noteReadFailure(reason, "a.bmp");
  if (pictures.b) {
    holdRows(w.b, s.b.width(), s.b.height(), scanFrom, scanTo);
    if (!pictures.b->readRows(w.b, w.b.firstRow(), w.b.endRow(), reason)) pictures.noteReadFailure(reason, "b.bmp");
  }
  // The base image's rows, from the source window that holds them already.
  const Surface& base = pictures.b ? w.b : w.a;
  holdRows(w.result, s.result.width(), s.result.height(), resultFrom, resultTo);
  const int first = w.result.firstRow(), end = w.result.endRow();
  if (end > first) std::copy_n(base.row(first), size_t(end - first) * size_t(w.result.width()), w.result.row(first));
}

}  // namespace quorvel
