#include "filters/noise_reduction.h"

#include <string>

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

// Reads of the diamond on surface A. Where it lies wholly inside, the points
// come straight from the rows; elsewhere through readPoint, which gives -1
// outside.
struct Diamond {
  const Surface& a;

  bool interior(int x, int y) const { return x >= 2 && y >= 2 && x + 2 < a.width() && y + 2 < a.height(); }

  // The 12 neighbours of (x, y); one that lies outside takes the centre's value.
  void read(int x, int y, ColorValue centre, ColorValue (&out)[12]) const {
    if (interior(x, y)) {
      const ColorValue* p = a.row(y) + x;
      const ptrdiff_t w = a.width();
      for (int i = 0; i < 12; ++i) out[i] = p[kDiamond[i].dy * w + kDiamond[i].dx];
      return;
    }
    for (int i = 0; i < 12; ++i) {
      const ColorValue v = readPoint(a, x + kDiamond[i].dx, y + kDiamond[i].dy);
      out[i] = v == kNoPixel ? centre : v;
    }
  }
};

// The centre of the last position processed, in either pass.
struct LastCentre {
  ColorValue value = 0;

  // Rows finished in this pass, two blanks, then the last centre's parts.
  std::string caption(int rows) const {
    return std::to_string(rows) + "  " + std::to_string(bluePart(value)) + ' ' + std::to_string(greenPart(value)) +
           ' ' + std::to_string(redPart(value));
  }
};

// Pass 1. mean = (Σ blue parts div 851968) × 65536 + (Σ green parts div 3328)
// × 256 + (Σ red parts) div 13 over the 13 points, written at (x, y) and then
// at the four diagonal neighbours, later writes replacing earlier ones. The
// smoothed picture so ends up one pixel up and left, but for the last row
// and column.
struct SmoothingStep {
  static constexpr int kRowReach = 1;
  const Diamond& diamond;
  LastCentre& last;

  void operator()(PixelTarget& t, int x, int y, ColorValue c) {
    ColorValue n[12];
    diamond.read(x, y, c, n);
    last.value = c;
    // Red and blue parts add up in separate lanes: 13 × 255 fits in 16 bits.
    int32_t redBlue = c & 0xFF00FF;
    int32_t green = c & 0xFF00;
    for (ColorValue v : n) {
      redBlue += v & 0xFF00FF;
      green += v & 0xFF00;
    }
    const int32_t blueSum = (redBlue >> 16) * 65536;
    const int32_t redSum = redBlue & 0xFFFF;
    const ColorValue mean = (blueSum / 851968) * 65536 + (green / 3328) * 256 + redSum / 13;
    writePoint(t.result, x, y, mean);
    writePoint(t.result, x + 1, y + 1, mean);
    writePoint(t.result, x + 1, y - 1, mean);
    
    writePoint(t.result, x - 1, y + 1, mean);
    writePoint(t.result, x - 1, y - 1, mean);
  }

  std::string rowCaption(int rows) const { return last.caption(rows); }
};

// Smallest part difference that stands out: a whole-number difference d
// exceeds numerator / k exactly when it exceeds numerator div k.
constexpr int32_t partLimit(int32_t numerator, int32_t k) { return numerator / k; }

struct Limits {
  int32_t blue, green, red;
};
constexpr Limits limitsFor(int32_t k) {
  return {partLimit(16711681, k), partLimit(65281, k), partLimit(256, k)};
}

// Pass 2. The centre stands out above a neighbour when, in some channel,
// centre part − neighbour part > (255 × scale + 1) / k, with k = 64 for the
// far axis, 32 for the diagonal and 16 for the near axis neighbours, tested
// in that order. A pixel that stands out above any of them gets a.bmp's own
// value back; the others keep the smoothed value.
struct EdgeRestoringStep {
  const Diamond& diamond;
  LastCentre& last;

  static bool standsOut(ColorValue c, ColorValue n, Limits l) {
    return (c & 0xFF0000) - (n & 0xFF0000) > l.blue || (c & 0xFF00) - (n & 0xFF00) > l.green ||
           (c & 0xFF) - (n & 0xFF) > l.red;
  }

  static bool anyStandsOut(ColorValue c, const ColorValue* n, Limits l) {
    return standsOut(c, n[0], l) || standsOut(c, n[1], l) || standsOut(c, n[2], l) || standsOut(c, n[3], l);
  }

  void operator()(PixelTarget& t, int x, int y, ColorValue c) {
    ColorValue n[12];
    diamond.read(x, y, c, n);
    last.value = c;
    if (anyStandsOut(c, n + kFar, limitsFor(64)) || anyStandsOut(c, n + kDiagonal, limitsFor(32)) ||
        anyStandsOut(c, n + kNear, limitsFor(16))) {
      writePoint(t.result, x, y, c);
    }
  }

  std::string rowCaption(int rows) const { return last.caption(rows); }
};

}  // namespace

CommandResult wideRangeNoiseReduction(CommandContext& ctx, const FrameParams& params) {
  if (auto ended = openFrame(ctx, params)) return *ended;
  const Diamond diamond{ctx.surfaces.a};
  LastCentre last;
  SmoothingStep smoothing{diamond, last};
  if (!scanFrame(ctx, params, smoothing)) return {Outcome::abandoned, {}, {}};
  EdgeRestoringStep restoring{diamond, last};
  if (!scanFrame(ctx, params, restoring)) return {Outcome::abandoned, {}, {}};
  return closeFrame(ctx);
}

}  // namespace quorvel
