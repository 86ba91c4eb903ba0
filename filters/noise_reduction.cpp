#include "filters/noise_reduction.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

// The 12 points around the centre, in the order they are read:
// near axis, far axis, diagonal.
struct Offset {
  int dx, dy;
};
constexpr Offset kDiamond[12] = {
    {-1, 0}, {1, 0},  {0, 1},  {0, -1},   // near axis
    {2, 0},  {-2, 0}, {0, 2},  {0, -2},   // far axis
    {1, 1},  {1, -1}, {-1, 1}, {-1, -1},  // diagonal
};
constexpr int kNear = 0, kFar = 4, kDiagonal = 8;

// Surface A and the result surface as the row forms walk them: the
// target's, which in a band are the rows the band holds. The sizes are held
// wider than a pixel so that the compiler knows a pixel write leaves them alone.
struct DiamondRows {
  const Surface& a;
  Surface& result;
  ptrdiff_t width, height;

  explicit DiamondRows(PixelTarget& t) : a(t.a), result(t.result), width(t.a.width()), height(t.a.height()) {}

  // Whether row y has positions whose diamond lies wholly inside, x = 2 to
  // width - 3, with the result surface of surface A's size (it is a.bmp too)
  // holding rows y - reach to y + reach, all the step writes. Only there do
  // the row forms use the row pointers; elsewhere writePoint skips a point
  // the result surface does not hold.
  bool interiorRow(int y, int reach) const {
    return width >= 5 && y >= 2 && y + 2 < height && result.width() == width && result.height() == height &&
           result.holdsRow(y - reach) && result.holdsRow(y + reach);
  }
};

// The 12 neighbours of the pixel at p, in a surface w pixels wide, all inside.
inline void interiorNeighbours(const ColorValue* p, ptrdiff_t w, ColorValue (&out)[12]) {
  for (int i = 0; i < 12; ++i) out[i] = p[kDiamond[i].dy * w + kDiamond[i].dx];
}

// The 12 neighbours of (x, y) through readPoint; one that lies outside takes
// the centre's value.
inline void readNeighbours(const Surface& a, int x, int y, ColorValue centre, ColorValue (&out)[12]) {
  for (int i = 0; i < 12; ++i) {
    const ColorValue v = readPoint(a, x + kDiamond[i].dx, y + kDiamond[i].dy);
    out[i] = v == kNoPixel ? centre : v;
  }
}

// A channel sum over the 13 points (0 to 13 × 255) divided by 13, by a
// multiplication and a shift, which a loop runs several at a time; exact
// over the whole range.
constexpr uint32_t thirteenth(uint32_t sum) { return (sum * 5042) >> 16; }
constexpr bool thirteenthIsExact() {
  for (uint32_t sum = 0; sum <= 13 * 255; ++sum) {
    if (thirteenth(sum) != sum / 13) return false;
  }
  return true;
}
static_assert(thirteenthIsExact());

// Red and blue parts add up in separate lanes: 13 × 255 fits in 16 bits.
// The blue parts' sum div 851968 (13 × 65536) is the blue channels' sum div
// 13, and likewise for green with 3328 (13 × 256).
inline ColorValue diamondMean(ColorValue c, const ColorValue (&n)[12]) {
  uint32_t redBlue = uint32_t(c) & 0xFF00FF;
  uint32_t green = uint32_t(c) & 0xFF00;
  for (ColorValue v : n) {
    redBlue += uint32_t(v) & 0xFF00FF;
    green += uint32_t(v) & 0xFF00;
  }
  return ColorValue(thirteenth(redBlue >> 16) << 16 | thirteenth(green >> 8) << 8 | thirteenth(redBlue & 0xFFFF));
}

// The three channels of a value, each in a 16-bit lane of its own:
// red in bits 0-15, blue in 16-31, green in 32-47.
constexpr uint64_t channelLanes(ColorValue v) {
  return uint64_t(uint32_t(v & 0xFF00FF)) | (uint64_t(uint32_t(v & 0xFF00)) << 24);
}
constexpr uint64_t kLaneTops = 0x0000'8000'8000'8000;

// Pass 2's test of the centre against one neighbour with divisor k fires when
// centre part − neighbour part > (255 × scale + 1) / k in some channel. The
// difference of parts is a whole multiple of the scale, so that is a channel
// difference of at least (numerator div k) div scale + 1.
constexpr int32_t channelLimit(int32_t numerator, int32_t k, int32_t scale) { return numerator / k / scale + 1; }

// Lane-wise centre − neighbour + 32768 − limit is 32768 or more, its lane's
// top bit set, exactly when the test fires; no lane leaves 0..65535, so the
// four tests of a group cost one subtraction each and no branch.
constexpr uint64_t laneBias(int32_t k) {
  return uint64_t(32768 - channelLimit(256, k, kRedScale)) |
         (uint64_t(32768 - channelLimit(16711681, k, kBlueScale)) << 16) |
         (uint64_t(32768 - channelLimit(65281, k, kGreenScale)) << 32);
}
static_assert(laneBias(64) == (uint64_t(32768 - 5) | uint64_t(32768 - 4) << 16 | uint64_t(32768 - 4) << 32));
static_assert(channelLimit(16711681, 32, kBlueScale) == 8 && channelLimit(65281, 16, kGreenScale) == 16 &&
              channelLimit(256, 16, kRedScale) == 17);

// Lane tops of the group's four tests.
inline uint64_t groupTests(uint64_t centre, const ColorValue* n, int32_t k) {
  const uint64_t biased = centre + laneBias(k);
  return (biased - channelLanes(n[0])) | (biased - channelLanes(n[1])) | (biased - channelLanes(n[2])) |
         (biased - channelLanes(n[3]));
}

// True when some test of the centre against its neighbours fires. Every test
// restores the same value, so making them all gives what stopping at the
// first that fires gives.
inline bool fires(uint64_t centre, const ColorValue (&n)[12]) {
  return ((groupTests(centre, n + kFar, 64) | groupTests(centre, n + kDiagonal, 32) |
           groupTests(centre, n + kNear, 16)) &
          kLaneTops) != 0;
}

}  // namespace

void SmoothingStep::operator()(PixelTarget& t, int x, int y, ColorValue c) {
  ColorValue n[12];
  readNeighbours(t.a, x, y, c, n);
  lastCentre = c;
  const ColorValue mean = diamondMean(c, n);
  writePoint(t.result, x, y, mean);
  writePoint(t.result, x + 1, y + 1, mean);
  writePoint(t.result, x + 1, y - 1, mean);
  writePoint(t.result, x - 1, y + 1, mean);
  writePoint(t.result, x - 1, y - 1, mean);
}

// The row at once. Where the diamond lies inside, the means come first, in
// one loop on the row pointers, and then the writes they make in scan order,
// as they stand once the row is done: row y takes each centre's own mean, and
// a point of rows y - 1 and y + 1 the mean of the later of the two centres
// beside it that wrote there, the one to its right where that lies inside.
// The positions near the ends go through the pixel form, in scan order.
void SmoothingStep::row(PixelTarget& t, int y, const ColorValue* a, int width) {
  const DiamondRows diamond(t);
  if (!diamond.interiorRow(y, kRowReach)) {
    for (int x = 0; x < width; ++x) (*this)(t, x, y, a[x]);
    return;
  }
  for (int x = 0; x < 2; ++x) (*this)(t, x, y, a[x]);
  thread_local std::vector<ColorValue> means;
  means.resize(static_cast<size_t>(width));
  const ptrdiff_t w = diamond.width;
  const ColorValue* p = diamond.a.row(y);
  for (int x = 2; x < width - 2; ++x) {
    ColorValue n[12];
    interiorNeighbours(p + x, w, n);
    means[size_t(x)] = diamondMean(p[x], n);
  }
  ColorValue* above = diamond.result.row(y - 1);
  ColorValue* here = diamond.result.row(y);
  ColorValue* below = diamond.result.row(y + 1);
  for (int x = 2; x < width - 2; ++x) here[x] = means[size_t(x)];
  for (int x = 1; x <= width - 4; ++x) above[x] = below[x] = means[size_t(x + 1)];
  for (int x = std::max(3, width - 3); x <= width - 2; ++x) above[x] = below[x] = means[size_t(x - 1)];
  for (int x = width - 2; x < width; ++x) (*this)(t, x, y, a[x]);
}

void EdgeRestoringStep::operator()(PixelTarget& t, int x, int y, ColorValue c) {
  ColorValue n[12];
  readNeighbours(t.a, x, y, c, n);
  lastCentre = c;
  if (fires(channelLanes(c), n)) writePoint(t.result, x, y, c);
}

// The interior positions of a row as one loop over the row pointers that the
// compiler can run several positions at a time: each channel of the centre
// against the same channel of each neighbour, the limits of its group as
// channel differences.
struct ChannelLimits {
  int32_t red, green, blue;
};
constexpr ChannelLimits limitsOf(int32_t k) {
  return {channelLimit(256, k, kRedScale), channelLimit(65281, k, kGreenScale), channelLimit(16711681, k, kBlueScale)};
}
constexpr ChannelLimits kLimits[12] = {limitsOf(16), limitsOf(16), limitsOf(16), limitsOf(16),   // near axis
                                       limitsOf(64), limitsOf(64), limitsOf(64), limitsOf(64),   // far axis
                                       limitsOf(32), limitsOf(32), limitsOf(32), limitsOf(32)};  // diagonal
static_assert(kNear == 0 && kFar == 4 && kDiagonal == 8);

void EdgeRestoringStep::row(PixelTarget& t, int y, const ColorValue* a, int width) {
  const DiamondRows diamond(t);
  if (!diamond.interiorRow(y, 0)) {
    for (int x = 0; x < width; ++x) (*this)(t, x, y, a[x]);
    return;
  }
  for (int x = 0; x < 2; ++x) (*this)(t, x, y, a[x]);
  const ptrdiff_t w = diamond.width;
  // Surface A and the result surface never share pixels.
  const ColorValue* __restrict p = diamond.a.row(y);
  ColorValue* __restrict q = diamond.result.row(y);
  for (int x = 2; x < width - 2; ++x) {
    const int32_t c = p[x];
    const int32_t red = c & 0xFF, green = (c >> 8) & 0xFF, blue = (c >> 16) & 0xFF;
    const int32_t fire = [&]<size_t... I>(std::index_sequence<I...>) {
      auto test = [&](int32_t v, const ChannelLimits& limit) {
        return int32_t(red - (v & 0xFF) >= limit.red) | int32_t(green - ((v >> 8) & 0xFF) >= limit.green) |
               int32_t(blue - ((v >> 16) & 0xFF) >= limit.blue);
      };
      return (test(p[x + kDiamond[I].dy * w + kDiamond[I].dx], kLimits[I]) | ...);
    }
    (std::make_index_sequence<12>{});
    // Written either way, so that no branch follows the noise.
    q[x] = fire ? c : q[x];
  }
  for (int x = width - 2; x < width; ++x) (*this)(t, x, y, a[x]);
}

}  // namespace quorvel
