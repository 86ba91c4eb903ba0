// A picture surface: a raster of colour values in contiguous rows, (0, 0) at
// the top-left corner.
#pragma once

#include <cstddef>
#include <memory>

#include "raster/color_value.h"

namespace quorvel {

// The scan's counters are 16-bit, so no surface may exceed this in either direction.
inline constexpr int kMaxSurfaceSide = 32767;

class Surface {
 public:
  Surface() = default;
  Surface(const Surface& other) { *this = other; }
  Surface& operator=(const Surface& other);
  Surface(Surface&&) noexcept = default;
  Surface& operator=(Surface&&) noexcept = default;

  // Sized width x height; every pixel black. Throw std::bad_alloc when
  // memory is short, as copying does.
  static Surface blank(int width, int height);
  // Sized width x height with undefined pixels, for a loader that writes every one.
  static Surface uninitialized(int width, int height);

  // The same without exceptions, for a command that must tell the user: false,
  // leaving the surface as it was, when memory is short.
  [[nodiscard]] bool allocate(int width, int height);
  [[nodiscard]] bool copyFrom(const Surface& other);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  size_t pixelCount() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }

  bool contains(int x, int y) const {
    return static_cast<unsigned>(x) < static_cast<unsigned>(width_) &&
           static_cast<unsigned>(y) < static_cast<unsigned>(height_);
  }

  ColorValue* row(int y) { return pixels_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_); }
  const ColorValue* row(int y) const { return pixels_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_); }

  friend bool operator==(const Surface& a, const Surface& b);

 private:
  struct FreePixels {
    void operator()(ColorValue* p) const;
  };

  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<ColorValue[], FreePixels> pixels_;
};

// The colour at (x, y), or -1 outside the surface.
inline ColorValue readPoint(const Surface& s, int x, int y) {
  return s.contains(x, y) ? s.row(y)[x] : kNoPixel;
}

// Sets (x, y); a point outside the surface is not written. The pixel takes the
// colour in the low 24 bits, so a negative value -(v + 1) shows as v's negative.
inline void writePoint(Surface& s, int x, int y, ColorValue v) {
  if (s.contains(x, y)) s.row(y)[x] = v & 0xFFFFFF;
}

// The three surfaces of the window: surface A (first source), surface B
// (second source) and the result surface, shown and saved as c.bmp.
struct Surfaces {
  Surface a;       // Picture1
  Surface b;       // Picture2
  Surface result;  // Picture3
};

}  // namespace quorvel
