// A still as the stack reads and writes it: grey or RGB, 8 or 16 bits per
// channel, the channels of a pixel side by side and the rows packed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "raster/surface.h"
#include "stack/plane_stack.h"

namespace quorvel::stack {

class Picture {
 public:
  Picture() = default;
  // width x height with `channels` (1 grey, 3 RGB) of `depth` (8 or 16)
  // bits; the samples are left for the caller to write.
  static Picture allocate(int width, int height, int channels, int depth);

  int width() const { return width_; }
  int height() const { return height_; }
  int channels() const { return channels_; }
  int depth() const { return depth_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  size_t sampleCount() const { return static_cast<size_t>(width_) * height_ * channels_; }

  // Rows of width * channels samples; bytes8 at depth 8, words16 at 16.
  uint8_t* bytes8() { return bytes_.get(); }
  const uint8_t* bytes8() const { return bytes_.get(); }
  uint16_t* words16() { return words_.get(); }
  const uint16_t* words16() const { return words_.get(); }

  // Channel c (0 red or grey, 1 green, 2 blue); a grey picture gives its
  // one channel for every c, so grey stacks with RGB as R = G = B.
  PlaneView plane(int c) const;
  PlaneTarget target(int c);

 private:
  int width_ = 0;
  int height_ = 0;
  int channels_ = 0;
  int depth_ = 8;
  std::unique_ptr<uint8_t[]> bytes_;
  std::unique_ptr<uint16_t[]> words_;
};

// A surface's pixels as an 8-bit RGB picture, and an 8-bit picture as a
// surface (grey as R = G = B).
Picture pictureOfSurface(const Surface& s);
Surface surfaceOfPicture(const Picture& p);

// The picture at 8 bits: each 16-bit v as v / 257 rounded to nearest (257
// is odd, so there is no tie). An 8-bit picture is moved through.
Picture toDepth8(Picture p);

}  // namespace quorvel::stack
