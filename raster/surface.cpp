#include "raster/surface.h"

#include <algorithm>

namespace quorvel {

Surface& Surface::operator=(const Surface& other) {
  if (this == &other) return *this;
  Surface copy = uninitialized(other.width_, other.height_);
  if (other.pixels_) std::copy_n(other.pixels_.get(), other.pixelCount(), copy.pixels_.get());
  *this = std::move(copy);
  return *this;
}

Surface Surface::uninitialized(int width, int height) {
  Surface s;
  if (width <= 0 || height <= 0) return s;
  s.width_ = width;
  s.height_ = height;
  s.pixels_.reset(new ColorValue[s.pixelCount()]);
  return s;
}

Surface Surface::blank(int width, int height) {
  Surface s = uninitialized(width, height);
  if (s.pixels_) std::fill_n(s.pixels_.get(), s.pixelCount(), 0);
  return s;
}

bool operator==(const Surface& a, const Surface& b) {
  if (a.width_ != b.width_ || a.height_ != b.height_) return false;
  if (a.pixelCount() == 0) return true;
  return std::equal(a.pixels_.get(), a.pixels_.get() + a.pixelCount(), b.pixels_.get());
}

}  // namespace quorvel
