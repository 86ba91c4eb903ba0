#include "platform/block_transfer.h"

#include <algorithm>

namespace quorvel {
namespace {

// Pixels hold 24 colour bits, so a bitwise operation on the whole value acts
// on each channel by itself.
struct SrcAnd {
  static ColorValue apply(ColorValue s, ColorValue d) { return s & d; }
};
struct SrcErase {
  static ColorValue apply(ColorValue s, ColorValue d) { return s & ~d; }
};
struct SrcInvert {
  static ColorValue apply(ColorValue s, ColorValue d) { return s ^ d; }
};

// [first, last) of the block along one axis, within both the destination
// (extent dstSize) and the source (extent srcSize), in destination coordinates.
struct Span {
  int64_t first;
  int64_t last;
};

Span overlap(int64_t d, int64_t length, int64_t dstSize, int64_t s, int64_t srcSize) {
  const int64_t first = std::max({d, int64_t{0}, d - s});
  const int64_t last = std::min({d + length, dstSize, d - s + srcSize});
  return {first, std::max(first, last)};
}

template <class Op>
void combine(Surface& dst, const Surface& src, Span xs, Span ys, int64_t offsetX, int64_t offsetY) {
  for (int64_t y = ys.first; y < ys.last; ++y) {
    ColorValue* out = dst.row(int(y));
    const ColorValue* in = src.row(int(y + offsetY));
    for (int64_t x = xs.first; x < xs.last; ++x) out[x] = Op::apply(in[x + offsetX], out[x]);
  }
}

}  // namespace

bool bitBlt(Surface& dst, int dx, int dy, int w, int h, const Surface& src, int sx, int sy, uint32_t rop) {
  if (rop != kSrcAnd && rop != kSrcErase && rop != kSrcInvert) return false;
  if (&dst == &src) {
    // The block may overlap itself: read from the image as it was.
    const Surface before = src;
    return bitBlt(dst, dx, dy, w, h, before, sx, sy, rop);
  }
  const Span xs = overlap(dx, w, dst.width(), sx, src.width());
  Span ys = overlap(dy, h, dst.height(), sy, src.height());
  const int64_t offsetX = int64_t{sx} - dx;
  const int64_t offsetY = int64_t{sy} - dy;
  // Surfaces that hold a band of their pictures combine the rows both hold.
  ys.first = std::max({ys.first, int64_t{dst.firstRow()}, src.firstRow() - offsetY});
  ys.last = std::min({ys.last, int64_t{dst.endRow()}, src.endRow() - offsetY});
  switch (rop) {
    case kSrcAnd: combine<SrcAnd>(dst, src, xs, ys, offsetX, offsetY); break;
    case kSrcErase: combine<SrcErase>(dst, src, xs, ys, offsetX, offsetY); break;
    case kSrcInvert: combine<SrcInvert>(dst, src, xs, ys, offsetX, offsetY); break;
  }
  return true;
}

}  // namespace quorvel
