// Registration: the whole-pixel shift of one capture against another, and
// the shift of each row. Samples are compared at 16 bits (an 8-bit v as
// v * 257), so planes of two depths compare alike.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "raster/row_bands.h"
#include "stack/plane_stack.h"
#include "stack/span_kernels.h"

namespace quorvel::stack {
namespace {

// Row y of `v` at 16 bits into out[0, width).
template <typename T>
void row16Of(const PlaneView& v, int y, uint16_t* out) {
  const T* p = static_cast<const T*>(v.data) + static_cast<ptrdiff_t>(y) * v.stride;
  const uint32_t max = (uint32_t{1} << v.depth) - 1;
  if (65535 % max == 0) {
    const uint32_t scale = 65535 / max;
    if (v.step == 1) {
      for (int x = 0; x < v.width; ++x) out[x] = static_cast<uint16_t>(p[x] * scale);
    } else {
      for (int x = 0; x < v.width; ++x) out[x] = static_cast<uint16_t>(p[x * v.step] * scale);
    }
    return;
  }
  for (int x = 0; x < v.width; ++x) out[x] = static_cast<uint16_t>(p[x * v.step] * 65535u / max);
}

void loadRow16(const PlaneView& v, int y, uint16_t* out) {
  if (v.type == SampleType::u8) {
    row16Of<uint8_t>(v, y, out);
  } else {
    row16Of<uint16_t>(v, y, out);
  }
}

}  // namespace

namespace {

// One level of the pyramid below full size: packed 16-bit samples.
struct Level {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> px;
  const uint16_t* row(int y) const { return px.data() + static_cast<size_t>(y) * width; }
};

// Each sample the rounded mean of a 2 x 2 block.
void halveRows(const uint16_t* a, const uint16_t* b, int width, uint16_t* out) {
  for (int x = 0; x < width; ++x) {
    out[x] = static_cast<uint16_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) / 4);
  }
}

Level halvedView(const PlaneView& v, int threads) {
  Level h{v.width / 2, v.height / 2, {}};
  h.px.resize(static_cast<size_t>(h.width) * h.height);
  forEachBand(h.height, 32, threads, [&](int, int first, int end) {
    std::vector<uint16_t> a(static_cast<size_t>(v.width)), b(a.size());
    for (int y = first; y < end; ++y) {
      loadRow16(v, 2 * y, a.data());
      loadRow16(v, 2 * y + 1, b.data());
      halveRows(a.data(), b.data(), h.width, h.px.data() + static_cast<size_t>(y) * h.width);
    }
  });
  return h;
}

Level halved(const Level& l) {
  Level h{l.width / 2, l.height / 2, {}};
  h.px.resize(static_cast<size_t>(h.width) * h.height);
  for (int y = 0; y < h.height; ++y)
    halveRows(l.row(2 * y), l.row(2 * y + 1), h.width, h.px.data() + static_cast<size_t>(y) * h.width);
  return h;
}

// Rows of a level or of a full-size plane, as 16-bit samples.
struct LevelRows {
  const Level& level;
  int width() const { return level.width; }
  int height() const { return level.height; }
  const uint16_t* row(int y, uint16_t*) const { return level.row(y); }
};
struct PlaneRows {
  const PlaneView& plane;
  int width() const { return plane.width; }
  int height() const { return plane.height; }
  const uint16_t* row(int y, uint16_t* buffer) const {
    loadRow16(plane, y, buffer);
    return buffer;
  }
};

// For each candidate (dx, dy), the sum of |ref(x, y) - mov(x + dx, y + dy)|
// over the reference less a margin of `margin` on every side (|dx|, |dy| <=
// margin), so every candidate compares the same pixels. The rows are shared
// out in bands, every band summing all candidates.
template <typename Rows>
std::vector<uint64_t> marginSads(const Rows& ref, const Rows& mov, const std::vector<Shift>& candidates, int margin,
                                 int rowStep, int threads) {
  const int rows = ref.height() - 2 * margin;
  const int width = ref.width() - 2 * margin;
  const size_t n = candidates.size();
  int dyLo = 0, dyHi = 0;
  for (const Shift& c : candidates) {
    dyLo = std::min(dyLo, c.dy);
    dyHi = std::max(dyHi, c.dy);
  }
  const int workers = bandWorkers(rows, 32, threads);
  std::vector<std::vector<uint64_t>> parts(static_cast<size_t>(workers), std::vector<uint64_t>(n, 0));
  forEachBand(rows, 32, workers, [&](int worker, int first, int end) {
    std::vector<uint64_t>& sums = parts[static_cast<size_t>(worker)];
    const size_t w = static_cast<size_t>(ref.width());
    std::vector<uint16_t> refBuffer(w), movBuffers(w * static_cast<size_t>(dyHi - dyLo + 1));
    std::vector<const uint16_t*> movRows(static_cast<size_t>(dyHi - dyLo + 1));
    for (int y = margin + first + (rowStep - first % rowStep) % rowStep; y < margin + end; y += rowStep) {
      const uint16_t* r = ref.row(y, refBuffer.data()) + margin;
      for (int dy = dyLo; dy <= dyHi; ++dy) {
        movRows[static_cast<size_t>(dy - dyLo)] =
            mov.row(y + dy, movBuffers.data() + w * static_cast<size_t>(dy - dyLo));
      }
      for (size_t k = 0; k < n; ++k) {
        const Shift c = candidates[k];
        sums[k] += sadRow(r, movRows[static_cast<size_t>(c.dy - dyLo)] + margin + c.dx, width);
      }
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
template <typename Rows>
Shift bestAround(const Rows& ref, const Rows& mov, int cx, int cy, int reach, int bound, int rowStep, int threads) {
  std::vector<Shift> candidates;
  for (int dy = std::max(-bound, cy - reach); dy <= std::min(bound, cy + reach); ++dy) {
    for (int dx = std::max(-bound, cx - reach); dx <= std::min(bound, cx + reach); ++dx) candidates.push_back({dx, dy});
  }
  const std::vector<uint64_t> sads = marginSads(ref, mov, candidates, bound, rowStep, threads);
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

struct ShiftEstimator::Pyramid {
  std::vector<Level> levels;  // levels[k] is 2^(k + 1) times smaller
};

ShiftEstimator::ShiftEstimator(const PlaneView& reference, int radius, int threads)
    : reference_(reference), radius_(radius), threads_(threads), pyramid_(std::make_unique<Pyramid>()) {
  // Keep at least 8 x 8 pixels to compare after the margins.
  searched_ = std::max(0, std::min({radius, (reference.width - 8) / 2, (reference.height - 8) / 2}));
  // Halve while the search is wider than two pixels and the picture keeps
  // enough to compare, so the widest search runs on the smallest level.
  int width = reference.width, height = reference.height;
  for (int halvings = 0; (searched_ >> halvings) > 2 && width >= 128 && height >= 128; ++halvings) {
    pyramid_->levels.push_back(halvings == 0 ? halvedView(reference, threads) : halved(pyramid_->levels.back()));
    width /= 2;
    height /= 2;
  }
}

ShiftEstimator::~ShiftEstimator() = default;

Shift ShiftEstimator::estimate(const PlaneView& moving) const {
  if (moving.width != reference_.width || moving.height != reference_.height || searched_ <= 0) return {};
  std::vector<Level> levels;
  for (size_t k = 0; k < pyramid_->levels.size(); ++k)
    levels.push_back(k == 0 ? halvedView(moving, threads_) : halved(levels.back()));
  auto boundAt = [&](size_t halvings) { return (searched_ + (1 << halvings) - 1) >> halvings; };
  // Halving rounds, so a coarse shift is off by up to one pixel: each finer
  // level searches around twice the coarser one's.
  Shift s{0, 0};
  bool first = true;
  for (size_t k = levels.size(); k-- > 0;) {
    const int bound = boundAt(k + 1);
    s = bestAround(LevelRows{pyramid_->levels[k]}, LevelRows{levels[k]}, 2 * s.dx, 2 * s.dy, first ? bound : 2, bound,
                   1, threads_);
    first = false;
  }
  // At full size only the last pixel is in doubt, which every other row
  // (still millions of pixels on a capture) settles at half the cost.
  return bestAround(PlaneRows{reference_}, PlaneRows{moving}, first ? 0 : 2 * s.dx, first ? 0 : 2 * s.dy,
                    first ? searched_ : 1, searched_, first ? 1 : 2, threads_);
}

namespace {

// Buffers of one thread's rows.
struct RowWork {
  explicit RowWork(int width) : ref(static_cast<size_t>(width)), mov(ref.size()) {}
  std::vector<uint16_t> ref, mov;
};

int bestRowShift(const PlaneView& refPlane, const PlaneView& movPlane, int y, Shift shift, int radius, RowWork& work) {
  const int width = refPlane.width;
  const int sy = y + shift.dy;
  if (sy < 0 || sy >= movPlane.height) return 0;
  const int lo = std::max(0, radius - shift.dx);
  const int hi = std::min(width, width - shift.dx - radius);
  if (hi - lo < 8) return 0;
  loadRow16(refPlane, y, work.ref.data());
  loadRow16(movPlane, sy, work.mov.data());
  // Differences are counted up to a quarter of the range: a dropout streak
  // in either row then costs the same at every shift instead of pulling
  // the row towards where the streak overlaps least.
  constexpr uint16_t kCap = 65535 / 4;
  int best = 0;
  uint32_t bestSad = std::numeric_limits<uint32_t>::max();
  // 0, -1, 1, -2, 2, ...: with the strict test below a tie keeps the smaller |shift|.
  for (int k = 0; k <= 2 * radius; ++k) {
    const int d = k & 1 ? -(k + 1) / 2 : k / 2;
    const uint32_t sad = cappedSadRow(work.ref.data() + lo, work.mov.data() + lo + shift.dx + d, hi - lo, kCap);
    if (sad < bestSad) {
      bestSad = sad;
      best = d;
    }
  }
  return best;
}

}  // namespace

std::vector<int> ShiftEstimator::rowShifts(const PlaneView& moving, Shift shift) const {
  const PlaneView& reference = reference_;
  const int radius = radius_;
  std::vector<int> rows(static_cast<size_t>(std::max(0, reference.height)), 0);
  if (reference.width != moving.width || reference.height != moving.height || radius <= 0) return rows;
  const int workers = bandWorkers(reference.height, 16, threads_);
  std::vector<RowWork> work(static_cast<size_t>(workers), RowWork(reference.width));
  forEachBand(reference.height, 16, workers, [&](int worker, int first, int end) {
    for (int y = first; y < end; ++y) {
      rows[static_cast<size_t>(y)] =
          bestRowShift(reference, moving, y, shift, radius, work[static_cast<size_t>(worker)]);
    }
  });
  return rows;
}

}  // namespace quorvel::stack
