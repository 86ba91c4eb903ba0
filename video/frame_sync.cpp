#include "video/frame_sync.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace quorvel::video {
namespace {

float quantile(std::vector<float>& values, size_t at) {
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(at), values.end());
  return values[at];
}

struct WindowCost {
  int pairs = 0;
  float median = std::numeric_limits<float>::infinity();
  // The lower quartile: the noise floor, still right when a desync inside
  // the window misaligns up to three quarters of it.
  float quartile = 0.0f;
};

WindowCost windowCost(const ThumbnailSource& ref, int64_t refFrame, const ThumbnailSource& capture, int64_t frame,
                      int window) {
  std::vector<float> distances;
  for (int j = 0; j < window; ++j) {
    const Thumbnail* a = ref(refFrame + j);
    const Thumbnail* b = frame + j >= 0 ? capture(frame + j) : nullptr;
    if (a && b) distances.push_back(thumbnailDistance(*a, *b));
  }
  WindowCost cost;
  cost.pairs = static_cast<int>(distances.size());
  if (distances.empty()) return cost;
  cost.median = quantile(distances, distances.size() / 2);
  cost.quartile = quantile(distances, distances.size() / 4);
  return cost;
}

}  // namespace

Placement findPlacement(const ThumbnailSource& ref, int64_t refFrame, const ThumbnailSource& capture, int64_t expected,
                        const SyncSettings& settings) {
  // An offset is judged on at least half the window, so that a capture
  // starting late is not matched on its first frame or two only.
  int available = 0;
  for (int j = 0; j < settings.window && ref(refFrame + j); ++j) ++available;
  const int needed = std::max(1, (available + 1) / 2);
  Placement best;
  float bestCost = std::numeric_limits<float>::infinity();
  // Nearest first; a farther frame must win by a margin, so that a still
  // scene keeps the expected place.
  for (int64_t k = 0; k <= 2 * settings.search; ++k) {
    const int64_t d = k % 2 ? (k + 1) / 2 : -(k / 2);
    const WindowCost cost = windowCost(ref, refFrame, capture, expected + d, settings.window);
    if (cost.pairs < needed) continue;
    if (!best.found || cost.median + syncVoteMargin(bestCost) < bestCost) {
      bestCost = cost.median;
      best = Placement{true, expected + d, cost.quartile};
    }
  }
  return best;
}

float placementDistance(const ThumbnailSource& ref, int64_t refFrame, const ThumbnailSource& capture, int64_t frame,
                        const SyncSettings& settings) {
  return windowCost(ref, refFrame, capture, frame, settings.window).quartile;
}

int64_t refinePlacement(const ThumbnailSource& ref, int64_t refFrame, const ThumbnailSource& capture, int64_t frame,
                        float noiseFloor, const SyncSettings& settings) {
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
    case DesyncKind::dropped: return "dropped";
    case DesyncKind::repeated: return "repeated";
    case DesyncKind::stopped: return "stopped";
  }
  return "";
}

CaptureTracker::CaptureTracker(int capture, int64_t position, float noiseFloor, const SyncSettings& settings)
    : capture_(capture), position_(position), vote_(syncVoteMargin(noiseFloor)), mismatch_(syncMismatch(noiseFloor)),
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
  const int64_t p = position_;
  if (!capture(p)) return stop(n - missRun_);
  // Consecutive frames compare many of the same pairs: keep the distances.
  if (distances_.size() > 4096) distances_.clear();
  const auto distance = [&](int64_t r, int64_t c) -> std::optional<float> {
    if (r < 0 || c < 0) return std::nullopt;
    const uint64_t key = (static_cast<uint64_t>(r) << 32) ^ static_cast<uint64_t>(c);
    if (const auto hit = distances_.find(key); hit != distances_.end()) return hit->second;
    const Thumbnail* a = ref(r);
    const Thumbnail* b = capture(c);
    if (!a || !b) return std::nullopt;
    const float d = thumbnailDistance(*a, *b);
    distances_.emplace(key, d);
    return d;
  };
  // In step, frame p + j shows frame n + j. Another alignment is taken only
  // when it shows the next `confirm` frames better on most of them, so that
  // one noisy or damaged frame never moves the sync.
  const int confirm = settings_.confirm;
  const int span = confirm + settings_.lookAhead;
  std::vector<float> inStep(static_cast<size_t>(span), std::numeric_limits<float>::infinity());
  for (int j = 0; j < span; ++j) {
    if (const auto d = distance(n + j, p + j)) inStep[static_cast<size_t>(j)] = *d;
  }
  // Whether the capture being `shift` frames ahead (> 0: it repeated
  // frames; -1: it dropped frame n) shows frames first..first+confirm-1
  // better: a matching frame that wins the first of them and most of the
  // rest. Returns the frames won, 0 when it loses.
  const auto votes = [&](int shift, int first) {
    int won = 0, compared = 0;
    for (int j = first; j < first + confirm; ++j) {
      const auto d = distance(n + j, p + shift + j);
      if (!d) continue;
      ++compared;
      const bool wins = *d <= mismatch_ && *d + vote_ < inStep[static_cast<size_t>(j)];
      if (j == first && !wins) return 0;
      if (wins) ++won;
    }
    // Near the end too few frames are left to tell: stay in step.
    return compared == confirm && 2 * won > compared ? won : 0;
  };
  // Frame p itself must show a frame before n (repeated) or after it
  // (dropped) before either is considered.
  const auto showsOther = [&](int64_t r) {
    const auto other = distance(r, p);
    return other && *other <= mismatch_ && *other + vote_ < inStep[0];
  };
  const bool older = showsOther(n - 1);
  // Which later frame it shows, when it shows one: the frames between were dropped.
  int dropped = 0;
  for (int k = 1; !older && !dropped && k <= settings_.lookAhead; ++k) {
    if (showsOther(n + k)) dropped = k;
  }
  int shift = 0, bestWon = 0;
  for (int h = 1; older && h <= settings_.lookAhead; ++h) {
    const int won = votes(h, 0);
    if (won > bestWon) {
      shift = h;
      bestWon = won;
    }
  }
  if (dropped && votes(-dropped, dropped) > 0) {
    found.push_back(Desync{n, capture_, DesyncKind::dropped, 1});
    return -1;
  }
  const int64_t c = p + shift;
  const auto d = distance(n, c);
  if (!d) return stop(n - missRun_);
  if (*d > mismatch_) {
    // Nothing matches: a damaged frame, or the capture has ended.
    position_ = c + 1;
    if (++missRun_ >= settings_.stopAfter) return stop(n - missRun_ + 1);
    return -1;
  }
  missRun_ = 0;
  if (shift > 0) found.push_back(Desync{n, capture_, DesyncKind::repeated, shift});
  position_ = c + 1;
  return c;
}

}  // namespace quorvel::video
