/*
 * Converts a Surface to a 32-bit Qt image, either whole into a new image or as a band of rows into
 * an existing one.
 */
#include "platform/qt_surface_image.h"

#include <algorithm>

namespace quorvel {

// Both row bounds are inclusive and clamped to what the two images share, so a band outside copies
// nothing.
void copyRows(const Surface& surface, QImage& image, int first, int last) {
  first = std::max(first, 0);
  last = std::min({last, surface.height() - 1, image.height() - 1});
  const int width = std::min(surface.width(), image.width());
  for (int y = first; y <= last; ++y) {
    const ColorValue* src = surface.row(y);
    auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // For example, 0x00112233 becomes 0xFF332211.
      const uint32_t v = static_cast<uint32_t>(src[x]);
      // red is the low byte of a colour value, blue the high one
      dst[x] = 0xFF000000u | (v & 0xFFu) << 16 | (v & 0xFF00u) | (v >> 16 & 0xFFu);
    }
  }
}

QImage toQImage(const Surface& surface) {
  if (surface.empty()) return {};
  QImage image(surface.width(), surface.height(), QImage::Format_RGB32);
  copyRows(surface, image, 0, surface.height() - 1);
  return image;
}

}  // namespace quorvel
