// Run-length coded palette indices, 8 and 4 bits per pixel.
#include <algorithm>

#include "platform/bmp_codec.h"

namespace quorvel::bmp {

bool rleCanCover(const Layout& layout, uint64_t dataBytes, Failure& reason) {
  const uint64_t pixels = static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.height);
  if (pixels <= kRleFreePixels || pixels <= (dataBytes / 2) * 255) return true;
  reason = failureOf(FailureKind::rleTooShort);
  return false;
}

// Rows run bottom-up. A code pair is either a run (count, index or two
// nibble indices taken in turn) or an escape: 0 end of line, 1 end of bitmap,
// 2 a move right and up by the next two bytes, 3..255 that many literal
// indices padded to a 16-bit boundary. Pixels the data never reaches (moved
// over, or left by an early end of line or bitmap) take palette colour 0,
// one of the renderings the BMP conformance suite accepts (its "-0" pictures).
bool decodeRle(const uint8_t* pixels, size_t size, const Layout& layout, Surface& out, Failure& reason,
               const Between& between) {
  if (!rleCanCover(layout, size, reason)) return false;
  const bool nibbles = layout.encoding == Encoding::rle4;
  const int w = layout.width;
  const int h = layout.height;
  const ColorValue* palette = layout.palette.data();
  const uint8_t* p = pixels;
  const uint8_t* const end = pixels + size;

  // The surface is filled, then decoded, in blocks of rows with `between`
  // after each: a large picture takes a while even from a small file.
  constexpr int kBlockPixels = 1 << 20;
  const int rowsPerBlock = std::max(1, kBlockPixels / w);
  const auto goOn = [&] { return !between || between(); };
  Surface s = Surface::uninitialized(w, h);
  for (int first = 0; first < h; first += rowsPerBlock) {
    const int count = std::min(rowsPerBlock, h - first);
    std::fill_n(s.row(first), static_cast<size_t>(count) * static_cast<size_t>(w), palette[0]);
    if (!goOn()) return false;
  }
  int nextBlock = rowsPerBlock;
  auto broken = [&] {
    reason = failureOf(FailureKind::brokenRle);
    return false;
  };
  int x = 0;
  int row = 0;  // counted from the bottom
  for (;;) {
    if (end - p < 2) {
      // Data may stop without the end-of-bitmap code once every row is done.
      if (row >= h) break;
      reason = failureOf(FailureKind::truncatedRle);
      return false;
    }
    if (row >= nextBlock) {
      if (!goOn()) return false;
      nextBlock = row + rowsPerBlock;
    }
    const unsigned count = p[0];
    const unsigned value = p[1];
    p += 2;
    if (count > 0) {
      if (row >= h || count > static_cast<unsigned>(w - x)) return broken();
      ColorValue* dst = s.row(h - 1 - row) + x;
      if (nibbles) {
        const ColorValue pair[2] = {palette[value >> 4], palette[value & 15]};
        for (unsigned i = 0; i < count; ++i) dst[i] = pair[i & 1];
      } else {
        std::fill_n(dst, count, palette[value]);
      }
      x += static_cast<int>(count);
    } else if (value == 0) {  // end of line
      if (row >= h) return broken();
      ++row;
      x = 0;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // move
      if (end - p < 2) {
        reason = failureOf(FailureKind::truncatedRle);
        return false;
      }
      const int dx = p[0];
      const int dy = p[1];
      p += 2;
      if (dx > w - x || dy > h - row || (row + dy == h && dx > 0)) return broken();
      x += dx;
      row += dy;
    } else {  // literal indices
      const size_t bytes = nibbles ? (value + 1) / 2 : value;
      const size_t padded = bytes + (bytes & 1);
      if (row >= h || value > static_cast<unsigned>(w - x)) return broken();
      if (static_cast<size_t>(end - p) < bytes) {
        reason = failureOf(FailureKind::truncatedRle);
        return false;
      }
      ColorValue* dst = s.row(h - 1 - row) + x;
      for (unsigned i = 0; i < value; ++i) dst[i] = palette[nibbles ? (i & 1 ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i]];
      p += std::min(padded, static_cast<size_t>(end - p));  // the data may end before the padding
      x += static_cast<int>(value);
    }
  }
  out = std::move(s);
  return true;
}

}  // namespace quorvel::bmp
