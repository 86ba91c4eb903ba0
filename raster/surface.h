// A picture surface: a raster of colour values in contiguous rows, (0, 0) at
// the top-left corner. A surface may hold every row of its picture or only a
// run of them (a window of rows, as the command-line twin scans): width() and
// height() are always the picture's, and a point in a row not held reads as
// outside.
#pragma once

#include <cstddef>
#include <memory>

#include "raster/color_value.h"

namespace quorvel {

// The scan's counters are 16-bit, so no surface may exceed this in either direction.
inline constexpr int kMaxSurfaceSide = 32767;

// Surfaces of 4 MiB and more live in 2 MiB-aligned blocks. A program may
// hand in the system's advice on such blocks (huge pages: a 12-megapixel
// surface then takes a few dozen page faults instead of tens of thousands);
// without it they are plain memory. Set once at start.
using LargeBlockAdvice = void (*)(void* p, size_t bytes);
void setLargeBlockAdvice(LargeBlockAdvice advice);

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
  // A window on a width x height picture with room for `capacity` rows and
  // none held yet; slideTo chooses the rows. With no room it is the
  // picture's outline: its size and no pixels.
  static Surface window(int width, int height, int capacity);
  // Rows first..first+count-1 of `whole` (those it holds), sharing its
  // pixels: writes through the view land in `whole`, and a point outside
  // those rows is outside the view. `whole` must outlive the view.
  static Surface view(Surface& whole, int first, int count);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  size_t pixelCount() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }

  // The rows held: firstRow() to endRow() - 1.
  int firstRow() const { return top_; }
  int endRow() const { return top_ + held_; }
  int capacity() const { return capacity_; }
  bool holdsAll() const { return top_ == 0 && held_ == height_; }
  bool holdsRow(int y) const { return static_cast<unsigned>(y - top_) < static_cast<unsigned>(held_); }

  bool contains(int x, int y) const { return static_cast<unsigned>(x) < static_cast<unsigned>(width_) && holdsRow(y); }

  // Held rows lie one after the other: row(y) + width() is row(y + 1).
  ColorValue* row(int y) { return pixels_ + static_cast<ptrdiff_t>(y - top_) * width_; }
  const ColorValue* row(int y) const { return pixels_ + static_cast<ptrdiff_t>(y - top_) * width_; }

  // A window's rows become first..first+count-1 (clipped to the picture and
  // the capacity): the rows it held before and still holds keep their
  // pixels, the others are undefined.
  void slideTo(int first, int count);

  friend bool operator==(const Surface& a, const Surface& b);

 private:
  struct FreePixels {
    void operator()(ColorValue* p) const;
  };

  int width_ = 0;
  int height_ = 0;
  int top_ = 0;                   // first row held
  int held_ = 0;                  // rows held
  int capacity_ = 0;              // rows the storage has room for
  ColorValue* pixels_ = nullptr;  // row top_; owned by storage_ unless a view
  std::unique_ptr<ColorValue[], FreePixels> storage_;
};

// The colour at (x, y), or -1 outside the surface.
inline ColorValue readPoint(const Surface& s, int x, int y) { return s.contains(x, y) ? s.row(y)[x] : kNoPixel; }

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
