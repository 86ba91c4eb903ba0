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

// Row y of `v` as whole numbers at `depth` bits, into out[0, width).
template <typename T>
void scaledRow(const PlaneView& v, int y, int depth, int32_t* out) {
  const T* p = static_cast<const T*>(v.data) + static_cast<ptrdiff_t>(y) * v.stride;
  if (v.depth == depth) {
    for (int x = 0; x < v.width; ++x, p += v.step) out[x] = *p;
    return;
  }
  const int64_t to = (int64_t{1} << depth) - 1, from = (int64_t{1} << v.depth) - 1;
  for (int x = 0; x < v.width; ++x, p += v.step) out[x] = static_cast<int32_t>(*p * to / from);
}

void loadScaledRow(const PlaneView& v, int y, int depth, int32_t* out) {
  if (v.type == SampleType::u8) {
    scaledRow<uint8_t>(v, y, depth, out);
  } else {
    scaledRow<uint16_t>(v, y, depth, out);
  }
}

// The plane at `depth` bits, so planes of two depths compare.
Level levelOf(const PlaneView& v, int depth) {
  Level l{v.width, v.height, std::vector<uint16_t>(static_cast<size_t>(v.width) * v.height)};
  std::vector<int32_t> row(static_cast<size_t>(v.width));
  for (int y = 0; y < v.height; ++y) {
    loadScaledRow(v, y, depth, row.data());
    std::copy(row.begin(), row.end(), l.px.begin() + static_cast<ptrdiff_t>(y) * v.width);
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

// For each candidate (dx, dy), the sum of |ref(x, y) - mov(x + dx, y + dy)|
// over the reference less a margin of `margin` on every side (|dx|, |dy| <=
// margin), so every candidate compares the same pixels. The rows are shared
// out in bands, every band summing all candidates.
std::vector<uint64_t> marginSads(const Level& ref, const Level& mov, const std::vector<Shift>& candidates, int margin,
                                 int threads) {
  const int rows = ref.height - 2 * margin;
  const size_t n = candidates.size();
  const int workers = bandWorkers(rows, 32, threads);
  std::vector<std::vector<uint64_t>> parts(static_cast<size_t>(workers), std::vector<uint64_t>(n, 0));
  forEachBand(rows, 32, workers, [&](int worker, int first, int end) {
    std::vector<uint64_t>& sums = parts[static_cast<size_t>(worker)];
    for (size_t k = 0; k < n; ++k) {
      const Shift c = candidates[k];
      uint64_t sum = 0;
      for (int y = margin + first; y < margin + end; ++y) {
        const uint16_t* r = ref.px.data() + static_cast<size_t>(y) * ref.width;
        const uint16_t* m = mov.px.data() + static_cast<size_t>(y + c.dy) * mov.width + c.dx;
        uint32_t rowSum = 0;  // at most 32767 * 65535 fits
        for (int x = margin; x < ref.width - margin; ++x) rowSum += static_cast<uint32_t>(std::abs(int{r[x]} - int{m[x]}));
        sum += rowSum;
      }
      sums[k] += sum;
    }
  });
  std::vector<uint64_t> total(n, 0);
  for (const auto& p : parts) {
    for (size_t k = 0; k < n; ++k) total[k] += p[k];
  }
  return total;
}

// The candidate around (cx, cy) within `reach`, and inside +-bound, with the
// least sum; a tie goes to the one nearer zero.
Shift bestAround(const Level& ref, const Level& mov, int cx, int cy, int reach, int bound, int threads) {
  std::vector<Shift> candidates;
  for (int dy = std::max(-bound, cy - reach); dy <= std::min(bound, cy + reach); ++dy) {
    for (int dx = std::max(-bound, cx - reach); dx <= std::min(bound, cx + reach); ++dx) candidates.push_back({dx, dy});
  }
  const std::vector<uint64_t> sads = marginSads(ref, mov, candidates, bound, threads);
  Shift best{0, 0};
  uint64_t bestSad = std::numeric_limits<uint64_t>::max();
  int bestNorm = 0;
  for (size_t k = 0; k < candidates.size(); ++k) {
    const int norm = std::abs(candidates[k].dx) + std::abs(candidates[k].dy);
    if (sads[k] < bestSad || (sads[k] == bestSad && norm < bestNorm)) {
      best = candidates[k];
      bestSad = sads[k];
      bestNorm = norm;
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
  const int depth = std::max(reference.depth, moving.depth);
  std::vector<Level> refs{levelOf(reference, depth)};
  std::vector<Level> movs{levelOf(moving, depth)};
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

// Buffers of one thread's rows.
struct RowWork {
  explicit RowWork(int width) : ref(static_cast<size_t>(width)), mov(ref.size()) {}
  std::vector<int32_t> ref, mov;
};

int bestRowShift(const PlaneView& refPlane, const PlaneView& movPlane, int y, Shift shift, int radius, int depth,
                 RowWork& work) {
  const int width = refPlane.width;
  const int sy = y + shift.dy;
  if (sy < 0 || sy >= movPlane.height) return 0;
  const int lo = std::max(0, radius - shift.dx);
  const int hi = std::min(width, width - shift.dx - radius);
  if (hi - lo < 8) return 0;
  loadScaledRow(refPlane, y, depth, work.ref.data());
  loadScaledRow(movPlane, sy, depth, work.mov.data());
  const int32_t* r = work.ref.data();
  const int32_t* m = work.mov.data();
  // Differences are counted up to a quarter of the range: a dropout streak
  // in either row then costs the same at every shift instead of pulling
  // the row towards where the streak overlaps least.
  const int32_t cap = std::max(1, ((1 << depth) - 1) / 4);
  int best = 0;
  uint64_t bestSad = std::numeric_limits<uint64_t>::max();
  // 0, -1, 1, -2, 2, ...: with the strict test below a tie keeps the smaller |shift|.
  for (int k = 0; k <= 2 * radius; ++k) {
    const int d = k & 1 ? -(k + 1) / 2 : k / 2;
    const int32_t* mm = m + shift.dx + d;
    uint64_t sad = 0;
    for (int x = lo; x < hi; ++x) sad += static_cast<uint64_t>(std::min(cap, std::abs(r[x] - mm[x])));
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
  if (reference.width != moving.width || reference.height != moving.height || radius <= 0) return rows;
  const int depth = std::max(reference.depth, moving.depth);
  const int workers = bandWorkers(reference.height, 16, threads);
  std::vector<RowWork> work(static_cast<size_t>(workers), RowWork(reference.width));
  forEachBand(reference.height, 16, workers, [&](int worker, int first, int end) {
    for (int y = first; y < end; ++y) {
      rows[static_cast<size_t>(y)] =
          bestRowShift(reference, moving, y, shift, radius, depth, work[static_cast<size_t>(worker)]);
    }
  });
  return rows;
}

}  // namespace quorvel::stack
