#include "filters/noise_reduction.h"

#include <cstdint>

namespace quorvel {
namespace {

// The 12 points around the centre, in the order they are read:
// near axis, far axis, diagonal.
struct Offset {
  int dx, dy;
};
constexpr Offset kDiamond[12] = {
    {-1, 0}, {1, 0}, {0, 1}, {0, -1},    // near axis
    {2, 0},  {-2, 0}, {0, 2}, {0, -2},   // far axis
    {1, 1},  {1, -1}, {-1, 1}, {-1, -1}, // diagonal
};
constexpr int kNear = 0, kFar = 4, kDiagonal = 8;

// Whether row y has positions whose diamond lies wholly inside: x = 2 to
// width - 3. Only there do the row forms use the row pointers.
inline bool interiorRow(const DiamondRows& d, int y) { return d.sameSize && d.width >= 5 && y >= 2 && y + 2 < d.height; }

// The 12 neighbours of the pixel at p, in a surface w pixels wide, all inside.
inline void interiorNeighbours(const ColorValue* p, ptrdiff_t w, ColorValue (&out)[12]) {
  for (int i = 0; i < 12; ++i) out[i] = p[kDiamond[i].dy * w + kDiamond[i].dx];
}

// The 12 neighbours of (x, y) through readPoint; one that lies outside takes
// the centre's value.
inline void readNeighbours(const DiamondRows& d, int x, int y, ColorValue centre, ColorValue (&out)[12]) {
  for (int i = 0; i < 12; ++i) {
    const ColorValue v = readPoint(*d.a, x + kDiamond[i].dx, y + kDiamond[i].dy);
    out[i] = v == kNoPixel ? centre : v;
  }
}

// Runs a row's positions in scan order: onePosition(x) where the diamond
// reaches outside, interiorPosition(p, q, w) where it lies wholly inside, with
// p the pixel in surface A, q the same point in the result surface and w the
// row length. The last two positions of a row always take onePosition, which
// keeps the last-centre values up to date.
template <class One, class Interior>
void forEachPosition(const DiamondRows& diamond, int y, int width, One&& onePosition, Interior&& interiorPosition) {
  const bool inside = interiorRow(diamond, y);
  const int from = inside ? 2 : width;
  const int to = inside ? width - 2 : width;
  for (int x = 0; x < from; ++x) onePosition(x);
  const ptrdiff_t w = diamond.width;
  const ptrdiff_t start = inside ? y * w : 0;  // the row pointers only where they are used
  const ColorValue* source = diamond.source + start;
  ColorValue* target = diamond.target + start;
  for (int x = from; x < to; ++x) interiorPosition(source + x, target + x, w);
  for (int x = to; x < width; ++x) onePosition(x);
}

// Red and blue parts add up in separate lanes: 13 × 255 fits in 16 bits.
inline ColorValue diamondMean(ColorValue c, const ColorValue (&n)[12]) {
  int32_t redBlue = c & 0xFF00FF;
  int32_t green = c & 0xFF00;
  for (ColorValue v : n) {
    redBlue += v & 0xFF00FF;
    green += v & 0xFF00;
  }
  return (((redBlue >> 16) * 65536) / 851968) * 65536 + (green / 3328) * 256 + (redBlue & 0xFFFF) / 13;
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

void DiamondRows::take(Surfaces& s) {
  a = &s.a;
  source = s.a.row(0);
  target = s.result.row(0);
  width = s.a.width();
  height = s.a.height();
  sameSize = s.result.width() == s.a.width() && s.result.height() == s.a.height();
}

void SmoothingStep::operator()(PixelTarget& t, int x, int y, ColorValue c) {
  ColorValue n[12];
  readNeighbours(diamond, x, y, c, n);
  lastCentre = c;
  const ColorValue mean = diamondMean(c, n);
  writePoint(t.result, x, y, mean);
  writePoint(t.result, x + 1, y + 1, mean);
  writePoint(t.result, x + 1, y - 1, mean);
  writePoint(t.result, x - 1, y + 1, mean);
  writePoint(t.result, x - 1, y - 1, mean);
}

// The row at once: positions whose diamond lies inside go through a loop on
// the row pointers, the rest through the pixel form, in scan order.
void SmoothingStep::row(PixelTarget& t, int y, const ColorValue* a, int width) {
  forEachPosition(diamond, y, width, [&](int x) { (*this)(t, x, y, a[x]); },
                  [](const ColorValue* p, ColorValue* q, ptrdiff_t w) {
                    ColorValue n[12];
                    interiorNeighbours(p, w, n);
                    const ColorValue mean = diamondMean(p[0], n);
                    q[0] = mean;
                    q[w + 1] = mean;
                    q[-w + 1] = mean;
                    q[w - 1] = mean;
                    q[-w - 1] = mean;
                  });
}

void EdgeRestoringStep::operator()(PixelTarget& t, int x, int y, ColorValue c) {
  ColorValue n[12];
  readNeighbours(diamond, x, y, c, n);
  lastCentre = c;
  if (fires(channelLanes(c), n)) writePoint(t.result, x, y, c);
}

void EdgeRestoringStep::row(PixelTarget& t, int y, const ColorValue* a, int width) {
  forEachPosition(diamond, y, width, [&](int x) { (*this)(t, x, y, a[x]); },
                  [](const ColorValue* p, ColorValue* q, ptrdiff_t w) {
                    ColorValue n[12];
                    interiorNeighbours(p, w, n);
                    // Written either way, so that no branch follows the noise.
                    q[0] = fires(channelLanes(p[0]), n) ? p[0] : q[0];
                  });
}

}  // namespace quorvel
