// A still as the stack reads and writes it: grey or RGB, 8 or 16 bits per
// channel, each channel a plane of packed rows of its own.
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

  // Row y of channel c: width samples, bytes at depth 8, words at 16.
  uint8_t* row8(int c, int y) { return bytes_.get() + offset(c, y); }
  const uint8_t* row8(int c, int y) const { return bytes_.get() + offset(c, y); }
  uint16_t* row16(int c, int y) { return words_.get() + offset(c, y); }
  const uint16_t* row16(int c, int y) const { return words_.get() + offset(c, y); }

  // Row y from pixels of `step` samples side by side (the first channels()
  // of each taken), and row y to pixels of channels() samples side by side,
  // as picture files hold them; of the picture's own depth.
  void putRow(int y, const void* pixels, int step);
  void getRow(int y, void* pixels) const;

  // Channel c (0 red or grey, 1 green, 2 blue); a grey picture gives its
  // one channel for every c, so grey stacks with RGB as R = G = B.
  PlaneView plane(int c) const;
  PlaneTarget target(int c);

 private:
  struct Free {
    void operator()(void* p) const;
  };
  size_t offset(int c, int y) const { return (static_cast<size_t>(c) * height_ + y) * static_cast<size_t>(width_); }

  int width_ = 0;
  int height_ = 0;
  int channels_ = 0;
  int depth_ = 8;
  std::unique_ptr<uint8_t[], Free> bytes_;
  std::unique_ptr<uint16_t[], Free> words_;
};

// Pixels of `step` samples side by side (the first `channels` of each
// taken) into `channels` rows of their own, `width` samples of `depth`
// (bytes at 8 bits, words at 16).
void spreadPixels(const void* pixels, int step, int width, int channels, int depth, void* const* rows);

// A surface's pixels as an 8-bit RGB picture, and an 8-bit picture as a
// surface (grey as R = G = B); rows shared among `threads` threads (0: every core).
Picture pictureOfSurface(const Surface& s, int threads = 0);
Surface surfaceOfPicture(const Picture& p, int threads = 0);

// The picture at 8 bits: each 16-bit v as v / 257 rounded to nearest (257
// is odd, so there is no tie). An 8-bit picture is moved through.
Picture toDepth8(Picture p, int threads = 0);

}  // namespace quorvel::stack
