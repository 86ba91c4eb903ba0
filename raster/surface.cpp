/*
 * Memory for pictures that may hold only a run of their rows. Width and height describe the whole
 * picture, while pixels_ points at row top_, the first of held_ rows stored one after another. A
 * surface frees the pixels in storage_, and a view leaves that empty and points into another
 * surface. allocate and copyFrom report short memory by returning false; the other ways of making
 * pixels throw bad_alloc.
 */
#include "raster/surface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quorvel {

namespace {

// Large pictures live in 2 MiB-aligned blocks that the kernel may back with
// huge pages.
constexpr size_t kHugePage = size_t{2} << 20;

LargeBlockAdvice largeBlockAdvice = nullptr;

// Null when memory is short.
ColorValue* allocatePixels(size_t count) {
  const size_t bytes = count * sizeof(ColorValue);
  void* p = nullptr;
  if (bytes >= 2 * kHugePage) {
    // aligned_alloc wants a size that is a multiple of the alignment, so 5 MiB of pixels takes a 6
    // MiB block. std::free releases this block as well as a malloc one.
    p = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    if (p && largeBlockAdvice) largeBlockAdvice(p, bytes);
  } else {
    // At least one byte, since malloc(0) may return null, which callers take for short memory.
    p = std::malloc(std::max<size_t>(bytes, 1));
  }
  return static_cast<ColorValue*>(p);
}

}  // namespace

void setLargeBlockAdvice(LargeBlockAdvice advice) { largeBlockAdvice = advice; }

void Surface::FreePixels::operator()(ColorValue* p) const { std::free(p); }

bool Surface::allocate(int width, int height) {
  if (width <= 0 || height <= 0) {
    *this = Surface();
    return true;
  }
  ColorValue* p = allocatePixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  // Nothing has changed yet, so a failed call leaves the old picture whole.
  if (!p) return false;
  width_ = width;
  height_ = height;
  top_ = 0;
  held_ = capacity_ = height;
  storage_.reset(p);
  pixels_ = p;
  return true;
}

bool Surface::copyFrom(const Surface& other) {
  if (this == &other) return true;
  Surface copy;
  if (other.holdsAll()) {
    if (!copy.allocate(other.width_, other.height_)) return false;
  } else {
    // Only the held rows are copied, so the copy's capacity shrinks to them, and a copy of a view
    // owns its pixels.
    ColorValue* p = other.held_ > 0 ? allocatePixels(size_t(other.held_) * size_t(other.width_)) : nullptr;
    if (other.held_ > 0 && !p) return false;
    copy.width_ = other.width_;
    copy.height_ = other.height_;
    copy.top_ = other.top_;
    copy.held_ = copy.capacity_ = other.held_;
    copy.storage_.reset(p);
    copy.pixels_ = p;
  }
  if (other.held_ > 0) std::copy_n(other.pixels_, size_t(other.held_) * size_t(other.width_), copy.pixels_);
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
  if (s.pixels_) std::fill_n(s.pixels_, s.pixelCount(), 0);
  return s;
}

Surface Surface::window(int width, int height, int capacity) {
  Surface s;
  if (width <= 0 || height <= 0) return s;
  s.width_ = width;
  s.height_ = height;
  s.capacity_ = std::clamp(capacity, 0, height);
  if (s.capacity_ > 0) {
    s.storage_.reset(allocatePixels(size_t(s.capacity_) * size_t(width)));
    if (!s.storage_) throw std::bad_alloc();
  }
  s.pixels_ = s.storage_.get();
  return s;
}

// Borrows the rows, cut to those `whole` holds: with rows 10 to 19 held, first 8 and count 5 give
// rows 10 to 12. `whole` must outlive the view and keep its rows in place.
Surface Surface::view(Surface& whole, int first, int count) {
  Surface s;
  s.width_ = whole.width_;
  s.height_ = whole.height_;
  const int from = std::max(first, whole.top_);
  const int to = std::min(first + count, whole.top_ + whole.held_);
  s.top_ = from;
  s.held_ = std::max(0, to - from);
  s.capacity_ = s.held_;
  s.pixels_ = s.held_ > 0 ? whole.row(from) : nullptr;
  return s;
}

void Surface::slideTo(int first, int count) {
  const int from = std::max(first, 0);
  const int to = std::min({first + count, height_, from + capacity_});
  // A view has no storage_, so sliding it leaves it with no rows.
  if (to <= from || !storage_) {
    top_ = from;
    held_ = 0;
    return;
  }
  // Rows held both before and after move to their new places.
  const int keepFrom = std::max(from, top_);
  const int keepTo = std::min(to, top_ + held_);
  ColorValue* base = storage_.get();
  if (keepFrom < keepTo) {
    // Capacity 6 holding rows 10 to 15, slid to 13: rows 13 to 15 move to the front, and 16 to 18
    // are left for the caller to fill. The ranges may overlap, hence memmove, and pixels_ and top_
    // must keep their old values until it is done.
    std::memmove(base + ptrdiff_t(keepFrom - from) * width_, pixels_ + ptrdiff_t(keepFrom - top_) * width_,
                 size_t(keepTo - keepFrom) * size_t(width_) * sizeof(ColorValue));
  }
  pixels_ = base;
  top_ = from;
  held_ = to - from;
}

bool operator==(const Surface& a, const Surface& b) {
  if (a.width_ != b.width_ || a.height_ != b.height_ || a.top_ != b.top_ || a.held_ != b.held_) return false;
  if (a.held_ == 0 || a.width_ == 0) return true;
  return std::equal(a.pixels_, a.pixels_ + size_t(a.held_) * size_t(a.width_), b.pixels_);
}

}  // namespace quorvel
