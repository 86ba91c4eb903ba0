#include "video/sync_thumbnail.h"

#include <algorithm>
#include <cmath>

namespace quorvel::video {
namespace {

constexpr float kCellCap = 10.0f;  // a cell's difference (8-bit scale) counts up to this

// A thumbnail's cells are sampled bilinearly, the nearest edge cell
// outside. Where column (or row) i samples at i + shift of `side` cells:
// the two cells and the share of the second.
struct SamplePlace {
  int low = 0;
  int high = 0;
  float fraction = 0.0f;
};
std::vector<SamplePlace> samplePlaces(int side, float shift) {
  std::vector<SamplePlace> places(static_cast<size_t>(side));
  for (int i = 0; i < side; ++i) {
    const float v = std::clamp(static_cast<float>(i) + shift, 0.0f, static_cast<float>(side - 1));
    const int low = std::min(static_cast<int>(v), side - 2 < 0 ? 0 : side - 2);
    places[static_cast<size_t>(i)] = {low, std::min(low + 1, side - 1), v - static_cast<float>(low)};
  }
  return places;
}

// A [1 2 1] smoothing across and down.
void smooth(Thumbnail& t) {
  const int w = t.width, h = t.height;
  if (w < 3 || h < 3) return;
  std::vector<float> across(t.values.size());
  for (int y = 0; y < h; ++y) {
    const float* r = &t.values[static_cast<size_t>(y) * w];
    float* o = &across[static_cast<size_t>(y) * w];
    o[0] = r[0];
    o[w - 1] = r[w - 1];
    for (int x = 1; x + 1 < w; ++x) o[x] = 0.25f * r[x - 1] + 0.5f * r[x] + 0.25f * r[x + 1];
  }
  for (int y = 0; y < h; ++y) {
    const int up = std::max(0, y - 1), down = std::min(h - 1, y + 1);
    for (int x = 0; x < w; ++x) {
      t.values[static_cast<size_t>(y) * w + x] = 0.25f * across[static_cast<size_t>(up) * w + x] +
                                                 0.5f * across[static_cast<size_t>(y) * w + x] +
                                                 0.25f * across[static_cast<size_t>(down) * w + x];
    }
  }
}

int margin(int side) { return std::max(1, side / 16); }

std::vector<float> insideOf(const Thumbnail& t) {
  const int mx = margin(t.width), my = margin(t.height);
  std::vector<float> inside;
  inside.reserve(t.values.size());
  for (int y = my; y < t.height - my; ++y) {
    for (int x = mx; x < t.width - mx; ++x) inside.push_back(t.values[static_cast<size_t>(y) * t.width + x]);
  }
  if (inside.empty()) inside = t.values;
  return inside;
}

// The mean distance of the inside's cells from their median.
double spreadOf(const Thumbnail& t) {
  std::vector<float> inside = insideOf(t);
  if (inside.empty()) return 0.0;
  std::nth_element(inside.begin(), inside.begin() + static_cast<ptrdiff_t>(inside.size() / 2), inside.end());
  const float middle = inside[inside.size() / 2];
  double spread = 0;
  for (const float v : inside) spread += std::fabs(v - middle);
  return spread / static_cast<double>(inside.size());
}

}  // namespace

Thumbnail matchingThumbnail(const Thumbnail& raw, CellShift shift, float gain) {
  Thumbnail t{raw.width, raw.height, {}};
  if (raw.values.empty()) return t;
  t.values.resize(raw.values.size());
  // Moved back by the machine's offset: cell (x, y) takes what the raw one shows at (x + shift).
  if (shift.x == 0.0f && shift.y == 0.0f) {
    t.values = raw.values;
  } else {
    // The columns' and rows' sample places worked out once, not cell by cell.
    const std::vector<SamplePlace> across = samplePlaces(t.width, shift.x), down = samplePlaces(t.height, shift.y);
    for (int y = 0; y < t.height; ++y) {
      const SamplePlace& row = down[static_cast<size_t>(y)];
      const float* a = &raw.values[static_cast<size_t>(row.low) * raw.width];
      const float* b = &raw.values[static_cast<size_t>(row.high) * raw.width];
      float* out = &t.values[static_cast<size_t>(y) * t.width];
      for (int x = 0; x < t.width; ++x) {
        const SamplePlace& col = across[static_cast<size_t>(x)];
        const float fx = col.fraction, fy = row.fraction;
        out[x] =
            (a[col.low] * (1 - fx) + a[col.high] * fx) * (1 - fy) + (b[col.low] * (1 - fx) + b[col.high] * fx) * fy;
      }
    }
  }
  // The level measured on the inside only, where frames are compared, as
  // the median: a dropout streak must not change it.
  std::vector<float> inside = insideOf(t);
  std::nth_element(inside.begin(), inside.begin() + static_cast<ptrdiff_t>(inside.size() / 2), inside.end());
  const float middle = inside[inside.size() / 2];
  for (float& v : t.values) v = (v - middle) * gain;
  return t;
}

Thumbnail blurredThumbnail(const Thumbnail& matching) {
  Thumbnail t = matching;
  for (int k = 0; k < 2; ++k) smooth(t);
  // Half the size each way: as blurred, a quarter of the cells to compare.
  Thumbnail half{t.width / 2, t.height / 2, {}};
  half.values.resize(static_cast<size_t>(half.width) * half.height);
  for (int y = 0; y < half.height; ++y) {
    for (int x = 0; x < half.width; ++x) {
      const float* a = &t.values[static_cast<size_t>(2 * y) * t.width + 2 * x];
      const float* b = a + t.width;
      half.values[static_cast<size_t>(y) * half.width + x] = 0.25f * (a[0] + a[1] + b[0] + b[1]);
    }
  }
  return half;
}

std::vector<float> changeBlocks(const Thumbnail& raw) {
  constexpr int kAcross = 8, kDown = 6;
  constexpr float kLit = 3.0f;  // a streak's sixth of a line lights a cell by far more
  const int w = raw.width, h = raw.height;
  const int mx = margin(w), my = std::max(2, margin(h));
  std::vector<float> blocks;
  if (raw.values.empty()) return blocks;
  for (int by = my; by + kDown <= h - my; by += kDown) {
    for (int bx = mx; bx + kAcross <= w - mx; bx += kAcross) {
      double sum = 0;
      for (int y = by; y < by + kDown; ++y) {
        const float* row = &raw.values[static_cast<size_t>(y) * w];
        for (int x = bx; x < bx + kAcross; ++x) {
          // The middle two of the four, as sorting them would give.
          const float a = row[x - w], b = row[x + w], c = row[x - 2 * w], d = row[x + 2 * w];
          const float lower = std::max(std::min(a, b), std::min(c, d));
          const float upper = std::min(std::max(a, b), std::max(c, d));
          const float middle = 0.5f * (lower + upper);
          // A lit cell counts as the cells around it: left out, a row
          // missing would move the mean of a block on a gradient.
          sum += row[x] - middle > kLit ? middle : row[x];
        }
      }
      blocks.push_back(static_cast<float>(sum / (kAcross * kDown)));
    }
  }
  return blocks;
}

float matchDistance(const Thumbnail& a, const Thumbnail& b) {
  if (a.width != b.width || a.height != b.height || a.values.empty()) return kCellCap;
  // The cells' differences counted in steps of kStep up to the cap; the
  // largest tenth left out (dropout streaks, a torn line), the rest averaged.
  constexpr int kBins = 48;
  constexpr float kStep = kCellCap / kBins;
  int histogram[kBins + 1] = {};
  double sums[kBins + 1] = {};
  const int mx = margin(a.width), my = margin(a.height);
  int count = 0;
  for (int y = my; y < a.height - my; ++y) {
    const float* p = &a.values[static_cast<size_t>(y) * a.width];
    const float* q = &b.values[static_cast<size_t>(y) * b.width];
    for (int x = mx; x < a.width - mx; ++x, ++count) {
      const float d = std::min(kCellCap, std::fabs(p[x] - q[x]));
      const int bin = static_cast<int>(d / kStep);
      ++histogram[bin];
      sums[bin] += d;
    }
  }
  if (count == 0) return 0.0f;
  const int kept = count - count / 10;
  int taken = 0;
  double sum = 0;
  for (int bin = 0; bin <= kBins && taken < kept; ++bin) {
    if (taken + histogram[bin] <= kept) {
      taken += histogram[bin];
      sum += sums[bin];
    } else {
      const int part = kept - taken;
      sum += sums[bin] * part / histogram[bin];
      taken = kept;
    }
  }
  return static_cast<float>(sum / kept);
}

float estimateGain(std::span<const Thumbnail* const> reference, std::span<const Thumbnail* const> moving) {
  double a = 0, b = 0;
  for (size_t k = 0; k < reference.size() && k < moving.size(); ++k) {
    a += spreadOf(*reference[k]);
    b += spreadOf(*moving[k]);
  }
  // Machines differ by some per cent; more is a different picture.
  return b > 0 ? static_cast<float>(std::clamp(a / b, 0.7, 1.4)) : 1.0f;
}

CellShift estimateCellShift(std::span<const Thumbnail* const> reference, std::span<const Thumbnail* const> moving,
                            CellShift start, float gain) {
  // Each side moved by half the offset, the reference back and the moving
  // one on: a move between cells blurs a thumbnail, the more the nearer it
  // falls to the middle of a cell, and with only the moving one moved the
  // search would favour the offsets that blur it least, whole cells.
  // Halves either way blur both alike.
  const auto cost = [&](CellShift s) {
    float sum = 0;
    const CellShift back{-0.5f * s.x, -0.5f * s.y}, on{0.5f * s.x, 0.5f * s.y};
    for (size_t k = 0; k < reference.size() && k < moving.size(); ++k) {
      sum += matchDistance(matchingThumbnail(*reference[k], back), matchingThumbnail(*moving[k], on, gain));
    }
    return sum;
  };
  // A grid search, finer each round, around the best so far.
  CellShift best = start;
  float bestCost = cost(best);
  for (const float step : {0.5f, 0.25f, 0.125f}) {
    const CellShift centre = best;
    const int reach = step == 0.5f ? 2 : 1;
    for (int dy = -reach; dy <= reach; ++dy) {
      for (int dx = -reach; dx <= reach; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const CellShift s{std::clamp(centre.x + static_cast<float>(dx) * step, -3.0f, 3.0f),
                          std::clamp(centre.y + static_cast<float>(dy) * step, -3.0f, 3.0f)};
        const float c = cost(s);
        if (c < bestCost) {
          bestCost = c;
          best = s;
        }
      }
    }
  }
  return best;
}

}  // namespace quorvel::video
