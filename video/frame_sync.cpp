#include "video/frame_sync.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel::video {
namespace {

float median(std::vector<float>& values) {
  const size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(mid), values.end());
  return values[mid];
}

// The median distance over the pairs present, and how many there were.
float windowCost(const ThumbnailSource& ref, int64_t refFrame, const ThumbnailSource& capture, int64_t frame,
                 int window, int& pairs) {
  std::vector<float> distances;
  for (int j = 0; j < window; ++j) {
    const Thumbnail* a = ref(refFrame + j);
    const Thumbnail* b = frame + j >= 0 ? capture(frame + j) : nullptr;
    if (a && b) distances.push_back(thumbnailDistance(*a, *b));
  }
  pairs = static_cast<int>(distances.size());
  return distances.empty() ? std::numeric_limits<float>::infinity() : median(distances);
}

}  // namespace

Placement findPlacement(const ThumbnailSource& ref, int64_t refFrame, const ThumbnailSource& capture,
                        int64_t expected, const SyncSettings& settings) {
  // An offset is judged on at least half the window, so that a capture
  // starting late is not matched on its first frame or two only.
  int available = 0;
  for (int j = 0; j < settings.window && ref(refFrame + j); ++j) ++available;
  const int needed = std::max(1, (available + 1) / 2);
  Placement best;
  float bestCost = std::numeric_limits<float>::infinity();
  int64_t bestDistance = 0;
  for (int64_t d = -settings.search; d <= settings.search; ++d) {
    int pairs = 0;
    const float cost = windowCost(ref, refFrame, capture, expected + d, settings.window, pairs);
    if (pairs < needed) continue;
    if (cost < bestCost || (cost == bestCost && std::abs(d) < bestDistance)) {
      bestCost = cost;
      bestDistance = std::abs(d);
      best = Placement{true, expected + d, cost};
    }
  }
  return best;
}

float placementDistance(const ThumbnailSource& ref, int64_t refFrame, const ThumbnailSource& capture,
                        int64_t frame, const SyncSettings& settings) {
  int pairs = 0;
  const float cost = windowCost(ref, refFrame, capture, frame, settings.window, pairs);
  return pairs ? cost : 0.0f;
}

int64_t refinePlacement(const ThumbnailSource& ref, int64_t refFrame, const ThumbnailSource& capture,
                        int64_t frame, float noiseFloor, const SyncSettings& settings) {
  const Thumbnail* wanted = ref(refFrame);
  const Thumbnail* expected = frame >= 0 ? capture(frame) : nullptr;
  if (!wanted || !expected) return frame;
  const float expectedCost = thumbnailDistance(*wanted, *expected);
  int64_t best = frame;
  float bestCost = expectedCost;
  for (int64_t c = std::max<int64_t>(0, frame - settings.lookAhead); c <= frame + settings.lookAhead; ++c) {
    const Thumbnail* t = capture(c);
    if (!t) continue;
    const float d = thumbnailDistance(*wanted, *t);
    if (d < bestCost) {
      bestCost = d;
      best = c;
    }
  }
  return expectedCost - bestCost <= syncMargin(noiseFloor) ? frame : best;
}

const char* desyncName(DesyncKind kind) {
  switch (kind) {
    case DesyncKind::dropped:
      return "dropped";
    case DesyncKind::repeated:
      return "repeated";
    case DesyncKind::stopped:
      return "stopped";
  }
  return "";
}

CaptureTracker::CaptureTracker(int capture, int64_t position, float noiseFloor, const SyncSettings& settings)
    : capture_(capture),
      position_(position),
      margin_(syncMargin(noiseFloor)),
      mismatch_(syncMismatch(noiseFloor)),
      settings_(settings) {}

int64_t CaptureTracker::step(int64_t n, const ThumbnailSource& ref, const ThumbnailSource& capture,
                             std::vector<Desync>& found) {
  if (stopped_) return -1;
  if (position_ < 0) {  // the capture starts later than the first
    ++position_;
    return -1;
  }
  const auto stop = [&](int64_t from) {
    stopped_ = true;
    found.push_back(Desync{from, capture_, DesyncKind::stopped, 1});
    return int64_t{-1};
  };
  int repeats = 0;
  for (int64_t c = position_; c <= position_ + settings_.lookAhead; ++c) {
    const Thumbnail* shown = capture(c);
    if (!shown) return stop(n - missRun_);
    // Which of the first capture's frames around n this frame shows.
    int64_t content = n;
    float expectedCost = std::numeric_limits<float>::infinity();
    float bestCost = expectedCost;
    for (int64_t r = n - 1; r <= n + settings_.lookAhead; ++r) {
      const Thumbnail* t = r >= 0 ? ref(r) : nullptr;
      if (!t) continue;
      const float d = thumbnailDistance(*t, *shown);
      if (r == n) expectedCost = d;
      if (d < bestCost) {
        bestCost = d;
        content = r;
      }
    }
    if (expectedCost - bestCost <= margin_) {
      content = n;
      bestCost = expectedCost;
    }
    if (bestCost > mismatch_) {
      // Nothing matches: a damaged frame, or the capture has ended.
      position_ = c + 1;
      if (++missRun_ >= settings_.stopAfter) return stop(n - missRun_ + 1);
      return -1;
    }
    missRun_ = 0;
    if (content < n) {
      ++repeats;
      continue;
    }
    if (repeats) found.push_back(Desync{n, capture_, DesyncKind::repeated, repeats});
    if (content > n) {
      position_ = c;
      found.push_back(Desync{n, capture_, DesyncKind::dropped, 1});
      return -1;
    }
    position_ = c + 1;
    return c;
  }
  // Only old pictures ahead: step over them all.
  position_ += settings_.lookAhead + 1;
  found.push_back(Desync{n, capture_, DesyncKind::repeated, repeats});
  return -1;
}

}  // namespace quorvel::video
