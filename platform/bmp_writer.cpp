#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "platform/bmp_file.h"
#include "platform/replacing_file.h"

namespace quorvel {
namespace {

static_assert(std::endian::native == std::endian::little, "pixels are stored as little-endian words");

void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { put16(p, uint16_t(v)); put16(p + 2, uint16_t(v >> 16)); }

}  // namespace

bool writeBmpFile(const std::filesystem::path& path, const Surface& surface, std::string& reason) {
  if (surface.empty()) {
    reason = "empty picture";
    return false;
  }
  if (surface.width() > kMaxSurfaceSide || surface.height() > kMaxSurfaceSide) {
    reason = "image too large";
    return false;
  }
  const uint32_t width = static_cast<uint32_t>(surface.width());
  const uint32_t height = static_cast<uint32_t>(surface.height());
  const uint32_t stride = (width * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * height;
  constexpr uint32_t kHeaderSize = 14 + 40;

  uint8_t header[kHeaderSize] = {};
  uint8_t* h = header;
  h[0] = 'B';
  h[1] = 'M';
  put32(h + 2, kHeaderSize + imageSize);
  put32(h + 10, kHeaderSize);
  put32(h + 14, 40);
  put32(h + 18, width);
  put32(h + 22, height);  // positive: bottom-up rows
  put16(h + 26, 1);
  put16(h + 28, 24);
  put32(h + 34, imageSize);
  put32(h + 38, 2835);  // 72 dpi, as the captures have it
  put32(h + 42, 2835);

  ReplacingFile file;
  if (!file.open(path, reason)) return false;
  if (!file.write(header, kHeaderSize, reason)) return false;
  // Rows in blocks of about 1 MiB, bottom row first, as blue, green, red
  // bytes. Each pixel is stored as four bytes, the fourth overwritten by the
  // next pixel or the padding; one spare byte takes a row's last.
  const size_t rowsPerBlock = std::max<size_t>(1, (size_t{1} << 20) / stride);
  std::unique_ptr<uint8_t[]> block(new uint8_t[rowsPerBlock * stride + 1]);
  size_t filled = 0;
  for (int y = surface.height() - 1; y >= 0; --y) {
    const ColorValue* src = surface.row(y);
    uint8_t* out = block.get() + filled;
    for (uint32_t x = 0; x < width; ++x, out += 3) {
      const uint32_t bgr0 = __builtin_bswap32(static_cast<uint32_t>(src[x]) << 8);
      std::memcpy(out, &bgr0, 4);
    }
    std::memset(out, 0, stride - width * 3);
    filled += stride;
    if (filled == rowsPerBlock * stride || y == 0) {
      if (!file.write(block.get(), filled, reason)) return false;
      filled = 0;
    }
  }
  return file.commit(reason);
}

}  // namespace quorvel
