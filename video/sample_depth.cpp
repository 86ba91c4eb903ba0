/*
 * Converts frames between sample depths by lookup: depthTable() does the rounding once per
 * possible value, and changeDepth() picks the sample types by depth and runs each plane through
 * that table. The table must be built for the same two depths as the layouts passed with it.
 */
#include "video/sample_depth.h"

namespace quorvel::video {

std::vector<uint16_t> depthTable(int from, int to) {
  const int64_t inMax = (int64_t{1} << from) - 1, outMax = (int64_t{1} << to) - 1;
  std::vector<uint16_t> table(static_cast<size_t>(inMax + 1));
  for (int64_t v = 0; v <= inMax; ++v) {
    const int64_t num = v * outMax;
    // From 8 to 10 bits, v = 128 gives 130944 / 255 = 513, remainder 129; twice that is 258, above
    // 255, so the result is 514.
    int64_t q = num / inMax;
    const int64_t twice = 2 * (num % inMax);
    if (twice > inMax || (twice == inMax && q % 2 == 1)) ++q;
    table[static_cast<size_t>(v)] = static_cast<uint16_t>(q);
  }
  return table;
}

namespace {

template <typename From, typename To>
void changePlane(const uint8_t* from, int fromStride, uint8_t* to, int toStride, int width, int height,
                 const std::vector<uint16_t>& table) {
  // Works because the table's size is a power of two: 1024 entries give mask 1023, so no sample
  // can index past the end.
  const uint32_t mask = static_cast<uint32_t>(table.size() - 1);
  for (int y = 0; y < height; ++y) {
    // Strides are in bytes, so the row is found before the cast.
    const From* s = reinterpret_cast<const From*>(from + static_cast<ptrdiff_t>(y) * fromStride);
    To* d = reinterpret_cast<To*>(to + static_cast<ptrdiff_t>(y) * toStride);
    for (int x = 0; x < width; ++x) d[x] = static_cast<To>(table[s[x] & mask]);
  }
}

}  // namespace

void changeDepth(AVFrame& to, const FrameLayout& out, const AVFrame& from, const FrameLayout& in,
                 const std::vector<uint16_t>& table) {
  for (int p = 0; p < in.planes; ++p) {
    const int w = in.width[p], h = in.height[p];
    if (in.bits > 8 && out.bits > 8) {
      changePlane<uint16_t, uint16_t>(from.data[p], from.linesize[p], to.data[p], to.linesize[p], w, h, table);
    } else if (in.bits > 8) {
      changePlane<uint16_t, uint8_t>(from.data[p], from.linesize[p], to.data[p], to.linesize[p], w, h, table);
    } else if (out.bits > 8) {
      changePlane<uint8_t, uint16_t>(from.data[p], from.linesize[p], to.data[p], to.linesize[p], w, h, table);
    } else {
      changePlane<uint8_t, uint8_t>(from.data[p], from.linesize[p], to.data[p], to.linesize[p], w, h, table);
    }
  }
}

}  // namespace quorvel::video
