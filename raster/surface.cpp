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

// Null when memory is short.
ColorValue* allocatePixels(size_t count) {
  const size_t bytes = count * sizeof(ColorValue);
  void* p = nullptr;
  if (bytes >= 2 * kHugePage) {
    p = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    if (p) adviseHugePages(p, bytes);
  } else {
    p = std::malloc(bytes);
  }
  return static_cast<ColorValue*>(p);
}

}  // namespace

void Surface::FreePixels::operator()(ColorValue* p) const { std::free(p); }

bool Surface::allocate(int width, int height) {
  if (width <= 0 || height <= 0) {
    *this = Surface();
    return true;
  }
  ColorValue* p = allocatePixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  if (!p) return false;
  width_ = width;
  height_ = height;
  pixels_.reset(p);
  return true;
}

bool Surface::copyFrom(const Surface& other) {
  if (this == &other) return true;
  Surface copy;
  if (!copy.allocate(other.width_, other.height_)) return false;
  if (other.pixels_) std::copy_n(other.pixels_.get(), other.pixelCount(), copy.pixels_.get());
  *this = std::move(copy);
  return true;
}

Surface& Surface::operator=(const Surface& other) {
  if (!copyFrom(other)) throw std::bad_alloc();
  return *this;
}

Surface Surface::uninitialized(int width, int height) {
  Surface s;
  if (!s.allocate(width, height)) throw std::bad_alloc();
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
