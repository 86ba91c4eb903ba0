#include "stack/picture.h"

namespace quorvel::stack {

Picture Picture::allocate(int width, int height, int channels, int depth) {
  Picture p;
  p.width_ = width;
  p.height_ = height;
  p.channels_ = channels;
  p.depth_ = depth;
  if (depth == 8) {
    p.bytes_.reset(new uint8_t[p.sampleCount()]);
  } else {
    p.words_.reset(new uint16_t[p.sampleCount()]);
  }
  return p;
}

PlaneView Picture::plane(int c) const {
  const int offset = channels_ == 1 ? 0 : c;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(width_) * channels_;
  if (depth_ == 8) return planeView8(bytes_.get() + offset, width_, height_, stride, channels_);
  return planeView16(words_.get() + offset, depth_, width_, height_, stride, channels_);
}

PlaneTarget Picture::target(int c) {
  const PlaneView v = plane(c);
  return {const_cast<void*>(v.data), v.type, v.depth, v.width, v.height, v.stride, v.step};
}

Picture pictureOfSurface(const Surface& s) {
  Picture p = Picture::allocate(s.width(), s.height(), 3, 8);
  uint8_t* out = p.bytes8();
  for (int y = 0; y < s.height(); ++y) {
    const ColorValue* row = s.row(y);
    for (int x = 0; x < s.width(); ++x, out += 3) {
      const uint32_t v = static_cast<uint32_t>(row[x]);
      out[0] = static_cast<uint8_t>(v);
      out[1] = static_cast<uint8_t>(v >> 8);
      out[2] = static_cast<uint8_t>(v >> 16);
    }
  }
  return p;
}

Surface surfaceOfPicture(const Picture& p) {
  Surface s = Surface::uninitialized(p.width(), p.height());
  const uint8_t* in = p.bytes8();
  const int n = p.channels();
  for (int y = 0; y < p.height(); ++y) {
    ColorValue* row = s.row(y);
    for (int x = 0; x < p.width(); ++x, in += n) {
      row[x] = n == 1 ? composeColor(in[0], in[0], in[0]) : composeColor(in[0], in[1], in[2]);
    }
  }
  return s;
}

Picture toDepth8(Picture p) {
  if (p.depth() == 8) return p;
  Picture out = Picture::allocate(p.width(), p.height(), p.channels(), 8);
  const uint16_t* in = p.words16();
  uint8_t* o = out.bytes8();
  const size_t n = p.sampleCount();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = in[i];
    const uint32_t q = v / 257;
    o[i] = static_cast<uint8_t>(q + (2 * (v - q * 257) > 257 ? 1 : 0));
  }
  return out;
}

}  // namespace quorvel::stack
