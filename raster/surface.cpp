#include "raster/surface.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/os.h"

namespace quorvel {

namespace {

// Large pictures live in 2 MiB-aligned blocks that the kernel may back with
// huge pages.
constexpr size_t kHugePage = size_t{2} << 20;

ColorValue* allocatePixels(size_t count) {
  const size_t bytes = count * sizeof(ColorValue);
  void* p = nullptr;
  if (bytes >= 2 * kHugePage) {
    p = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    if (p) adviseHugePages(p, bytes);
  } else {
    p = std::malloc(bytes);
  }
  if (!p) throw std::bad_alloc();
  return static_cast<ColorValue*>(p);
}

}  // namespace

void Surface::FreePixels::operator()(ColorValue* p) const { std::free(p); }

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
  s.pixels_.reset(allocatePixels(s.pixelCount()));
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
