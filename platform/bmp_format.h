// The parts of the BMP reader: what the headers say, and the decoders of the
// pixel data that follow them. Only the reader's own files include this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "raster/failure.h"
#include "raster/surface.h"

namespace quorvel::bmp {

inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

enum class Encoding { rgb, bitFields, rle8, rle4 };

// One colour channel of a bit-field pixel: (pixel >> shift) & max, scaled to 0..255.
struct Field {
  int shift = 0;
  int bits = 0;  // 0: the channel is absent and reads as 0
  uint32_t max = 0;
};

// What the headers say about the picture, checked against the file's size.
struct Layout {
  int width = 0;
  int height = 0;
  bool topDown = false;
  int bitsPerPixel = 0;
  Encoding encoding = Encoding::rgb;
  Field red, green, blue;   // bit fields, 16 and 32 bits per pixel
  bool plainMasks = false;  // 32 bits with 8-bit blue, green, red bytes, the fast path
  std::array<ColorValue, 256> palette{};  // entries the file lacks are black
  size_t pixelOffset = 0;
};

// Reads and checks the headers and the palette. `maxPixels` bounds the
// surface, so nothing larger is ever reserved.
bool readLayout(const uint8_t* data, size_t size, size_t maxPixels, Layout& layout, Failure& reason);

class ChannelScale;

// Uncompressed pixel data one row at a time, so that a large file can be
// decoded as it is read.
class UncompressedRows {
 public:
  explicit UncompressedRows(const Layout& layout);
  ~UncompressedRows();

  bool known() const { return known_; }  // a depth this reader decodes
  uint64_t stride() const { return stride_; }
  // Bytes of pixel data the file must hold: the last row's padding may be missing.
  uint64_t needed() const { return stride_ * static_cast<uint64_t>(layout_.height - 1) + rowBytes_; }
  // One row of the file into one row of layout.width pixels.
  void decodeRow(const uint8_t* src, ColorValue* dst) const;

 private:
  const Layout& layout_;
  bool known_ = false;
  uint64_t rowBytes_ = 0;
  uint64_t stride_ = 0;
  std::vector<ColorValue> table16_;
  std::vector<ChannelScale> scales_;
};

// Decoders of the pixel data; each fills a fresh surface or fails with a reason.
bool decodeUncompressed(const uint8_t* data, size_t size, const Layout& layout, Surface& out,
                        Failure& reason);
bool decodeRle(const uint8_t* data, size_t size, const Layout& layout, Surface& out, Failure& reason);

// decodeBmp with a bound of its own on the surface's pixel count (the fuzz
// target runs within a small memory budget).
bool decodeBmpWithin(const uint8_t* data, size_t size, size_t maxPixels, Surface& out, Failure& reason);

}  // namespace quorvel::bmp
