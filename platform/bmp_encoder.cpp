// The files the program writes: 24-bit bottom-up rows after the two headers.
#include <bit>
#include <cstring>

#include "platform/bmp_codec.h"

namespace quorvel::bmp {
namespace {

// Turns a surface into the bytes of a BMP file. planWrite refuses unfit sizes and fixes the row
// stride; encodeHeader and encodeRows then work from that layout. Rows come out bottom first, so
// the first block of a file must hold the surface's last rows.
static_assert(std::endian::native == std::endian::little, "pixels are stored as little-endian words");

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, uint16_t(v));
  put16(p + 2, uint16_t(v >> 16));
}

}  // namespace

bool planWrite(const Surface& surface, WrittenLayout& layout, Failure& reason) {
  if (surface.empty()) {
    reason = failureOf(FailureKind::emptyPicture);
    return false;
  }
  if (surface.width() > kMaxSurfaceSide || surface.height() > kMaxSurfaceSide) {
    reason = failureOf(FailureKind::imageTooLarge);
    return false;
  }
  layout.width = surface.width();
  layout.height = surface.height();
  // Rounds up to a multiple of four: width 5 gives 15 + 3 = 18, masked to 16.
  layout.stride = (static_cast<uint32_t>(layout.width) * 3 + 3) & ~3u;
  return true;
}

void encodeHeader(const WrittenLayout& layout, uint8_t* h) {
  // Sides up to 32767 give at most 98304 * 32767, about 3.2 billion, which still fits 32 bits.
  const uint32_t imageSize = layout.stride * static_cast<uint32_t>(layout.height);
  // Fields not set below stay zero, among them the compression code, where 0 means uncompressed.
  std::memset(h, 0, WrittenLayout::kHeaderSize);
  h[0] = 'B';
  h[1] = 'M';
  put32(h + 2, WrittenLayout::kHeaderSize + imageSize);
  put32(h + 10, WrittenLayout::kHeaderSize);
  put32(h + 14, 40);
  put32(h + 18, static_cast<uint32_t>(layout.width));
  put32(h + 22, static_cast<uint32_t>(layout.height));  // positive: bottom-up rows
  put16(h + 26, 1);
  put16(h + 28, 24);
  put32(h + 34, imageSize);
  put32(h + 38, 2835);  // 72 dpi, as the captures have it
  put32(h + 42, 2835);
}

void encodeRow(const ColorValue* src, int width, uint32_t stride, uint8_t* out) {
  // Each pixel but the last is stored as four bytes, the fourth overwritten
  // by the next pixel.
  int x = 0;
  for (; x < width - 1; ++x, out += 3) {
    // 0x112233 is stored as the bytes 11 22 33 00.
    const uint32_t bgr0 = __builtin_bswap32(static_cast<uint32_t>(src[x]) << 8);
    std::memcpy(out, &bgr0, 4);
  }
  // Written bytewise because a fourth byte could pass the row's end: width 4 fills its 12-byte
  // stride exactly.
  out[0] = uint8_t(src[x] >> 16);
  out[1] = uint8_t(src[x] >> 8);
  out[2] = uint8_t(src[x]);
  std::memset(out + 3, 0, stride - static_cast<uint32_t>(width) * 3);
}

void encodeRows(const WrittenLayout& layout, const Surface& surface, int first, int count, uint8_t* out) {
  // With first 10 and count 3, rows 12, 11 and 10 are written in that order.
  for (int y = first + count - 1; y >= first; --y, out += layout.stride)
    encodeRow(surface.row(y), layout.width, layout.stride, out);
}

}  // namespace quorvel::bmp
