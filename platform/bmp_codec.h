// The BMP codec on bytes: what the headers say, the decoders of the pixel
// data that follow them, and the encoder of the files the program writes. It
// makes no file or memory call of its own: bmp_reader.cpp and bmp_writer.cpp
// move the bytes, and a reader or writer of its own may move them in another
// order (rows are addressed by their offset in the file).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "raster/failure.h"
#include "raster/surface.h"

namespace quorvel::bmp {

inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The headers, bit-field masks and palette of any file the reader accepts lie
// within its first kLayoutPrefix bytes (14 + 124 + 16 + 256 * 4 at most); an
// embedded colour profile may lie anywhere.
inline constexpr size_t kLayoutPrefix = 2048;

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
  Field red, green, blue;                 // bit fields, 16 and 32 bits per pixel
  bool plainMasks = false;                // 32 bits with 8-bit blue, green, red bytes, the fast path
  std::array<ColorValue, 256> palette{};  // entries the file lacks are black
  uint64_t pixelOffset = 0;
  uint64_t fileSize = 0;
  // An embedded colour profile that lies beyond the bytes readLayout was
  // given: the caller reads [profileOffset, + profileLength) and passes it
  // to checkProfile before decoding.
  bool profilePending = false;
  uint64_t profileOffset = 0;
  uint64_t profileLength = 0;

  bool compressed() const { return encoding == Encoding::rle8 || encoding == Encoding::rle4; }
};

// Reads and checks the headers and the palette from the first `headSize`
// bytes of a file of `fileSize` bytes; `headSize` is the whole file or at
// least kLayoutPrefix. `maxPixels` bounds the surface, so nothing larger is
// ever reserved. RLE data too short to cover the picture is refused here
// (see rleCanCover), so a refusal never needs more than the head.
bool readLayout(const uint8_t* head, size_t headSize, uint64_t fileSize, size_t maxPixels, Layout& layout,
                Failure& reason);

// Checks an embedded colour profile: only one with sRGB's primaries is
// honoured, as the pixels are shown in those anyway.
bool checkProfile(const uint8_t* profile, size_t length, Failure& reason);

class ChannelScale;

// Uncompressed pixel data, one row at a time, so that a large file can be
// decoded as it is read, in any order of rows.
class UncompressedRows {
 public:
  explicit UncompressedRows(const Layout& layout);
  ~UncompressedRows();

  bool known() const { return known_; }  // a depth this reader decodes
  uint64_t stride() const { return stride_; }
  // Bytes of pixel data the file must hold: the last row's padding may be missing.
  uint64_t needed() const { return stride_ * static_cast<uint64_t>(layout_.height - 1) + rowBytes_; }
  // The row of the file (counted from its first) that holds surface row y.
  int fileRowOf(int y) const { return layout_.topDown ? y : layout_.height - 1 - y; }
  // Where file row `fileRow` starts in the file.
  uint64_t fileRowOffset(int fileRow) const { return layout_.pixelOffset + stride_ * static_cast<uint64_t>(fileRow); }
  // One row of the file into one row of layout.width pixels; reads the
  // row's bytes without its padding.
  void decodeRow(const uint8_t* src, ColorValue* dst) const;
  // `count` consecutive file rows from `firstFileRow` on, as they lie in the
  // file from fileRowOffset(firstFileRow), into their rows of `out`.
  void decodeFileRows(const uint8_t* block, int firstFileRow, int count, Surface& out) const;

 private:
  const Layout& layout_;
  bool known_ = false;
  uint64_t rowBytes_ = 0;
  uint64_t stride_ = 0;
  std::vector<ColorValue> table16_;
  std::vector<ChannelScale> scales_;
};

// The bound on RLE data: only runs and literal indices give pixels their own
// colour (moves, ends of line and the end of the bitmap leave colour 0), and a
// two-byte code gives at most 255. A picture of more than kRleFreePixels
// pixels needs at least 2 bytes of data for every 255 of its pixels, so the
// cost of reading RLE data tracks its size; smaller pictures cost little
// whatever their data. Fails with "RLE data too short for its picture".
inline constexpr uint64_t kRleFreePixels = uint64_t{1} << 20;
bool rleCanCover(const Layout& layout, uint64_t dataBytes, Failure& reason);

// Called between the blocks a long decode works in, so that a window can
// handle its events; false stops the decode, which returns false with no
// reason and leaves the surface as it was.
using Between = std::function<bool()>;

// Decoders of the pixel data, `pixels` being the file's bytes from
// layout.pixelOffset on; each fills a fresh surface or fails with a reason.
// Run-length data, which a small file can hold for a large picture, is
// decoded a block of about a million pixels at a time, `between` called
// after each.
bool decodeUncompressed(const uint8_t* pixels, size_t size, const Layout& layout, Surface& out, Failure& reason);
bool decodeRle(const uint8_t* pixels, size_t size, const Layout& layout, Surface& out, Failure& reason,
               const Between& between = {});

// A whole BMP file held in memory, as decodeBmp, with a bound of its own on
// the surface's pixel count (the fuzz target runs within a small memory budget).
bool decodeBmpWithin(const uint8_t* data, size_t size, size_t maxPixels, Surface& out, Failure& reason,
                     const Between& between = {});

// The files the program writes: 24-bit, bottom-up, rows padded to 4 bytes,
// after a 14-byte file header and a 40-byte info header.
struct WrittenLayout {
  static constexpr uint32_t kHeaderSize = 14 + 40;
  int width = 0;
  int height = 0;
  uint32_t stride = 0;  // bytes of a row, padding included

  uint64_t fileSize() const { return kHeaderSize + uint64_t{stride} * static_cast<uint64_t>(height); }
  // Where surface row y lies in the file (the bottom row comes first).
  uint64_t rowOffset(int y) const { return kHeaderSize + uint64_t{stride} * static_cast<uint64_t>(height - 1 - y); }
};

// The layout of `surface` as written; fails for an empty picture or one
// beyond the largest surface.
bool planWrite(const Surface& surface, WrittenLayout& layout, Failure& reason);
// Both headers, kHeaderSize bytes at offset 0.
void encodeHeader(const WrittenLayout& layout, uint8_t* out);
// One surface row as blue, green, red bytes and its padding: stride bytes.
void encodeRow(const ColorValue* src, int width, uint32_t stride, uint8_t* dst);
// Surface rows first .. first + count - 1 as they lie in the file, which is
// bottom row first: count * stride bytes that go at rowOffset(first + count - 1).
void encodeRows(const WrittenLayout& layout, const Surface& surface, int first, int count, uint8_t* out);

}  // namespace quorvel::bmp
