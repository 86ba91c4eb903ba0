#include "raster/row_scan.h"

namespace quorvel {

BandWindows& bandWindows() {
  thread_local BandWindows windows;
  return windows;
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

}  // namespace quorvel
