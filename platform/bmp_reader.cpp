#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/bmp_file.h"

namespace quorvel {
namespace {

uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

// Uncompressed 24- and 32-bit files with a Windows info header.
bool decodeBmp(const uint8_t* data, size_t size, Surface& out, std::string& reason) {
  if (size < 54 || data[0] != 'B' || data[1] != 'M') {
    reason = "not a BMP file";
    return false;
  }
  const uint32_t offset = get32(data + 10);
  const int32_t width = static_cast<int32_t>(get32(data + 18));
  const int32_t rawHeight = static_cast<int32_t>(get32(data + 22));
  const uint16_t bits = get16(data + 28);
  const uint32_t compression = get32(data + 30);
  if ((bits != 24 && bits != 32) || compression != 0) {
    reason = "unsupported BMP variant";
    return false;
  }
  const bool topDown = rawHeight < 0;
  const int64_t height = topDown ? -int64_t{rawHeight} : rawHeight;
  if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) {
    reason = "image too large";
    return false;
  }
  const size_t bytesPerPixel = bits / 8;
  const size_t stride = (width * bytesPerPixel + 3) & ~size_t{3};
  if (offset > size || size - offset < stride * (height - 1) + width * bytesPerPixel) {
    reason = "truncated pixel data";
    return false;
  }
  Surface s = Surface::uninitialized(width, static_cast<int>(height));
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = data + offset + stride * (topDown ? y : height - 1 - y);
    ColorValue* dst = s.row(y);
    for (int x = 0; x < width; ++x, src += bytesPerPixel) dst[x] = src[2] | src[1] << 8 | src[0] << 16;
  }
  out = std::move(s);
  return true;
}

bool readBmpFile(const std::filesystem::path& path, Surface& out, std::string& reason) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason = std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return decodeBmp(bytes.data(), bytes.size(), out, reason);
}

}  // namespace quorvel
