#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bmp_file.h"

namespace quorvel {
namespace {

void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { put16(p, uint16_t(v)); put16(p + 2, uint16_t(v >> 16)); }

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool writeBmpFile(const std::filesystem::path& path, const Surface& surface, std::string& reason) {
  const uint32_t width = static_cast<uint32_t>(surface.width());
  const uint32_t height = static_cast<uint32_t>(surface.height());
  const uint32_t stride = (width * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * height;
  constexpr uint32_t kHeaderSize = 14 + 40;

  std::vector<uint8_t> header(kHeaderSize, 0);
  uint8_t* h = header.data();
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
  put32(h + 38, 3780);  // 96 dpi
  put32(h + 42, 3780);

  std::string temp = path.string() + ".partial-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    reason = std::strerror(error);
    return false;
  };
  ::fchmod(fd, 0644);

  if (!writeAll(fd, header.data(), header.size())) return fail(errno);
  // Rows in blocks, bottom row first, as blue, green, red bytes.
  constexpr size_t kBlockBytes = 1 << 20;
  std::vector<uint8_t> block;
  block.reserve(kBlockBytes + stride);
  for (int y = surface.height() - 1; y >= 0; --y) {
    const ColorValue* src = surface.row(y);
    const size_t start = block.size();
    block.resize(start + stride);
    uint8_t* out = block.data() + start;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t v = static_cast<uint32_t>(src[x]);
      out[0] = uint8_t(v >> 16);
      out[1] = uint8_t(v >> 8);
      out[2] = uint8_t(v);
      out += 3;
    }
    std::memset(out, 0, stride - width * 3);
    if (block.size() >= kBlockBytes || y == 0) {
      if (!writeAll(fd, block.data(), block.size())) return fail(errno);
      block.clear();
    }
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    reason = std::strerror(error);
    return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    reason = std::strerror(error);
    return false;
  }
  return true;
}

}  // namespace quorvel
