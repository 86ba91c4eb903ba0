// A whole BMP file held in memory, decoded into a fresh surface.
#include <new>

#include "platform/bmp_codec.h"

namespace quorvel::bmp {

// Reads the headers into a Layout, then passes the bytes from its pixel offset on to the
// run-length or the uncompressed decoder.
bool decodeBmpWithin(const uint8_t* data, size_t size, size_t maxPixels, Surface& out, Failure& reason,
                     const Between& between) {
  Layout layout;
  // The head is the whole file here, so both lengths are `size` and no profile is left pending.
  if (!readLayout(data, size, size, maxPixels, layout, reason)) return false;
  const uint8_t* pixels = data + layout.pixelOffset;
  const size_t pixelBytes = size - static_cast<size_t>(layout.pixelOffset);
  try {
    if (layout.compressed()) return decodeRle(pixels, pixelBytes, layout, out, reason, between);
    return decodeUncompressed(pixels, pixelBytes, layout, out, reason);
  } catch (const std::bad_alloc&) {
    reason = failureOf(FailureKind::notEnoughMemory);
    return false;
  }
}

}  // namespace quorvel::bmp
