// Uncompressed pixel data: palette indices of 1, 2, 4 and 8 bits, 24-bit
// blue-green-red, and 16- and 32-bit pixels of bit fields.
#include <bit>
#include <cstring>
#include <vector>

#include "platform/bmp_codec.h"

namespace quorvel::bmp {

static_assert(std::endian::native == std::endian::little, "the 24-bit path reads little-endian words");

namespace {

// A channel of `bits` bits scaled to 0..255 as round(v * 255 / max), halves up.
uint8_t scaled(uint64_t v, uint64_t max) { return static_cast<uint8_t>((v * 510 + max) / (2 * max)); }

}  // namespace

// Turns the raw value of one bit field into its 8-bit level.
class ChannelScale {
 public:
  explicit ChannelScale(const Field& field) : field_(field) {
    if (field.bits == 0 || field.bits > 16) return;
    table_.resize(size_t{field.max} + 1);
    for (uint32_t v = 0; v <= field.max; ++v) table_[v] = scaled(v, field.max);
  }
  uint32_t operator()(uint32_t pixel) const {
    if (field_.bits == 0) return 0;
    const uint32_t v = (pixel >> field_.shift) & field_.max;
    return table_.empty() ? scaled(v, field_.max) : table_[v];
  }

 private:
  Field field_;
  std::vector<uint8_t> table_;
};

ColorValue fieldColor(const ChannelScale& r, const ChannelScale& g, const ChannelScale& b, uint32_t pixel) {
  return composeColor(r(pixel), g(pixel), b(pixel));
}

UncompressedRows::UncompressedRows(const Layout& layout) : layout_(layout) {
  const uint64_t width = static_cast<uint64_t>(layout.width);
  const uint64_t bits = static_cast<uint64_t>(layout.bitsPerPixel);
  rowBytes_ = (width * bits + 7) / 8;
  stride_ = (width * bits + 31) / 32 * 4;
  switch (layout.bitsPerPixel) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 24: known_ = true; break;
    case 16: {
      // Every 16-bit pixel value looked up once in a table.
      const ChannelScale r(layout.red), g(layout.green), b(layout.blue);
      table16_.resize(65536);
      for (uint32_t v = 0; v < 65536; ++v) table16_[v] = fieldColor(r, g, b, v);
      known_ = true;
      break;
    }
    case 32:
      if (!layout.plainMasks) {
        scales_.emplace_back(layout.red);
        scales_.emplace_back(layout.green);
        scales_.emplace_back(layout.blue);
      }
      known_ = true;
      break;
    default: break;
  }
}

UncompressedRows::~UncompressedRows() = default;

void UncompressedRows::decodeRow(const uint8_t* src, ColorValue* dst) const {
  const int w = layout_.width;
  const ColorValue* palette = layout_.palette.data();
  switch (layout_.bitsPerPixel) {
    case 1:
    case 2:
    case 4: {
      const int depth = layout_.bitsPerPixel;
      const unsigned mask = (1u << depth) - 1;
      const int perByte = 8 / depth;
      for (int x = 0; x < w; ++x) {
        const int shift = 8 - depth * (x % perByte + 1);  // leftmost pixel in the high bits
        dst[x] = palette[(src[x / perByte] >> shift) & mask];
      }
      break;
    }
    case 8:
      for (int x = 0; x < w; ++x) dst[x] = palette[src[x]];
      break;
    case 24: {
      // Four bytes read per pixel, the fourth the next pixel's: every
      // pixel but a row's last has one to spare.
      int x = 0;
      for (; x < w - 1; ++x, src += 3) {
        uint32_t bgrx;
        std::memcpy(&bgrx, src, 4);
        dst[x] = static_cast<ColorValue>(__builtin_bswap32(bgrx) >> 8);
      }
      dst[x] = src[2] | src[1] << 8 | src[0] << 16;
      break;
    }
    case 16:
      for (int x = 0; x < w; ++x, src += 2) dst[x] = table16_[get16(src)];
      break;
    case 32:
      if (scales_.empty()) {
        for (int x = 0; x < w; ++x, src += 4) dst[x] = src[2] | src[1] << 8 | src[0] << 16;
      } else {
        for (int x = 0; x < w; ++x, src += 4) dst[x] = fieldColor(scales_[0], scales_[1], scales_[2], get32(src));
      }
      break;
    default: break;
  }
}

void UncompressedRows::decodeFileRows(const uint8_t* block, int firstFileRow, int count, Surface& out) const {
  for (int i = 0; i < count; ++i) {
    const int fileRow = firstFileRow + i;
    decodeRow(block + stride_ * static_cast<uint64_t>(i),
              out.row(layout_.topDown ? fileRow : layout_.height - 1 - fileRow));
  }
}

bool decodeUncompressed(const uint8_t* pixels, size_t size, const Layout& layout, Surface& out, Failure& reason) {
  const UncompressedRows rows(layout);
  if (!rows.known()) {
    reason = failureOf(FailureKind::depthNotDecoded);
    return false;
  }
  if (size < rows.needed()) {
    reason = failureOf(FailureKind::truncatedPixels);
    return false;
  }
  Surface s = Surface::uninitialized(layout.width, layout.height);  // every pixel is written below
  rows.decodeFileRows(pixels, 0, layout.height, s);
  out = std::move(s);
  return true;
}

}  // namespace quorvel::bmp
