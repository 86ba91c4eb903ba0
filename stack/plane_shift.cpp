// Registration: the whole-pixel shift of one capture against another, and
// the shift of each row. Samples are compared at 16 bits (an 8-bit v as
// v * 257), so planes of two depths compare alike.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "raster/row_bands.h"
#include "stack/plane_stack.h"
#include "stack/span_kernels.h"

namespace quorvel::stack {
namespace {

// Row y of `v` at 16 bits into out[0, width); through `levels` (one 16-bit
// value per sample value) when given.
template <typename T>
void row16Of(const PlaneView& v, int y, uint16_t* out, const uint16_t* levels) {
  const T* p = static_cast<const T*>(v.data) + static_cast<ptrdiff_t>(y) * v.stride;
  if (levels) {
    for (int x = 0; x < v.width; ++x) out[x] = levels[p[x * v.step]];
    return;
  }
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

void loadRow16(const PlaneView& v, int y, uint16_t* out, const uint16_t* levels = nullptr) {
  if (v.type == SampleType::u8) {
    row16Of<uint8_t>(v, y, out, levels);
  } else {
    row16Of<uint16_t>(v, y, out, levels);
  }
}

// The mean of a plane's samples and their mean absolute deviation from it,
// at 16 bits, over the plane less `margin` on every side (every fourth row
// and column, in steps of 16: the registration only needs them roughly).
struct LevelSpread {
  double mean = 0;
  double deviation = 0;
};

LevelSpread levelSpread(const PlaneView& v, int margin) {
  LevelSpread s;
  std::vector<uint16_t> row(static_cast<size_t>(v.width));
  std::vector<uint32_t> counts(4096, 0);
  uint64_t n = 0;
  for (int y = margin; y < v.height - margin; y += 4) {
    loadRow16(v, y, row.data());
    for (int x = margin; x < v.width - margin; x += 4, ++n) ++counts[row[static_cast<size_t>(x)] >> 4];
  }
  if (n == 0) return s;
  double sum = 0;
  for (size_t k = 0; k < counts.size(); ++k) sum += static_cast<double>(counts[k]) * (static_cast<double>(k) + 0.5);
  const double mean = sum / static_cast<double>(n);
  double spread = 0;
  for (size_t k = 0; k < counts.size(); ++k) {
    if (counts[k]) spread += static_cast<double>(counts[k]) * std::abs(static_cast<double>(k) + 0.5 - mean);
  }
  s.mean = mean * 16;
  s.deviation = spread / static_cast<double>(n) * 16;
  return s;
}

// Per sample value of `moving`, the 16-bit value that gives it the
// reference's mean and deviation: what a machine's gain and brightness
// changed is put back before the planes are compared.
std::vector<uint16_t> levelsLike(const PlaneView& moving, const LevelSpread& movingSpread,
                                 const LevelSpread& reference) {
  const uint32_t max = (uint32_t{1} << moving.depth) - 1;
  // A plane of one level keeps its contrast; none is stretched beyond twice.
  const double gain =
      movingSpread.deviation > 1.0 ? std::clamp(reference.deviation / movingSpread.deviation, 0.5, 2.0) : 1.0;
  std::vector<uint16_t> levels(static_cast<size_t>(max) + 1);
  for (uint32_t v = 0; v <= max; ++v) {
    const double v16 = static_cast<double>(v) * 65535.0 / max;
    const double mapped = (v16 - movingSpread.mean) * gain + reference.mean;
    levels[v] = static_cast<uint16_t>(std::clamp(std::nearbyint(mapped), 0.0, 65535.0));
  }
  return levels;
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

Level halvedView(const PlaneView& v, int threads, const uint16_t* levels) {
  Level h{v.width / 2, v.height / 2, {}};
  h.px.resize(static_cast<size_t>(h.width) * h.height);
  forEachBand(h.height, 32, threads, [&](int, int first, int end) {
    std::vector<uint16_t> a(static_cast<size_t>(v.width)), b(a.size());
    for (int y = first; y < end; ++y) {
      loadRow16(v, 2 * y, a.data(), levels);
      loadRow16(v, 2 * y + 1, b.data(), levels);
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
  const uint16_t* levels = nullptr;
  int width() const { return plane.width; }
  int height() const { return plane.height; }
  const uint16_t* row(int y, uint16_t* buffer) const {
    loadRow16(plane, y, buffer, levels);
    return buffer;
  }
};

// For each candidate (dx, dy), the sum of |ref(x, y) - mov(x + dx, y + dy)|
// over the reference less a margin of `margin` on every side (|dx|, |dy| <=
// margin), so every candidate compares the same pixels. The rows are shared
// out in bands, every band summing all candidates.
template <typename Rows>
std::vector<uint64_t> marginSads(const Rows& ref, const Rows& mov, const std::vector<Shift>& candidates, int margin,
                                 int rowStep, int threads, uint16_t cap) {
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
        const uint16_t* m = movRows[static_cast<size_t>(c.dy - dyLo)] + margin + c.dx;
        sums[k] += cap ? cappedSadRow(r, m, width, cap) : sadRow(r, m, width);
      }
    }
  });
  std::vector<uint64_t> total(n, 0);
  for (const auto& p : parts) {
    for (size_t k = 0; k < n; ++k) total[k] += p[k];
  }
  return total;
}

// The candidates searched and their sums.
struct Searched {
  std::vector<Shift> candidates;
  std::vector<uint64_t> sads;
  Shift best{0, 0};
  uint64_t bestSad = 0;
};

// The candidate around (cx, cy) within `reach`, and inside +-bound, with the
// least sum; a tie goes to the one nearer zero.
template <typename Rows>
Searched bestAround(const Rows& ref, const Rows& mov, int cx, int cy, int reach, int bound, int rowStep, int threads,
                    uint16_t cap) {
  Searched s;
  for (int dy = std::max(-bound, cy - reach); dy <= std::min(bound, cy + reach); ++dy) {
    for (int dx = std::max(-bound, cx - reach); dx <= std::min(bound, cx + reach); ++dx)
      s.candidates.push_back({dx, dy});
  }
  s.sads = marginSads(ref, mov, s.candidates, bound, rowStep, threads, cap);
  s.bestSad = std::numeric_limits<uint64_t>::max();
  int bestNorm = 0;
  for (size_t k = 0; k < s.candidates.size(); ++k) {
    const int norm = std::abs(s.candidates[k].dx) + std::abs(s.candidates[k].dy);
    if (s.sads[k] < s.bestSad || (s.sads[k] == s.bestSad && norm < bestNorm)) {
      s.best = s.candidates[k];
      s.bestSad = s.sads[k];
      bestNorm = norm;
    }
  }
  return s;
}

// How sharply the sums rise around the best: the least rise to one of its
// four neighbours (those inside +-bound) over the best's own sum, in units
// of what noise alone makes it. Up to about 2
// where some direction cannot be told (no detail, a plain gradient), and 0
// where a neighbour the search left out lies better still.
template <typename Rows>
double sharpnessOf(const Searched& s, const Rows& ref, const Rows& mov, int bound, int rowStep, int threads,
                   uint16_t cap) {
  std::vector<Shift> missing;
  std::vector<uint64_t> around;
  for (const Shift d : {Shift{1, 0}, Shift{-1, 0}, Shift{0, 1}, Shift{0, -1}}) {
    const Shift n{s.best.dx + d.dx, s.best.dy + d.dy};
    if (std::abs(n.dx) > bound || std::abs(n.dy) > bound) continue;
    const auto at = std::find(s.candidates.begin(), s.candidates.end(), n);
    if (at == s.candidates.end()) {
      missing.push_back(n);
    } else {
      around.push_back(s.sads[static_cast<size_t>(at - s.candidates.begin())]);
    }
  }
  if (!missing.empty()) {
    const std::vector<uint64_t> more = marginSads(ref, mov, missing, bound, rowStep, threads, cap);
    around.insert(around.end(), more.begin(), more.end());
  }
  if (around.empty()) return 0;
  const uint64_t least = *std::min_element(around.begin(), around.end());
  // A neighbour outside the search that lies better: no peak here.
  if (least <= s.bestSad) return 0;
  // Over n samples of noise alone the sums differ by about 1 / sqrt(n) of
  // themselves: the rise in those units says as much on any picture size.
  const int rows = (ref.height() - 2 * bound + rowStep - 1) / rowStep;
  const double samples = static_cast<double>(rows) * (ref.width() - 2 * bound);
  return static_cast<double>(least - s.bestSad) / static_cast<double>(std::max<uint64_t>(1, s.bestSad)) *
         std::sqrt(samples);
}

}  // namespace

struct ShiftEstimator::Pyramid {
  std::vector<Level> levels;  // levels[k] is 2^(k + 1) times smaller
  LevelSpread spread;         // of the reference, when levels are matched
};

ShiftEstimator::ShiftEstimator(const PlaneView& reference, int radius, int threads, LevelMatch levels)
    : reference_(reference), radius_(radius), threads_(threads), levels_(levels),
      pyramid_(std::make_unique<Pyramid>()) {
  // Keep at least 8 x 8 pixels to compare after the margins.
  searched_ = std::max(0, std::min({radius, (reference.width - 8) / 2, (reference.height - 8) / 2}));
  // Halve while the search is wider than two pixels and the picture keeps
  // enough to compare, so the widest search runs on the smallest level.
  int width = reference.width, height = reference.height;
  for (int halvings = 0; (searched_ >> halvings) > 2 && width >= 128 && height >= 128; ++halvings) {
    pyramid_->levels.push_back(halvings == 0 ? halvedView(reference, threads, nullptr)
                                             : halved(pyramid_->levels.back()));
    width /= 2;
    height /= 2;
  }
  if (levels_ == LevelMatch::normalised) pyramid_->spread = levelSpread(reference, searched_);
}

ShiftEstimator::~ShiftEstimator() = default;

Shift ShiftEstimator::estimate(const PlaneView& moving) const { return search(moving, false).shift; }

Registration ShiftEstimator::registration(const PlaneView& moving) const { return search(moving, true); }

Registration ShiftEstimator::search(const PlaneView& moving, bool sharpness) const {
  if (moving.width != reference_.width || moving.height != reference_.height || searched_ <= 0) return {};
  std::vector<uint16_t> lut;
  if (levels_ == LevelMatch::normalised) lut = levelsLike(moving, levelSpread(moving, searched_), pyramid_->spread);
  const uint16_t* map = lut.empty() ? nullptr : lut.data();
  // With the levels matched, differences count up to an eighth of the
  // range: two dropout streaks that meet at one move would otherwise pull
  // it there on a dark or faded frame.
  const uint16_t cap = levels_ == LevelMatch::normalised ? 65535 / 8 : 0;
  std::vector<Level> levels;
  for (size_t k = 0; k < pyramid_->levels.size(); ++k)
    levels.push_back(k == 0 ? halvedView(moving, threads_, map) : halved(levels.back()));
  auto boundAt = [&](size_t halvings) { return (searched_ + (1 << halvings) - 1) >> halvings; };
  // Halving rounds, so a coarse shift is off by up to one pixel: each finer
  // level searches around twice the coarser one's.
  Shift s{0, 0};
  bool first = true;
  for (size_t k = levels.size(); k-- > 0;) {
    const int bound = boundAt(k + 1);
    s = bestAround(LevelRows{pyramid_->levels[k]}, LevelRows{levels[k]}, 2 * s.dx, 2 * s.dy, first ? bound : 2, bound,
                   1, threads_, cap)
            .best;
    first = false;
  }
  // At full size only the last pixel is in doubt, which every other row
  // (still millions of pixels on a capture) settles at half the cost.
  const PlaneRows ref{reference_}, mov{moving, map};
  const int rowStep = first ? 1 : 2;
  const Searched found = bestAround(ref, mov, first ? 0 : 2 * s.dx, first ? 0 : 2 * s.dy, first ? searched_ : 1,
                                    searched_, rowStep, threads_, cap);
  Registration r;
  r.shift = found.best;
  if (sharpness) r.sharpness = sharpnessOf(found, ref, mov, searched_, rowStep, threads_, cap);
  return r;
}

namespace {

// Buffers of one thread's rows.
struct RowWork {
  explicit RowWork(int width) : ref(static_cast<size_t>(width)), mov(ref.size()) {}
  std::vector<uint16_t> ref, mov;
  std::vector<uint32_t> sads;  // per shift searched
};

// The best of the shifts centre - radius .. centre + radius of row y.
int bestRowShift(const PlaneView& refPlane, const PlaneView& movPlane, int y, Shift shift, int centre, int radius,
                 RowWork& work, const uint16_t* levels, double* fraction) {
  if (fraction) *fraction = 0;
  const int width = refPlane.width;
  const int sy = y + shift.dy;
  if (sy < 0 || sy >= movPlane.height) return 0;
  const int lo = std::max(0, radius - shift.dx - centre);
  const int hi = std::min(width, width - shift.dx - centre - radius);
  if (hi - lo < 8) return 0;
  loadRow16(refPlane, y, work.ref.data());
  loadRow16(movPlane, sy, work.mov.data(), levels);
  // Differences are counted up to a quarter of the range: a dropout streak
  // in either row then costs the same at every shift instead of pulling
  // the row towards where the streak overlaps least.
  constexpr uint16_t kCap = 65535 / 4;
  int best = centre;
  uint32_t bestSad = std::numeric_limits<uint32_t>::max();
  work.sads.resize(static_cast<size_t>(2 * radius + 1));
  // 0, -1, 1, -2, 2, ... from the centre: with the strict test below a tie
  // keeps the one nearer it.
  for (int k = 0; k <= 2 * radius; ++k) {
    const int d = centre + (k & 1 ? -(k + 1) / 2 : k / 2);
    const uint32_t sad = cappedSadRow(work.ref.data() + lo, work.mov.data() + lo + shift.dx + d, hi - lo, kCap);
    work.sads[static_cast<size_t>(d - centre + radius)] = sad;
    if (sad < bestSad) {
      bestSad = sad;
      best = d;
    }
  }
  // Where between the pixels the row lies: the two straight lines of equal
  // slope through the best and its neighbours meet there.
  const int at = best - centre + radius;
  if (fraction && at > 0 && at < 2 * radius) {
    const double left = work.sads[static_cast<size_t>(at - 1)], right = work.sads[static_cast<size_t>(at + 1)];
    const double rise = std::max(left, right) - bestSad;
    if (rise > 0) *fraction = std::clamp((left - right) / (2 * rise), -0.5, 0.5);
  }
  return best;
}

}  // namespace

std::vector<int> ShiftEstimator::rowShifts(const PlaneView& moving, Shift shift) const {
  return rowShiftsAgainst(reference_, moving, InputShift{shift.dx, shift.dy, {}}, radius_, threads_);
}

std::vector<int> rowShiftsAgainst(const PlaneView& reference, const PlaneView& moving, const InputShift& from,
                                  int radius, int threads, LevelMatch match, std::vector<double>* fractions) {
  if (fractions) fractions->assign(static_cast<size_t>(std::max(0, reference.height)), 0.0);
  const Shift shift{from.dx, from.dy};
  std::vector<int> rows(static_cast<size_t>(std::max(0, reference.height)), 0);
  if (reference.width != moving.width || reference.height != moving.height || radius <= 0) return rows;
  std::vector<uint16_t> lut;
  if (match == LevelMatch::normalised) {
    const int margin = std::min({radius, (reference.width - 8) / 2, (reference.height - 8) / 2});
    lut = levelsLike(moving, levelSpread(moving, std::max(0, margin)), levelSpread(reference, std::max(0, margin)));
  }
  const uint16_t* levels = lut.empty() ? nullptr : lut.data();
  const int workers = bandWorkers(reference.height, 16, threads);
  std::vector<RowWork> work(static_cast<size_t>(workers), RowWork(reference.width));
  forEachBand(reference.height, 16, workers, [&](int worker, int first, int end) {
    for (int y = first; y < end; ++y) {
      rows[static_cast<size_t>(y)] =
          bestRowShift(reference, moving, y, shift, from.rowShift(y), radius, work[static_cast<size_t>(worker)], levels,
                       fractions ? &(*fractions)[static_cast<size_t>(y)] : nullptr);
    }
  });
  return rows;
}

}  // namespace quorvel::stack
