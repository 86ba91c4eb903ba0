// Registration: the whole-pixel shift of one capture against another, and
// the shift of each row.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "stack/plane_stack.h"
#include "stack/row_bands.h"

namespace quorvel::stack {
namespace {

// One level of the pyramid: packed samples.
struct Level {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> px;
  uint16_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
};

template <typename T>
void copyRows(const PlaneView& v, Level& out) {
  for (int y = 0; y < v.height; ++y) {
    const T* p = static_cast<const T*>(v.data) + static_cast<ptrdiff_t>(y) * v.stride;
    uint16_t* o = out.px.data() + static_cast<size_t>(y) * v.width;
    for (int x = 0; x < v.width; ++x, p += v.step) o[x] = *p;
  }
}

Level levelOf(const PlaneView& v) {
  Level l{v.width, v.height, std::vector<uint16_t>(static_cast<size_t>(v.width) * v.height)};
  if (v.type == SampleType::u8) {
    copyRows<uint8_t>(v, l);
  } else {
    copyRows<uint16_t>(v, l);
  }
  return l;
}

// Each sample the rounded mean of a 2 x 2 block.
Level halved(const Level& l) {
  Level h{l.width / 2, l.height / 2, {}};
  h.px.resize(static_cast<size_t>(h.width) * h.height);
  for (int y = 0; y < h.height; ++y) {
    for (int x = 0; x < h.width; ++x) {
      const int sum = l.at(2 * x, 2 * y) + l.at(2 * x + 1, 2 * y) + l.at(2 * x, 2 * y + 1) + l.at(2 * x + 1, 2 * y + 1);
      h.px[static_cast<size_t>(y) * h.width + x] = static_cast<uint16_t>((sum + 2) / 4);
    }
  }
  return h;
}

// Sum of |ref(x, y) - mov(x + dx, y + dy)| over the reference less a margin
// of `margin` on every side (|dx|, |dy| <= margin), so every candidate
// compares the same pixels.
uint64_t marginSad(const Level& ref, const Level& mov, int dx, int dy, int margin, int threads) {
  const int rows = ref.height - 2 * margin;
  const int workers = bandWorkers(rows, 64, threads);
  std::vector<uint64_t> parts(static_cast<size_t>(workers), 0);
  forEachBand(rows, 64, workers, [&](int worker, int first, int end) {
    uint64_t sum = 0;
    for (int y = margin + first; y < margin + end; ++y) {
      const uint16_t* r = ref.px.data() + static_cast<size_t>(y) * ref.width;
      const uint16_t* m = mov.px.data() + static_cast<size_t>(y + dy) * mov.width + dx;
      uint32_t rowSum = 0;  // at most 32767 * 65535 fits
      for (int x = margin; x < ref.width - margin; ++x) rowSum += static_cast<uint32_t>(std::abs(int{r[x]} - int{m[x]}));
      sum += rowSum;
    }
    parts[static_cast<size_t>(worker)] += sum;
  });
  uint64_t total = 0;
  for (uint64_t p : parts) total += p;
  return total;
}

// The candidate around (cx, cy) within `reach`, and inside +-bound, with the
// least sum; a tie goes to the one nearer zero.
Shift bestAround(const Level& ref, const Level& mov, int cx, int cy, int reach, int bound, int threads) {
  Shift best{0, 0};
  uint64_t bestSad = std::numeric_limits<uint64_t>::max();
  int bestNorm = 0;
  for (int dy = std::max(-bound, cy - reach); dy <= std::min(bound, cy + reach); ++dy) {
    for (int dx = std::max(-bound, cx - reach); dx <= std::min(bound, cx + reach); ++dx) {
      const uint64_t sad = marginSad(ref, mov, dx, dy, bound, threads);
      const int norm = std::abs(dx) + std::abs(dy);
      if (sad < bestSad || (sad == bestSad && norm < bestNorm)) {
        best = {dx, dy};
        bestSad = sad;
        bestNorm = norm;
      }
    }
  }
  return best;
}

}  // namespace

Shift estimateShift(const PlaneView& reference, const PlaneView& moving, int radius, int threads) {
  if (reference.width != moving.width || reference.height != moving.height) return {};
  // Keep at least 8 x 8 pixels to compare after the margins.
  radius = std::min({radius, (reference.width - 8) / 2, (reference.height - 8) / 2});
  if (radius <= 0) return {};
  std::vector<Level> refs{levelOf(reference)};
  std::vector<Level> movs{levelOf(moving)};
  // Halve while the search is wider than two pixels and the picture keeps
  // enough to compare, so the widest search runs on the smallest level.
  while ((radius >> (refs.size() - 1)) > 2 && refs.back().width >= 128 && refs.back().height >= 128) {
    refs.push_back(halved(refs.back()));
    movs.push_back(halved(movs.back()));
  }
  auto boundAt = [&](size_t level) { return (radius + (1 << level) - 1) >> level; };
  size_t level = refs.size() - 1;
  Shift s = bestAround(refs[level], movs[level], 0, 0, boundAt(level), boundAt(level), threads);
  while (level > 0) {
    --level;
    // Halving rounds, so a coarse shift is off by up to one pixel.
    s = bestAround(refs[level], movs[level], 2 * s.dx, 2 * s.dy, level == 0 ? 1 : 2, boundAt(level), threads);
  }
  return s;
}

namespace {

template <typename T>
const T* rowOf(const PlaneView& v, int y) {
  return static_cast<const T*>(v.data) + static_cast<ptrdiff_t>(y) * v.stride;
}

template <typename T>
int bestRowShift(const PlaneView& ref, const PlaneView& mov, int y, Shift shift, int radius) {
  const int sy = y + shift.dy;
  if (sy < 0 || sy >= mov.height) return 0;
  const int lo = std::max(0, radius - shift.dx);
  const int hi = std::min(ref.width, ref.width - shift.dx - radius);
  if (hi - lo < 8) return 0;
  const T* r = rowOf<T>(ref, y);
  const T* m = rowOf<T>(mov, sy);
  const ptrdiff_t rs = ref.step, ms = mov.step;
  // Differences are counted up to a quarter of the range: a dropout streak
  // in either row then costs the same at every shift instead of pulling
  // the row towards where the streak overlaps least.
  const int cap = std::max(1, ((1 << ref.depth) - 1) / 4);
  int best = 0;
  uint64_t bestSad = std::numeric_limits<uint64_t>::max();
  // 0, -1, 1, -2, 2, ...: with the strict test below a tie keeps the smaller |shift|.
  for (int k = 0; k <= 2 * radius; ++k) {
    const int d = k & 1 ? -(k + 1) / 2 : k / 2;
    const int ox = shift.dx + d;
    uint64_t sad = 0;
    for (int x = lo; x < hi; ++x) {
      sad += static_cast<uint64_t>(std::min(cap, std::abs(int{r[x * rs]} - int{m[(x + ox) * ms]})));
    }
    if (sad < bestSad) {
      bestSad = sad;
      best = d;
    }
  }
  return best;
}

}  // namespace

std::vector<int> estimateRowShifts(const PlaneView& reference, const PlaneView& moving, Shift shift, int radius,
                                   int threads) {
  std::vector<int> rows(static_cast<size_t>(std::max(0, reference.height)), 0);
  if (reference.width != moving.width || reference.height != moving.height || radius <= 0 ||
      reference.type != moving.type) {
    return rows;
  }
  forEachBand(reference.height, 16, threads, [&](int, int first, int end) {
    for (int y = first; y < end; ++y) {
      rows[static_cast<size_t>(y)] = reference.type == SampleType::u8
                                         ? bestRowShift<uint8_t>(reference, moving, y, shift, radius)
                                         : bestRowShift<uint16_t>(reference, moving, y, shift, radius);
    }
  });
  return rows;
}

}  // namespace quorvel::stack
