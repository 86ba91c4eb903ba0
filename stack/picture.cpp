/*
 * Keeps a still as separate channel planes in one block and converts it to and from interleaved
 * pixel rows and surfaces. The block starts unwritten, so its rows have to be filled, by putRow()
 * or through the row pointers, before anything reads them. Depth decides which of two buffers
 * exists, bytes at 8 and words otherwise, and a row accessor of the other width would start from a
 * null pointer. The whole-picture conversions share rows out in bands that write separate rows, so
 * they need no lock.
 */
#include "stack/picture.h"

#include <cstdlib>
#include <new>

#include <sys/mman.h>

#include "raster/row_bands.h"

namespace quorvel::stack {
namespace {

// Large planes in 2 MiB-aligned blocks the kernel may back with huge pages,
// as surfaces are: far fewer page faults when they are first written.
constexpr size_t kHugePage = size_t{2} << 20;

// Both branches return memory that std::free releases, which is what Picture::Free relies on.
// Failure throws, so callers never see null.
void* allocateSamples(size_t bytes) {
  void* p = nullptr;
  if (bytes >= 2 * kHugePage) {
    // aligned_alloc wants a size that is a multiple of the alignment, so 5 MiB becomes 6 MiB.
    p = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
#ifdef MADV_HUGEPAGE
    // Only a hint: the result is ignored because the block is just as usable with ordinary pages.
    if (p) ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
  } else {
    // Zero bytes ask for one, since malloc(0) may return null and would then look like a failure
    // below.
    p = std::malloc(bytes ? bytes : 1);
  }
  if (!p) throw std::bad_alloc();
  return p;
}

// One channel is finished before the next, so each pass writes a single plane in order. A step
// larger than channels skips the extra samples, such as a fourth one beside RGB.
template <typename T>
void spread(const T* pixels, int step, int width, int channels, T* const* planes) {
  for (int c = 0; c < channels; ++c) {
    const T* in = pixels + c;
    T* out = planes[c];
    for (int x = 0; x < width; ++x) out[x] = in[static_cast<ptrdiff_t>(x) * step];
  }
}

template <typename T>
void gather(const T* const* planes, int width, int channels, T* pixels) {
  for (int c = 0; c < channels; ++c) {
    const T* in = planes[c];
    for (int x = 0; x < width; ++x) pixels[static_cast<ptrdiff_t>(x) * channels + c] = in[x];
  }
}

}  // namespace

void Picture::Free::operator()(void* p) const { std::free(p); }

Picture Picture::allocate(int width, int height, int channels, int depth) {
  Picture p;
  p.width_ = width;
  p.height_ = height;
  p.channels_ = channels;
  p.depth_ = depth;
  if (depth == 8) {
    p.bytes_.reset(static_cast<uint8_t*>(allocateSamples(p.sampleCount())));
  } else {
    p.words_.reset(static_cast<uint16_t*>(allocateSamples(p.sampleCount() * sizeof(uint16_t))));
  }
  return p;
}

// The local pointer arrays hold three planes, so channels must not exceed 3.
void spreadPixels(const void* pixels, int step, int width, int channels, int depth, void* const* rows) {
  if (depth == 8) {
    uint8_t* planes[3] = {};
    for (int c = 0; c < channels; ++c) planes[c] = static_cast<uint8_t*>(rows[c]);
    spread(static_cast<const uint8_t*>(pixels), step, width, channels, planes);
  } else {
    uint16_t* planes[3] = {};
    for (int c = 0; c < channels; ++c) planes[c] = static_cast<uint16_t*>(rows[c]);
    spread(static_cast<const uint16_t*>(pixels), step, width, channels, planes);
  }
}

void Picture::putRow(int y, const void* pixels, int step) {
  void* rows[3] = {};
  for (int c = 0; c < channels_; ++c) {
    rows[c] = depth_ == 8 ? static_cast<void*>(row8(c, y)) : static_cast<void*>(row16(c, y));
  }
  spreadPixels(pixels, step, width_, channels_, depth_, rows);
}

void Picture::getRow(int y, void* pixels) const {
  if (depth_ == 8) {
    // Absent channels stay null; gather() stops at channels_ and never reads them.
    const uint8_t* planes[3] = {row8(0, y), channels_ > 1 ? row8(1, y) : nullptr, channels_ > 2 ? row8(2, y) : nullptr};
    gather(planes, width_, channels_, static_cast<uint8_t*>(pixels));
  } else {
    const uint16_t* planes[3] = {row16(0, y), channels_ > 1 ? row16(1, y) : nullptr,
                                 channels_ > 2 ? row16(2, y) : nullptr};
    gather(planes, width_, channels_, static_cast<uint16_t*>(pixels));
  }
}

PlaneView Picture::plane(int c) const {
  const int own = channels_ == 1 ? 0 : c;
  if (depth_ == 8) return planeView8(row8(own, 0), width_, height_);
  return planeView16(row16(own, 0), depth_, width_, height_);
}

PlaneTarget Picture::target(int c) {
  const PlaneView v = plane(c);
  // The cast is sound because this method is non-const and the view points into the picture's own
  // buffer. On a grey picture the targets of all c share the same samples.
  return {const_cast<void*>(v.data), v.type, v.depth, v.width, v.height, v.stride, v.step};
}

Picture pictureOfSurface(const Surface& s, int threads) {
  Picture p = Picture::allocate(s.width(), s.height(), 3, 8);
  forEachBand(s.height(), 64, threads, [&](int, int first, int end) {
    for (int y = first; y < end; ++y) {
      const ColorValue* row = s.row(y);
      uint8_t* r = p.row8(0, y);
      uint8_t* g = p.row8(1, y);
      uint8_t* b = p.row8(2, y);
      for (int x = 0; x < s.width(); ++x) {
        const uint32_t v = static_cast<uint32_t>(row[x]);
        // Red sits in the lowest byte, then green, then blue; the top byte is dropped.
        r[x] = static_cast<uint8_t>(v);
        g[x] = static_cast<uint8_t>(v >> 8);
        b[x] = static_cast<uint8_t>(v >> 16);
      }
    }
  });
  return p;
}

// Reads bytes only, so the picture must have depth 8; toDepth8() brings a deeper one there.
Surface surfaceOfPicture(const Picture& p, int threads) {
  Surface s = Surface::uninitialized(p.width(), p.height());
  const int blue = p.channels() == 1 ? 0 : 2, green = p.channels() == 1 ? 0 : 1;
  forEachBand(p.height(), 64, threads, [&](int, int first, int end) {
    for (int y = first; y < end; ++y) {
      const uint8_t* r = p.row8(0, y);
      const uint8_t* g = p.row8(green, y);
      const uint8_t* b = p.row8(blue, y);
      ColorValue* row = s.row(y);
      for (int x = 0; x < p.width(); ++x) row[x] = composeColor(r[x], g[x], b[x]);
    }
  });
  return s;
}

Picture toDepth8(Picture p, int threads) {
  if (p.depth() == 8) return p;
  Picture out = Picture::allocate(p.width(), p.height(), p.channels(), 8);
  // Rows of all channels form one range, k / height giving the channel and k % height the row:
  // with height 100, k = 250 is row 50 of channel 2.
  forEachBand(p.height() * p.channels(), 64, threads, [&](int, int first, int end) {
    for (int k = first; k < end; ++k) {
      const uint16_t* in = p.row16(k / p.height(), k % p.height());
      uint8_t* o = out.row8(k / p.height(), k % p.height());
      for (int x = 0; x < p.width(); ++x) {
        const uint32_t v = in[x];
        const uint32_t q = v / 257;
        // Rounds up when the remainder exceeds half of 257: 385 leaves 128 and gives 1, 386 leaves
        // 129 and gives 2. 65535 divides evenly to 255, so the byte cannot overflow.
        o[x] = static_cast<uint8_t>(q + (2 * (v - q * 257) > 257 ? 1 : 0));
      }
    }
  });
  return out;
}

}  // namespace quorvel::stack
