// The noise estimate of one plane.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "stack/plane_stack.h"
#include "stack/row_bands.h"

namespace quorvel::stack {
namespace {

template <typename T>
void countDifferences(const PlaneView& v, int first, int end, std::vector<uint64_t>& counts) {
  for (int y = first; y < end; ++y) {
    const T* a = static_cast<const T*>(v.data) + static_cast<ptrdiff_t>(y) * v.stride;
    const T* b = a + v.stride;
    for (int x = 0; x < v.width; ++x) ++counts[static_cast<size_t>(std::abs(int{a[x * v.step]} - int{b[x * v.step]}))];
  }
}

}  // namespace

double estimateNoise(const PlaneView& plane, int threads) {
  const int pairs = plane.height - 1;
  if (pairs <= 0 || plane.width <= 0) return 0.0;
  const size_t bins = size_t{1} << plane.depth;
  const int workers = bandWorkers(pairs, 64, threads);
  std::vector<std::vector<uint64_t>> counts(static_cast<size_t>(workers), std::vector<uint64_t>(bins, 0));
  forEachBand(pairs, 64, workers, [&](int worker, int first, int end) {
    if (plane.type == SampleType::u8) {
      countDifferences<uint8_t>(plane, first, end, counts[static_cast<size_t>(worker)]);
    } else {
      countDifferences<uint16_t>(plane, first, end, counts[static_cast<size_t>(worker)]);
    }
  });
  for (size_t w = 1; w < counts.size(); ++w) {
    for (size_t i = 0; i < bins; ++i) counts[0][i] += counts[w][i];
  }
  // The median of |d|, a whole number d standing for [d - 0.5, d + 0.5)
  // (0 for [0, 0.5)), read linearly inside its bin.
  const double half = static_cast<double>(pairs) * plane.width / 2.0;
  double below = 0.0;
  double median = 0.0;
  for (size_t d = 0; d < bins; ++d) {
    const double n = static_cast<double>(counts[0][d]);
    if (below + n >= half) {
      const double lo = d == 0 ? 0.0 : d - 0.5;
      const double width = d == 0 ? 0.5 : 1.0;
      median = lo + width * (half - below) / n;
      break;
    }
    below += n;
  }
  return 1.4826 * median / std::sqrt(2.0);
}

}  // namespace quorvel::stack
