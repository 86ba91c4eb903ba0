// PNG and TIFF files made byte by byte, so that their headers may declare
// what no library's writer would: huge pictures over a few bytes of data,
// thousands of samples a pixel, animation chunks, BigTIFF, any orientation;
// and run-length BMP files, which the program reads but never writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

namespace quorvel::testing {

using Bytes = std::vector<uint8_t>;

inline void putBig32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// One chunk: length, type, data and the CRC of type and data.
inline void pngChunk(Bytes& file, const char* type, const Bytes& data) {
  putBig32(file, static_cast<uint32_t>(data.size()));
  const size_t start = file.size();
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), data.begin(), data.end());
  putBig32(file, static_cast<uint32_t>(::crc32(0, file.data() + start, static_cast<uInt>(file.size() - start))));
}

inline Bytes pngHeaderChunk(uint32_t width, uint32_t height, int depth, int colorType, bool interlaced) {
  Bytes ihdr;
  putBig32(ihdr, width);
  putBig32(ihdr, height);
  ihdr.insert(ihdr.end(), {static_cast<uint8_t>(depth), static_cast<uint8_t>(colorType), 0, 0,
                           static_cast<uint8_t>(interlaced ? 1 : 0)});
  return ihdr;
}

inline Bytes deflated(const Bytes& raw) {
  uLongf size = ::compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  ::compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
  out.resize(size);
  return out;
}

// The picture data of a black picture, filter bytes included: rows of
// whole bytes, or the seven passes of an interlaced picture.
inline Bytes pngBlackRows(uint32_t width, uint32_t height, uint32_t bytesPerPixel, bool interlaced) {
  struct Pass {
    uint32_t x, y, dx, dy;
  };
  const Pass whole[] = {{0, 0, 1, 1}};
  const Pass adam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  size_t size = 0;
  for (const Pass& p : interlaced ? std::vector<Pass>(adam7, adam7 + 7) : std::vector<Pass>(whole, whole + 1)) {
    const uint32_t columns = width > p.x ? (width - p.x + p.dx - 1) / p.dx : 0;
    const uint32_t rows = height > p.y ? (height - p.y + p.dy - 1) / p.dy : 0;
    if (columns > 0) size += size_t{rows} * (1 + size_t{columns} * bytesPerPixel);
  }
  return Bytes(size, 0);
}

struct PngChunk {
  const char* type;
  Bytes data;
};

// A PNG of the given header whose picture data is `raw` (filter bytes
// included) deflated; `before` are chunks placed ahead of the data.
inline Bytes pngFile(uint32_t width, uint32_t height, int depth, int colorType, bool interlaced, const Bytes& raw,
                     const std::vector<PngChunk>& before = {}) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  pngChunk(file, "IHDR", pngHeaderChunk(width, height, depth, colorType, interlaced));
  for (const PngChunk& c : before) pngChunk(file, c.type, c.data);
  pngChunk(file, "IDAT", deflated(raw));
  pngChunk(file, "IEND", {});
  return file;
}

// A TIFF directory entry; a value of more than four bytes (eight in
// BigTIFF) is given as `data` and placed after the directory.
struct TiffEntry {
  uint16_t tag;
  uint16_t type;  // 3 SHORT, 4 LONG, 16 LONG8
  uint64_t count;
  uint64_t value;
  Bytes data = {};
};

inline void putLittle(Bytes& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A little-endian TIFF, classic or BigTIFF: the header, `pixels` at the
// offset kTiffPixels, then one directory of `entries` (in tag order).
// Entries with the value kAtPixels point at the pixels.
inline constexpr uint64_t kTiffPixels = 16;
inline Bytes tiffFile(std::vector<TiffEntry> entries, const Bytes& pixels, bool big = false) {
  Bytes file = {'I', 'I'};
  const int offsetBytes = big ? 8 : 4;
  if (big) {
    putLittle(file, 43, 2);
    putLittle(file, 8, 2);
    putLittle(file, 0, 2);
  } else {
    putLittle(file, 42, 2);
  }
  const uint64_t directory = kTiffPixels + pixels.size();
  putLittle(file, directory, offsetBytes);
  file.resize(kTiffPixels, 0);
  file.insert(file.end(), pixels.begin(), pixels.end());
  const uint64_t entryBytes = big ? 20 : 12;
  uint64_t extra = directory + (big ? 8 : 2) + entries.size() * entryBytes + offsetBytes;
  Bytes tail;
  putLittle(file, entries.size(), big ? 8 : 2);
  for (TiffEntry& e : entries) {
    putLittle(file, e.tag, 2);
    putLittle(file, e.type, 2);
    putLittle(file, e.count, offsetBytes);
    if (e.data.empty()) {
      putLittle(file, e.value, offsetBytes);
    } else {
      putLittle(file, extra + tail.size(), offsetBytes);
      tail.insert(tail.end(), e.data.begin(), e.data.end());
    }
  }
  putLittle(file, 0, offsetBytes);  // no next directory
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

// The entries of a picture in one strip at kTiffPixels of `stripBytes`.
struct TiffShape {
  uint32_t width;
  uint32_t height;
  uint16_t bits;
  uint16_t samples;
  uint16_t photometric;  // 1 grey, 2 RGB
  uint16_t planar = 1;
  uint16_t compression = 1;
  uint16_t orientation = 1;
};
inline std::vector<TiffEntry> tiffEntries(const TiffShape& s, uint64_t stripBytes, bool big = false) {
  const uint16_t offsetType = big ? 16 : 4;
  // Separate planes: one strip a plane, every one over the same bytes.
  const uint64_t strips = s.planar == 2 ? s.samples : 1;
  auto repeated = [&](uint64_t v) {
    Bytes b;
    for (uint64_t i = 0; i < strips; ++i) putLittle(b, v, big ? 8 : 4);
    return b;
  };
  const bool inline_ = strips * (big ? 8 : 4) <= (big ? 8u : 4u);
  return {
      {256, 4, 1, s.width},       {257, 4, 1, s.height},
      {258, 3, 1, s.bits},        {259, 3, 1, s.compression},
      {262, 3, 1, s.photometric}, {273, offsetType, strips, kTiffPixels, inline_ ? Bytes{} : repeated(kTiffPixels)},
      {274, 3, 1, s.orientation}, {277, 3, 1, s.samples},
      {278, 4, 1, s.height},      {279, offsetType, strips, stripBytes, inline_ ? Bytes{} : repeated(stripBytes)},
      {284, 3, 1, s.planar},
  };
}

inline std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// An 8-bit run-length BMP of grey bands: runs of 16 pixels whose palette
// index (grey i, i, i) is (x / 16 + y / 8) % 256, y counted from the top.
// Some 1.5 bytes of data a 16 pixels: a small file for a large picture.
inline Bytes bmpRle8File(uint32_t width, uint32_t height) {
  Bytes data;
  for (uint32_t row = 0; row < height; ++row) {
    const uint32_t y = height - 1 - row;  // rows run bottom-up
    for (uint32_t x = 0; x < width; x += 16) {
      data.push_back(static_cast<uint8_t>(std::min<uint32_t>(16, width - x)));
      data.push_back(static_cast<uint8_t>((x / 16 + y / 8) & 255));
    }
    data.insert(data.end(), {0, 0});
  }
  data.insert(data.end(), {0, 1});
  Bytes file = {'B', 'M'};
  const uint32_t pixelOffset = 14 + 40 + 256 * 4;
  for (const uint32_t field : {pixelOffset + static_cast<uint32_t>(data.size()), 0u, pixelOffset, 40u, width, height})
    putLittle(file, field, 4);
  putLittle(file, 1, 2);  // planes
  putLittle(file, 8, 2);  // bits a pixel
  for (const uint32_t field : {1u, static_cast<uint32_t>(data.size()), 2835u, 2835u, 256u, 0u})
    putLittle(file, field, 4);
  for (uint32_t i = 0; i < 256; ++i) putLittle(file, i * 0x010101u, 4);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

}  // namespace quorvel::testing
