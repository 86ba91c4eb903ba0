// The noise estimate of one plane.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "raster/row_bands.h"
#include "stack/plane_stack.h"

namespace quorvel::stack {
namespace {

// Counts |p00 - p10 - p01 + p11| of the 2 x 2 blocks in block rows [first, end).
template <typename T>
void countDetails(const PlaneView& v, int first, int end, std::vector<uint64_t>& counts) {
  // The stride counts samples, as the pointer is already typed. Blocks do not overlap, and an odd
  // last row or column is left out.
  for (int by = first; by < end; ++by) {
    const T* a = static_cast<const T*>(v.data) + static_cast<ptrdiff_t>(2 * by) * v.stride;
    const T* b = a + v.stride;
    for (int bx = 0; bx < v.width / 2; ++bx) {
      const ptrdiff_t x0 = 2 * bx * v.step, x1 = x0 + v.step;
      // Flat areas and even gradients cancel to 0, so mostly noise and fine detail remain.
      const int detail = int{a[x0]} - int{a[x1]} - int{b[x0]} + int{b[x1]};
      ++counts[static_cast<size_t>(std::abs(detail))];
    }
  }
}

}  // namespace

// Two samples add and two subtract, so the detail reaches at most twice the largest sample: 510 at
// 8 bits, within the 512 bins.
NoiseCounts::NoiseCounts(int depth) : counts_((size_t{1} << std::clamp(depth, 1, 16)) * 2, 0) {}

void NoiseCounts::add(const PlaneView& rows) {
  const int blockRows = rows.height / 2;
  if (blockRows <= 0 || rows.width / 2 <= 0) return;
  if (rows.type == SampleType::u8) {
    countDetails<uint8_t>(rows, 0, blockRows, counts_);
  } else {
    countDetails<uint16_t>(rows, 0, blockRows, counts_);
  }
  blocks_ += static_cast<uint64_t>(blockRows) * static_cast<uint64_t>(rows.width / 2);
}

// Bins add up one to one when both sides were made for the same depth, as estimateNoise() does for
// its workers.
void NoiseCounts::add(const NoiseCounts& other) {
  for (size_t i = 0; i < counts_.size() && i < other.counts_.size(); ++i) counts_[i] += other.counts_[i];
  blocks_ += other.blocks_;
}

double NoiseCounts::estimate() const {
  if (blocks_ == 0) return 0.0;
  // The median, a whole number d standing for [d - 0.5, d + 0.5) (0 for
  // [0, 0.5)), read linearly inside its bin so that small noise does not
  // come out in whole steps.
  const double half = static_cast<double>(blocks_) / 2.0;
  double below = 0.0;
  double median = 0.0;
  for (size_t d = 0; d < counts_.size(); ++d) {
    const double n = static_cast<double>(counts_[d]);
    // Testing n > 0 skips empty bins and keeps the division valid. With 100 blocks, 20 at d = 0
    // and 60 at d = 1, half is 50 and the median 0.5 + 30 / 60 = 1.0.
    if (n > 0 && below + n >= half) {
      const double lo = d == 0 ? 0.0 : static_cast<double>(d) - 0.5;
      const double width = d == 0 ? 0.5 : 1.0;
      median = lo + width * (half - below) / n;
      break;
    }
    below += n;
  }
  // Four independent samples double the standard deviation, hence the 2; 0.6745 turns the median
  // of absolute normal values into a deviation. A median of 1.0 gives about 0.74.
  return median / 2.0 / 0.6745;
}

double estimateNoise(const PlaneView& plane, int threads) {
  const int blockRows = plane.height / 2, blockColumns = plane.width / 2;
  if (blockRows <= 0 || blockColumns <= 0) return 0.0;
  const int workers = bandWorkers(blockRows, 32, threads);
  std::vector<NoiseCounts> counts(static_cast<size_t>(workers), NoiseCounts(plane.depth));
  // Bands are counted in block rows, so each starts on an even picture row and no block straddles
  // two. Each worker fills its own counts, and the integer sums come out the same however the
  // bands fall.
  forEachBand(blockRows, 32, workers, [&](int worker, int first, int end) {
    PlaneView rows = plane;
    rows.data = static_cast<const char*>(plane.data) +
                static_cast<ptrdiff_t>(2 * first) * plane.stride * (plane.type == SampleType::u8 ? 1 : 2);
    rows.height = 2 * (end - first);
    counts[static_cast<size_t>(worker)].add(rows);
  });
  for (size_t w = 1; w < counts.size(); ++w) counts[0].add(counts[w]);
  return counts[0].estimate();
}

}  // namespace quorvel::stack
