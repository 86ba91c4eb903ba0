#include "video/frame_sync.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "raster/row_bands.h"

namespace quorvel::video {
namespace {

constexpr float kNone = std::numeric_limits<float>::infinity();
// The frames that decide between a place and its neighbours.
constexpr int kFirstFrames = 3;

// The k-th of the offsets 0, +1, -1, +2, -2, ...: places tried nearest first.
int64_t nearestFirst(int64_t k) { return k % 2 ? (k + 1) / 2 : -(k / 2); }

float median(std::vector<float> v) {
  if (v.empty()) return 0.0f;
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Thumbnails of one capture made once, by frame.
class Prepared {
 public:
  Prepared(const ThumbnailSource& source, CellShift shift, float gain, bool blurred)
      : source_(source), shift_(shift), gain_(gain), blurred_(blurred) {}
  const Thumbnail* at(int64_t frame) {
    if (frame < 0) return nullptr;
    if (const auto hit = made_.find(frame); hit != made_.end()) return hit->second ? &*hit->second : nullptr;
    std::optional<Thumbnail>& slot = made_[frame];
    slot = make(frame);
    return slot ? &*slot : nullptr;
  }
  const Thumbnail* raw(int64_t frame) const { return frame >= 0 ? source_(frame) : nullptr; }
  // Makes frames from..end-1 side by side, so that at() then only reads.
  void prepare(int64_t from, int64_t end) {
    from = std::max<int64_t>(0, from);
    if (end <= from) return;
    std::vector<std::optional<Thumbnail>> made(static_cast<size_t>(end - from));
    forEachBand(static_cast<int>(made.size()), 8, 0, [&](int, int first, int last) {
      for (int k = first; k < last; ++k) made[static_cast<size_t>(k)] = make(from + k);
    });
    for (size_t k = 0; k < made.size(); ++k) made_.emplace(from + static_cast<int64_t>(k), std::move(made[k]));
  }

 private:
  const ThumbnailSource& source_;
  CellShift shift_;
  float gain_;
  bool blurred_;
  std::map<int64_t, std::optional<Thumbnail>> made_;

  std::optional<Thumbnail> make(int64_t frame) const {
    const Thumbnail* raw = source_(frame);
    if (!raw) return std::nullopt;
    return blurred_ ? blurredThumbnail(matchingThumbnail(*raw, shift_, gain_)) : matchingThumbnail(*raw, shift_, gain_);
  }
};

// The distances of a capture's frames from `frame` on to the first's, by
// the first's frame (kNone where the capture has none).
struct Cost {
  int pairs = 0;
  float mean = kNone;
  std::vector<float> byFrame;
  std::vector<float> distances;
};

// Judged on `window` pairs from the first frame both have on, the
// capture's frames before `end` only (the frames held while placing).
Cost costAt(const std::vector<const Thumbnail*>& ref, Prepared& capture, int64_t frame, int window,
            int64_t end = INT64_MAX) {
  Cost c;
  double sum = 0;
  c.byFrame.assign(ref.size(), kNone);
  const size_t first = static_cast<size_t>(std::max<int64_t>(0, -frame));
  for (size_t j = first;
       j < ref.size() && j < first + static_cast<size_t>(window) && frame + static_cast<int64_t>(j) < end; ++j) {
    const Thumbnail* t = capture.at(frame + static_cast<int64_t>(j));
    if (!t) continue;
    const float d = matchDistance(*ref[j], *t);
    c.byFrame[j] = d;
    c.distances.push_back(d);
    sum += d;
  }
  c.pairs = static_cast<int>(c.distances.size());
  if (c.pairs) c.mean = static_cast<float>(sum / c.pairs);
  return c;
}

// Whether `challenger` matches clearly better than `best`: on the frames
// both have, its distances are lower by more than chance and a small share
// of them; plus `penalty` for the challenger.
bool clearlyBetter(const Cost& challenger, float penalty, const Cost& best, float bestPenalty) {
  double sum = 0, squares = 0, level = 0;
  int n = 0;
  for (size_t j = 0; j < challenger.byFrame.size() && j < best.byFrame.size(); ++j) {
    if (challenger.byFrame[j] == kNone || best.byFrame[j] == kNone) continue;
    const double d = (best.byFrame[j] + bestPenalty) - (challenger.byFrame[j] + penalty);
    sum += d;
    squares += d * d;
    level += best.byFrame[j];
    ++n;
  }
  if (2 * n < std::min(challenger.pairs, best.pairs)) {
    // Runs that barely overlap (a late start against an early one) by their means.
    return challenger.mean + penalty + 0.15f * best.mean + 0.1f < best.mean + bestPenalty;
  }
  const double mean = sum / n;
  const double spread = std::sqrt(std::max(0.0, squares / n - mean * mean) / n);
  return mean > 3 * spread + 0.01 * level / n + 0.005;
}

// How many more of the frames both have show another picture at `best`
// than at `challenger`: a distance over twice the usual one, as where a
// cut falls a frame apart. A cut or a change of scene pins the place to
// the frame, where a pan lets a frame off pass for a picture offset. Only
// a place that matches no worse on the whole counts so: a drop or repeat
// inside the run also leaves a frame that only a wrong place shows.
int fewerOtherPictures(const Cost& challenger, const Cost& best) {
  const float mine = median(challenger.distances), theirs = median(best.distances);
  const float other = 2.0f * std::max(mine, theirs);
  int lead = 0;
  for (size_t j = 0; j < challenger.byFrame.size() && j < best.byFrame.size(); ++j) {
    if (challenger.byFrame[j] == kNone || best.byFrame[j] == kNone) continue;
    lead += static_cast<int>(best.byFrame[j] > other) - static_cast<int>(challenger.byFrame[j] > other);
  }
  if (lead > 0 && mine > theirs) return 0;
  if (lead < 0 && theirs > mine) return 0;
  return lead;
}

// The capture's gain and picture offset at a placement, from up to 6 frame pairs.
struct Machine {
  CellShift shift;
  float gain = 1.0f;
};
Machine machineAt(const ThumbnailSource& ref, int64_t refFrame, int refCount, const ThumbnailSource& capture,
                  int64_t frame, bool withShift = true) {
  std::vector<const Thumbnail*> a, b;
  const int step = std::max(1, refCount / 6);
  for (int j = 0; j < refCount; j += step) {
    const Thumbnail* r = ref(refFrame + j);
    const Thumbnail* c = frame + j >= 0 ? capture(frame + j) : nullptr;
    if (r && c) {
      a.push_back(r);
      b.push_back(c);
    }
  }
  Machine m;
  m.gain = estimateGain(a, b);
  if (withShift) m.shift = estimateCellShift(a, b, CellShift{}, m.gain);
  return m;
}

std::vector<const Thumbnail*> refRun(const ThumbnailSource& ref, int64_t refFrame, int refCount, bool blurred,
                                     std::vector<Thumbnail>& store) {
  store.clear();
  store.reserve(static_cast<size_t>(std::max(0, refCount)));
  for (int j = 0; j < refCount; ++j) {
    const Thumbnail* t = ref(refFrame + j);
    if (!t) break;
    store.push_back(blurred ? blurredThumbnail(matchingThumbnail(*t, {})) : matchingThumbnail(*t, {}));
  }
  std::vector<const Thumbnail*> run;
  for (const Thumbnail& t : store) run.push_back(&t);
  return run;
}

}  // namespace

FrameSpan placementFrames(int64_t expected, int refCount, const SyncSettings& settings) {
  // The places tried lie within +-search (and two frames beyond, sharp) and
  // are refined by up to lookAhead; each is judged on the frames before the
  // farthest place's window ends.
  const int64_t reach = settings.search + 2 + settings.lookAhead;
  return FrameSpan{expected - reach,
                   expected + reach + std::max({settings.window, refCount - settings.search, kFirstFrames})};
}

Placement findPlacement(const ThumbnailSource& ref, int64_t refFrame, int refCount, const ThumbnailSource& capture,
                        int64_t expected, const SyncSettings& settings, const Placement* machine) {
  Placement best;
  std::vector<Thumbnail> store;
  const std::vector<const Thumbnail*> coarseRef = refRun(ref, refFrame, refCount, true, store);
  if (coarseRef.empty()) return best;
  const int needed = std::min(settings.window, static_cast<int>(coarseRef.size()));
  // The capture's frames compared end where the farthest place's window
  // ends: a place near the expected one is judged on more frames.
  const int64_t heldEnd = expected + settings.search + std::max(settings.window, refCount - settings.search);
  // Blurred first, where the picture's offset barely counts: nearest first,
  // a farther frame must win clearly.
  // The gain hardly depends on the place: measured once on the expected one.
  const float gain = machine ? machine->gain : machineAt(ref, refFrame, settings.window, capture, expected, false).gain;
  // The places' costs are measured side by side, a batch at a time, and
  // weighed in turn.
  Prepared coarse(capture, CellShift{}, gain, true);
  coarse.prepare(expected - settings.search, heldEnd);
  int64_t coarseBest = 0;
  Cost coarseCost;
  const int64_t places = 2 * int64_t{settings.search} + 1;
  const int64_t batch = std::max(8, 4 * bandThreads());
  std::vector<Cost> costs;
  for (int64_t from = 0; from < places; from += batch) {
    costs.assign(static_cast<size_t>(std::min(batch, places - from)), Cost{});
    forEachBand(static_cast<int>(costs.size()), 1, 0, [&](int, int first, int last) {
      for (int k = first; k < last; ++k) {
        costs[static_cast<size_t>(k)] = costAt(coarseRef, coarse, expected + nearestFirst(from + k), refCount, heldEnd);
      }
    });
    for (size_t k = 0; k < costs.size(); ++k) {
      Cost& cost = costs[k];
      if (cost.pairs < needed) continue;
      if (coarseCost.pairs == 0 || clearlyBetter(cost, 0.0f, coarseCost, 0.0f)) {
        coarseCost = std::move(cost);
        coarseBest = expected + nearestFirst(from + static_cast<int64_t>(k));
      }
    }
  }
  if (coarseCost.pairs == 0) return best;
  // Then sharp, each frame near the coarse one with the picture offset that
  // suits it: a wrong frame in a pan may be laid over by an offset, but the
  // cuts, still scenes and changes of motion of the run then disagree. In a
  // steady pan a frame off and a picture offset look alike: the place where
  // fewer frames show another picture wins, and of two alike there the one
  // that matches clearly better, the smaller offset counted against it.
  std::vector<Thumbnail> sharpStore;
  const std::vector<const Thumbnail*> sharpRef = refRun(ref, refFrame, refCount, false, sharpStore);
  // The places within a lookahead's reach of the blurred one (blurred, a
  // fast pan puts it a few frames off): their picture offsets are measured
  // side by side, then each place's thumbnails made side by side and the
  // place weighed in turn.
  constexpr int kSharp = 7;
  std::array<Machine, kSharp> machines;
  const auto sharpAt = [&](int k) { return coarseBest + nearestFirst(k); };
  if (!machine) {
    forEachBand(kSharp, 1, 0, [&](int, int first, int end) {
      for (int k = first; k < end; ++k) {
        const int64_t at = sharpAt(k);
        const int64_t skip = std::max<int64_t>(0, -at);
        machines[static_cast<size_t>(k)] = machineAt(ref, refFrame + skip, settings.window, capture, at + skip);
      }
    });
  }
  Cost bestCost;
  float bestPenalty = 0.0f;
  for (int k = 0; k < kSharp; ++k) {
    const int64_t at = sharpAt(k);
    const Machine m = machine ? Machine{machine->shift, machine->gain} : machines[static_cast<size_t>(k)];
    const CellShift shift = m.shift;
    Prepared sharp(capture, shift, m.gain, false);
    sharp.prepare(at, std::min(at + refCount, heldEnd));
    Cost cost = costAt(sharpRef, sharp, at, refCount, heldEnd);
    if (cost.pairs < needed) continue;
    const float penalty = machine ? 0.0f : 0.3f * std::hypot(shift.x, shift.y);
    const int lead = bestCost.pairs == 0 ? 0 : fewerOtherPictures(cost, bestCost);
    if (bestCost.pairs == 0 || lead > 0 || (lead == 0 && clearlyBetter(cost, penalty, bestCost, bestPenalty))) {
      best = Placement{true, at, shift, m.gain, median(cost.distances)};
      bestCost = std::move(cost);
      bestPenalty = penalty;
    }
  }
  if (!best.found) return best;
  // Judged on a window, the place may sit a frame off its first frame when
  // a desync falls inside the window: the first few frames decide that.
  Prepared sharp(capture, best.shift, best.gain, false);
  const std::vector<const Thumbnail*> firstRef(sharpRef.begin(),
                                               sharpRef.begin() + std::min<size_t>(kFirstFrames, sharpRef.size()));
  Cost here = costAt(firstRef, sharp, best.frame, kFirstFrames);
  int64_t refined = best.frame;
  for (int64_t at = best.frame - settings.lookAhead; at <= best.frame + settings.lookAhead; ++at) {
    Cost c = costAt(firstRef, sharp, at, kFirstFrames);
    if (c.pairs == kFirstFrames && here.pairs == kFirstFrames && c.mean + 0.1f * best.level + 0.1f < here.mean) {
      here = std::move(c);
      refined = at;
    }
  }
  best.frame = refined;
  return best;
}

Placement placementAt(const ThumbnailSource& ref, int64_t refFrame, const ThumbnailSource& capture, int64_t frame,
                      const SyncSettings& settings) {
  const Machine m = machineAt(ref, refFrame, settings.window, capture, frame);
  std::vector<Thumbnail> store;
  const std::vector<const Thumbnail*> run = refRun(ref, refFrame, settings.window, false, store);
  Prepared sharp(capture, m.shift, m.gain, false);
  Cost cost = costAt(run, sharp, frame, settings.window);
  return Placement{cost.pairs > 0, frame, m.shift, m.gain, median(std::move(cost.distances))};
}

const char* desyncName(DesyncKind kind) {
  switch (kind) {
    case DesyncKind::dropped: return "dropped";
    case DesyncKind::repeated: return "repeated";
    case DesyncKind::lost: return "lost tracking";
    case DesyncKind::back: return "back";
    case DesyncKind::ended: return "ended";
    case DesyncKind::otherProgramme: return "another programme";
  }
  return "";
}

const char* absenceName(Absence why) {
  switch (why) {
    case Absence::none: return "";
    case Absence::notStarted: return "not started";
    case Absence::dropped: return "dropped";
    case Absence::unmatched: return "no match";
    case Absence::lost: return "lost tracking";
    case Absence::ended: return "ended";
    case Absence::otherProgramme: return "another programme";
  }
  return "";
}

struct TapeSync::Decision {
  enum Kind { inStep, extra, dropped, miss, ended } kind = inStep;
  int count = 0;        // frames stepped over (extra) or dropped
  bool repeat = false;  // the extra frames repeat the frame before them
  bool moved = false;   // the frames' change within the capture says so too
};

TapeSync::TapeSync(std::vector<ThumbnailSource> captures, const std::vector<CaptureStart>& starts, int64_t firstFrame,
                   const SyncSettings& settings)
    : settings_(settings), frame_(firstFrame) {
  captures_.resize(captures.size());
  for (size_t i = 0; i < captures.size(); ++i) {
    Capture& c = captures_[i];
    c.source = std::move(captures[i]);
    c.shift = starts[i].shift;
    c.gain = starts[i].gain;
    c.position = starts[i].position;
    c.levels.push_back(starts[i].level);
    if (i == 0) {
      // The first capture matches the others as they match it.
      std::vector<float> others;
      for (size_t k = 1; k < starts.size(); ++k) others.push_back(starts[k].level);
      c.levels.assign(1, median(others));
    }
    if (!starts[i].matched) {
      c.state = State::lost;
      c.lostCapFrame = c.position;
      c.leaves.push_back(Leave{firstFrame, -1, DesyncKind::lost});
    }
  }
}

const Thumbnail* TapeSync::thumb(size_t i, int64_t frame) {
  Capture& c = captures_[i];
  if (frame < 0) return nullptr;
  if (const auto hit = c.prepared.find(frame); hit != c.prepared.end()) return &hit->second;
  const Thumbnail* raw = c.source(frame);
  if (!raw) return nullptr;
  if (cells_ == 0) cells_ = raw->width * raw->height;
  // Thumbnails of frames left behind go (a map keeps the others in place).
  const int64_t keep = keepFrom(i) - 1;
  while (!c.prepared.empty() && c.prepared.begin()->first < keep) c.prepared.erase(c.prepared.begin());
  return &c.prepared.emplace(frame, matchingThumbnail(*raw, c.shift, c.gain)).first->second;
}

float TapeSync::distanceTo(const std::vector<const Thumbnail*>& tape, int j, size_t i, int64_t frame) {
  if (j < 0 || j >= static_cast<int>(tape.size()) || !tape[static_cast<size_t>(j)] || frame < 0) return kNone;
  // Consecutive frames compare many of the same pairs: the distances are kept.
  const DistanceKey key{tapeCapture_, tapeFirst_ + j, i, frame};
  if (const auto hit = distances_.find(key); hit != distances_.end()) return hit->second;
  const Thumbnail* t = thumb(i, frame);
  const float d = t ? matchDistance(*tape[static_cast<size_t>(j)], *t) : kNone;
  if (distances_.size() > 8192) distances_.clear();
  distances_.emplace(key, d);
  return d;
}

// How far from where it would stand a capture that was away may come back:
// it may have lost a few frames or repeated some while it showed snow, or
// have left misplaced.
int TapeSync::rejoinReach() const { return std::clamp(settings_.search / 2, settings_.lookAhead + 2, 8); }

float TapeSync::level(const Capture& c) const { return median(c.levels); }
// Beyond this a frame matches nothing: far above the recent distances where
// the capture matched, which follow its noise, jitter and the scene.
float TapeSync::mismatch(const Capture& c) const { return 2.5f * level(c) + 2.5f; }
// What one frame must win by: a share of the distance where frames match
// (the noise, the jitter), and above what the distances of few cells vary
// by with the noise alone. Where frames a frame apart differ less than
// that (a slow zoom over a sky), the sync keeps in step.
float TapeSync::margin(const Capture& c) const {
  return (0.15f + 1.5f / std::sqrt(static_cast<float>(std::max(1, cells_)))) * level(c) + 0.05f;
}

// Whether `t` repeats the frame before it: it matches that one as two
// showings of one frame do, and clearly better than the frame after it.
bool TapeSync::repeats(const Thumbnail& t, const Thumbnail& before, const Thumbnail& after, const Capture& c) const {
  const float back = matchDistance(t, before);
  return back <= mismatch(c) && back + 2 * margin(c) < matchDistance(t, after);
}

void TapeSync::remember(Capture& c, float d) {
  c.levels.push_back(d);
  if (c.levels.size() > 50) c.levels.erase(c.levels.begin());
}

int64_t TapeSync::keepFrom(size_t i) const {
  const Capture& c = captures_[i];
  const int64_t back = c.state == State::lost ? rejoinReach() : 1;
  return std::max<int64_t>(0, c.position - back);
}

// Snow: the frame matches neither of its neighbours.
bool TapeSync::incoherent(size_t i, int64_t frame) {
  const Thumbnail* t = thumb(i, frame);
  if (!t) return false;
  const float limit = mismatch(captures_[i]);
  const Thumbnail* before = thumb(i, frame - 1);
  const Thumbnail* after = thumb(i, frame + 1);
  const bool farBefore = !before || matchDistance(*t, *before) > limit;
  const bool farAfter = !after || matchDistance(*t, *after) > limit;
  return farBefore && farAfter;
}

// A frame's change within one capture, against the tape's own change: in a
// slow zoom or pan the frames a frame apart differ less than two machines'
// pictures do (a gain of a per cent or two shows as much as the zoom's
// step on a gradient), but within one machine those differences cancel.
// The motion's direction is the tape's change from the oldest frame given
// in step to the window's last (only a slow change: otherwise it is not
// measured); along it each of the capture's frames stands where the tape
// frame it shows does, less the offset its frames given in step had. A
// repeat leaves the capture a step behind from there on, a drop a step
// ahead. It counts by how far the tape moves a frame against how far the
// frames given strayed from the tape's: in a still scene it says nothing.
struct TapeSync::Motion {
  std::vector<float> direction;
  std::vector<float> tape;  // each tape frame of the window along it
  float step = 0.0f;        // the tape's move a frame along it (a line through its places)
  float offset = 0.0f;      // the capture's frames' place less the tape's, where given in step
  float spread = 0.0f;      // of that, frame to frame (squared)
  float weight = 0.0f;      // 0 (the tape barely moves) to 1
};

namespace {

constexpr size_t kGivenKept = 24;      // frames given in step remembered
constexpr size_t kGivenNeeded = 8;     // before their change counts
constexpr float kChangeCap = 4.0f;     // the most one frame's change counts (squared deviations)
constexpr float kSlowChange = 2.0f;    // levels a block, at most, over the frames compared
constexpr float kDeviationsAStep = 4;  // squared deviations a step's price buys
constexpr size_t kFewestBlocks = 24;   // fewer tell no direction of motion

// A least-squares line through points (t, q), for its slope.
struct LineFit {
  double st = 0, sq = 0, stt = 0, stq = 0;
  int count = 0;
  void add(double t, double q) {
    st += t;
    sq += q;
    stt += t * t;
    stq += t * q;
    ++count;
  }
  // False where the points lie at fewer than two places.
  bool slope(double& out) const {
    const double det = count * stt - st * st;
    if (det <= 0) return false;
    out = (count * stq - st * sq) / det;
    return true;
  }
};

float along(const std::vector<float>& blocks, const std::vector<float>& direction) {
  double sum = 0;
  for (size_t k = 0; k < blocks.size() && k < direction.size(); ++k) sum += blocks[k] * direction[k];
  return static_cast<float>(sum);
}

}  // namespace

const std::vector<float>* TapeSync::blocksOf(size_t i, int64_t frame) {
  Capture& c = captures_[i];
  if (frame < 0) return nullptr;
  if (const auto hit = c.blocks.find(frame); hit != c.blocks.end()) return &hit->second;
  const Thumbnail* raw = c.source(frame);
  if (!raw) return nullptr;
  const int64_t keep = keepFrom(i) - 1;
  while (!c.blocks.empty() && c.blocks.begin()->first < keep) c.blocks.erase(c.blocks.begin());
  std::vector<float> b = changeBlocks(*raw);
  for (float& v : b) v *= c.gain;
  return &c.blocks.emplace(frame, std::move(b)).first->second;
}

bool TapeSync::motionOf(size_t i, const std::vector<const Thumbnail*>& tape, Motion& m) {
  Capture& c = captures_[i];
  if (tape.size() < 3) return false;
  const int last = static_cast<int>(tape.size()) - 1;
  const std::vector<float>* end = blocksOf(tapeCapture_, tapeFirst_ + last);
  if (!end) return false;
  const size_t blocks = end->size();
  if (blocks < kFewestBlocks) return false;
  // The direction, less its mean (the level). Frames given before a cut
  // or a fast move go: the machines' own differences change with the
  // picture there, and the distances tell anyway.
  double norm = 0;
  while (c.given.size() >= kGivenNeeded) {
    const std::vector<float>& first = c.given.front().tape;
    if (first.size() != blocks || blocks == 0) return false;
    double mean = 0;
    for (size_t k = 0; k < blocks; ++k) mean += (*end)[k] - first[k];
    mean /= static_cast<double>(blocks);
    m.direction.resize(blocks);
    norm = 0;
    for (size_t k = 0; k < blocks; ++k) {
      m.direction[k] = static_cast<float>((*end)[k] - first[k] - mean);
      norm += static_cast<double>(m.direction[k]) * m.direction[k];
    }
    if (norm <= kSlowChange * kSlowChange * static_cast<double>(blocks)) break;
    c.given.pop_front();
  }
  if (c.given.size() < kGivenNeeded || norm <= 0) return false;
  const float scale = static_cast<float>(1.0 / std::sqrt(norm));
  for (float& v : m.direction) v *= scale;
  // The line through the tape's places: the frames given (window frames
  // -n+1 .. -1) and the window's, the two that made the direction left out.
  const int n = static_cast<int>(c.given.size());
  LineFit all;
  for (int h = 1; h < n; ++h) all.add(h - n, along(c.given[static_cast<size_t>(h)].tape, m.direction));
  m.tape.assign(tape.size(), 0.0f);
  // The window's own move too: where the tape stops (a fade into black)
  // the frames given before say nothing of it.
  LineFit own;
  for (int j = 0; j < last; ++j) {
    const std::vector<float>* b = blocksOf(tapeCapture_, tapeFirst_ + j);
    if (!b) return false;
    m.tape[static_cast<size_t>(j)] = along(*b, m.direction);
    all.add(j, m.tape[static_cast<size_t>(j)]);
    own.add(j, m.tape[static_cast<size_t>(j)]);
  }
  double slope = 0;
  if (!all.slope(slope)) return false;
  m.step = static_cast<float>(slope);
  double ownSlope = 0;
  const float windowStep = own.slope(ownSlope) ? static_cast<float>(ownSlope) : 0.0f;
  // The capture's place less the tape's where given in step (the tape's
  // own places, not the line: the tape may repeat or drop a frame too).
  std::vector<float> offsets;
  for (int h = 1; h < n; ++h) {
    const Capture::Given& g = c.given[static_cast<size_t>(h)];
    offsets.push_back(along(g.own, m.direction) - along(g.tape, m.direction));
  }
  // Both robustly: a frame given with a dropout burst must not set them.
  m.offset = median(offsets);
  std::vector<float> deviations;
  for (const float v : offsets) deviations.push_back(std::fabs(v - m.offset));
  const float typical = 1.4826f * median(deviations);
  // On the few frames given since a cut the median of the deviations may
  // fall between a tight half and the rest and tell a spread far below the
  // frames' own: their mean square, the largest left out, bounds it below.
  std::sort(deviations.begin(), deviations.end());
  double squares = 0;
  for (size_t h = 0; h + 1 < deviations.size(); ++h) squares += static_cast<double>(deviations[h]) * deviations[h];
  const double meanSquare = deviations.size() > 1 ? squares / static_cast<double>(deviations.size() - 1) : 0.0;
  const double k = static_cast<double>(offsets.size());
  m.spread = std::max(1e-4f, static_cast<float>(std::max<double>(typical * typical, meanSquare) * (1 + 1 / k)));
  // Full where the tape moves twice as far a frame as the capture's frames
  // stray, none where it moves less than they stray.
  const float moves = std::min(std::fabs(m.step), std::fabs(windowStep)) / std::sqrt(m.spread);
  m.weight = std::clamp(moves - 1.0f, 0.0f, 1.0f);
  return m.weight > 0.0f;
}

void TapeSync::rememberGiven(size_t i, int64_t frame, size_t provider) {
  Capture& c = captures_[i];
  const std::vector<float>* own = blocksOf(i, frame);
  const std::vector<float>* tape = blocksOf(provider, tapeFirst_);
  if (!own || !tape) {
    c.given.clear();
    return;
  }
  c.given.push_back(Capture::Given{*own, *tape});
  if (c.given.size() > kGivenKept) c.given.pop_front();
}

// Tape frames that two or more other captures show none of as well as
// halfway to matching nothing: torn or full of dropouts in the capture the
// tape's frames come from (a frame one capture dropped, the others show).
void TapeSync::markTorn(size_t provider, const std::vector<const Thumbnail*>& tape) {
  const int look = settings_.lookAhead;
  torn_.assign(tape.size(), false);
  std::vector<int> far(tape.size(), 0);
  int others = 0;
  for (size_t i = 0; i < captures_.size(); ++i) {
    const Capture& c = captures_[i];
    if (i == provider || c.state != State::tracking || c.position < 0) continue;
    ++others;
    const float limit = mismatch(c), halfway = 0.5f * (std::min(level(c), limit) + limit);
    for (int j = 0; j < static_cast<int>(tape.size()); ++j) {
      bool near = false;
      for (int o = -look; o <= look && !near; ++o) near = distanceTo(tape, j, i, c.position + j + o) <= halfway;
      if (!near) ++far[static_cast<size_t>(j)];
    }
  }
  if (others < 2) return;
  for (size_t j = 0; j < tape.size(); ++j) torn_[j] = far[j] == others;
}

// Whether the frames the captures stepping ahead would give show one
// picture: each matches the first one's as frames that match do.
bool TapeSync::extrasAgree(const std::vector<Decision>& decisions) {
  const Thumbnail* first = nullptr;
  for (size_t i = 0; i < captures_.size(); ++i) {
    if (decisions[i].kind != Decision::extra) continue;
    const Thumbnail* t = thumb(i, captures_[i].position);
    if (!t) return false;
    if (!first) {
      first = t;
      continue;
    }
    const Capture& c = captures_[i];
    if (matchDistance(*first, *t) > 0.5f * (level(c) + mismatch(c))) return false;
  }
  return true;
}

// Whether capture i's next frames show what capture k's next frames do,
// clearly more than what k's frames one on show.
bool TapeSync::inStepWith(size_t i, size_t k) {
  double same = 0, ahead = 0;
  for (int j = 0; j < settings_.confirm; ++j) {
    const Thumbnail* a = thumb(i, captures_[i].position + j);
    const Thumbnail* b = thumb(k, captures_[k].position + j);
    const Thumbnail* c = thumb(k, captures_[k].position + j + 1);
    if (!a || !b || !c) return false;
    same += matchDistance(*a, *b);
    ahead += matchDistance(*a, *c);
  }
  return same + static_cast<double>(settings_.confirm) * margin(captures_[i]) < ahead;
}

TapeSync::Decision TapeSync::track(size_t i, const std::vector<const Thumbnail*>& tape) {
  Capture& c = captures_[i];
  const int64_t p = c.position;
  const int look = settings_.lookAhead;
  const int span = static_cast<int>(tape.size());
  if (!thumb(i, p)) return Decision{Decision::ended};
  const float limit = mismatch(c), edge = margin(c);
  // The alignments of the capture's frames with the tape's over the whole
  // window, compared as paths: each tape frame shown by one capture frame
  // (two tape frames by one where the capture dropped one, a capture frame
  // stepped over where it repeated one), every such step paid for. Deciding
  // on the window rather than frame by frame lets a drop or repeat a few
  // frames on be a step of its own, and a frame that looks a little more
  // like the tape's where the scene hardly moves wins nothing against the
  // price of a step. A frame's cost is its distance, no more than the limit
  // (snow, a torn frame).
  const int states = 2 * look + 1;
  const float step = 8.0f * edge;
  const auto cost = [&](int j, int o) {
    const float d = distanceTo(tape, j, i, p + j + o);
    return d == kNone ? limit : std::min(d, limit);
  };
  // What the capture's change within itself adds: a step's price for some
  // squared deviations' worth, where the tape moves.
  Motion motion;
  const bool moving = motionOf(i, tape, motion);
  const auto change = [&](int j, int o) {
    if (!moving || j + 1 >= span) return 0.0f;
    const std::vector<float>* b = blocksOf(i, p + j + o);
    if (!b) return 0.0f;
    const float r = along(*b, motion.direction) - motion.offset - motion.tape[static_cast<size_t>(j)];
    return step / kDeviationsAStep * motion.weight * std::min(kChangeCap, r * r / (2 * motion.spread));
  };
  // The window ends before the capture's snow, a frame that shows none of
  // the tape's frames near it: a path that steps over a frame would
  // otherwise win by keeping a snow frame out of it.
  const auto showsNothing = [&](int j) {
    for (int k = std::max(0, j - look); k <= std::min(span - 1, j + look); ++k) {
      if (cost(k, j - k) < limit) return false;
    }
    return true;
  };
  int window = span;
  for (int j = 1; j < span; ++j) {
    if (showsNothing(j)) {
      window = j;
      break;
    }
  }
  // paths[j][o + look]: the cheapest path over tape frames j.. from capture
  // frame p + j + o showing tape frame j, each frame costing frameCost(j, o).
  const auto cheapestPaths = [&](const auto& frameCost) {
    std::vector<std::vector<float>> paths(static_cast<size_t>(window), std::vector<float>(static_cast<size_t>(states)));
    for (int j = window - 1; j >= 0; --j) {
      for (int o = -look; o <= look; ++o) {
        float rest = 0.0f;
        if (j + 1 < window) {
          const std::vector<float>& after = paths[static_cast<size_t>(j + 1)];
          rest = after[static_cast<size_t>(o + look)];
          if (o < look) rest = std::min(rest, after[static_cast<size_t>(o + 1 + look)] + step);
          if (o > -look) rest = std::min(rest, after[static_cast<size_t>(o - 1 + look)] + step);
        }
        paths[static_cast<size_t>(j)][static_cast<size_t>(o + look)] = frameCost(j, o) + rest;
      }
    }
    return paths;
  };
  const std::vector<std::vector<float>> toGo = cheapestPaths([&](int j, int o) { return cost(j, o) + change(j, o); });
  // Starting with k frames extra: frame p + k shows tape frame 0. With k
  // dropped: tape frames 0..k-1 have no frame of this capture, frame p
  // shows tape frame k. A frame left out costs what a matching frame does,
  // or, where the tape frame is torn, what the capture's best frame for it
  // does: a torn frame is no reason to leave it out.
  // Its change too costs what a matching frame's does (half a squared
  // deviation), or dropping a frame would win by leaving one out.
  const float usual = std::min(level(c), limit);
  const float usualChange = moving ? 0.5f * step / kDeviationsAStep * motion.weight : 0.0f;
  const auto leftOut = [&](int j) {
    if (!torn_[static_cast<size_t>(j)]) return usual + usualChange;
    float least = limit;
    for (int o = -look; o <= look; ++o) least = std::min(least, cost(j, o));
    return least + usualChange;
  };
  const auto startCost = [&](int o) {
    float total = step * static_cast<float>(std::abs(o));
    if (o >= 0) return toGo[0][static_cast<size_t>(o + look)] + total;
    for (int j = 0; j < -o && j < window; ++j) total += leftOut(j);
    return -o >= window ? total : toGo[static_cast<size_t>(-o)][static_cast<size_t>(o + look)] + total;
  };
  // Whether the cheapest path that starts with a step of o steps back
  // within the window: a repeat undone by a drop a few frames on (or the
  // reverse) is how a wobble of the measures a few frames long is laid
  // over best, not a desync of the capture's.
  const auto stepsBack = [&](int o) {
    int at = o;
    for (int j = std::max(0, -o); j + 1 < window; ++j) {
      const std::vector<float>& after = toGo[static_cast<size_t>(j + 1)];
      const float here = toGo[static_cast<size_t>(j)][static_cast<size_t>(at + look)] - cost(j, at) - change(j, at);
      if (std::fabs(here - after[static_cast<size_t>(at + look)]) <= 1e-4f * std::max(1.0f, here)) continue;
      const int back = o > 0 ? at - 1 : at + 1;
      if (back >= -look && back <= look &&
          std::fabs(here - after[static_cast<size_t>(back + look)] - step) <= 1e-4f * std::max(1.0f, here)) {
        return true;
      }
      at = o > 0 ? at + 1 : at - 1;
    }
    return false;
  };
  int chosen = 0;
  float chosenCost = startCost(0);
  for (int o = -look; o <= look; ++o) {
    // A step at once only where frame 0 itself is shown better that way,
    // by half the margin: where a pan moves about as far a frame as the
    // machines' picture offsets, a frame off matches nearly as well as the
    // right one, and a whole margin would find a drop there frames late.
    const float first = o > 0 ? cost(0, o) : cost(-o, o);
    // Or, in a slow zoom or pan, where its change within the capture shows
    // it better by a quarter of a step's price: on a smaller picture a
    // zoom's step moves the coarse blocks less against their noise, and
    // the paths on still weigh the step.
    const float firstChange = o > 0 ? change(0, o) : change(-o, o);
    const bool changeSays = firstChange + 0.25f * step < change(0, 0);
    if (o == 0 || first >= limit || (first + 0.5f * edge >= cost(0, 0) && !changeSays)) continue;
    if (stepsBack(o)) continue;
    const float total = startCost(o);
    if (total < chosenCost) {
      chosen = o;
      chosenCost = total;
    }
  }
  // The change alone, on the same paths, must choose the step too.
  bool moved = false;
  if (moving && chosen != 0) {
    const std::vector<std::vector<float>> alone = cheapestPaths(change);
    const auto aloneFrom = [&](int o) {
      const int j = std::max(0, -o);
      const float out = usualChange * static_cast<float>(std::min(j, window)) + step * static_cast<float>(std::abs(o));
      return j >= window ? out : alone[static_cast<size_t>(j)][static_cast<size_t>(o + look)] + out;
    };
    moved = aloneFrom(chosen) + 0.25f * step < aloneFrom(0);
  }
  // Where the change within the capture is measured, a step the distances
  // alone chose is their noise: frames a frame apart look alike there (and
  // a repeat is as like the frame before it: the change steps at the second).
  if (moving && !moved) chosen = 0;
  const int extra = std::max(0, chosen);
  const int dropped = std::max(0, -chosen);
  if (dropped) return Decision{Decision::dropped, dropped, false, moved};
  const int64_t given = p + extra;
  const float d = distanceTo(tape, 0, i, given);
  if (d == kNone) return Decision{Decision::ended};
  if (d > limit) return Decision{Decision::miss};
  Decision out{extra ? Decision::extra : Decision::inStep, extra, false, moved};
  if (extra) {
    // A repeat shows what the frame before it showed; a frame the tape
    // lacks lies between its neighbours. In a slow zoom or pan only the
    // change within the capture tells.
    const Thumbnail* t = thumb(i, p);
    const Thumbnail* before = thumb(i, p - 1);
    const Thumbnail* after = thumb(i, p + 1);
    out.repeat = !before || !after || moved || repeats(*t, *before, *after, c);
  }
  return out;
}

bool TapeSync::rejoin(size_t i, const std::vector<const Thumbnail*>& tape) {
  Capture& c = captures_[i];
  // Back only on frames that match as well as its matching frames did,
  // nearest the place it would be at had it kept in step.
  const float limit = 0.5f * (level(c) + mismatch(c));
  const float edge = margin(c);
  const int reach = rejoinReach();
  for (int k = 0; k <= 2 * reach; ++k) {
    const int64_t at = c.position + nearestFirst(k);
    if (at < 0) continue;
    // Each frame matches, and no worse than the capture's frames beside it
    // show this tape frame, nor than it shows the tape frames beside it
    // (where frames look alike, black or a still, the nearest place wins).
    // On the whole run too, against the tape a frame on: where the tape's
    // frames differ little from one to the next (after a fade) each frame
    // passes with the margin, and a capture whose last frame of snow hides
    // the frame it would come back on would come back a frame ahead.
    bool all = true;
    double here = 0, ahead = 0;
    for (int j = 0; j < settings_.rejoin && all; ++j) {
      const float d = distanceTo(tape, j, i, at + j);
      const float next = distanceTo(tape, j + 1, i, at + j);
      all = d <= limit && d <= distanceTo(tape, j, i, at + j - 1) + edge &&
            d <= distanceTo(tape, j, i, at + j + 1) + edge && d <= distanceTo(tape, j - 1, i, at + j) + edge &&
            d <= next + edge;
      here += d;
      ahead += next;
    }
    if (!all || here > ahead + edge) continue;
    c.position = at;
    c.state = State::tracking;
    c.missRun = 0;
    return true;
  }
  return false;
}

void TapeSync::leave(size_t i, DesyncKind why, std::vector<Desync>& found) {
  Capture& c = captures_[i];
  const int64_t from = frame_ - (why == DesyncKind::ended ? 0 : std::max(0, c.missRun - 1));
  c.state = why == DesyncKind::ended ? State::ended : State::lost;
  c.lostCapFrame = c.position;
  c.coherent = c.incoherent = 0;
  c.given.clear();
  c.leaves.push_back(Leave{from, -1, why});
  found.push_back(Desync{from, static_cast<int>(i + 1), why, 1, c.position});
}

bool TapeSync::next(SyncedFrame& out, std::vector<Desync>& found) {
  const size_t n = captures_.size();
  const int span = settings_.confirm + settings_.lookAhead + 1;
  for (int attempt = 0; attempt < 4 * static_cast<int>(n) + 8; ++attempt) {
    if (captures_[0].state != State::lost && !thumb(0, captures_[0].position)) return false;
    if (captures_[0].state == State::lost && !captures_[0].source(captures_[0].position)) return false;
    // The capture the tape's frames come from: the first that tracks.
    size_t provider = n;
    for (size_t i = 0; i < n && provider == n; ++i) {
      if (captures_[i].state == State::tracking && captures_[i].position >= 0) provider = i;
    }
    if (provider == n) {
      // Nobody tracks: the first capture's frames stand for the tape.
      Capture& first = captures_[0];
      first.state = State::tracking;
      first.missRun = 0;
      if (!first.leaves.empty() && first.leaves.back().to < 0) first.leaves.back().to = frame_;
      found.push_back(Desync{frame_, 1, DesyncKind::back, 1, first.position});
      provider = 0;
    }
    Capture& pc = captures_[provider];
    if (!thumb(provider, pc.position)) {
      leave(provider, DesyncKind::ended, found);
      continue;
    }
    std::vector<const Thumbnail*> tape;
    for (int j = 0; j < span; ++j) tape.push_back(thumb(provider, pc.position + j));
    tapeCapture_ = provider;
    tapeFirst_ = pc.position;
    // Frames given in step against another capture's frames do not compare.
    if (provider != givenProvider_) {
      for (Capture& c : captures_) c.given.clear();
      givenProvider_ = provider;
    }

    std::vector<Decision> decisions(n);
    int tracking = 0, missing = 0, droppedOne = 0;
    markTorn(provider, tape);
    for (size_t i = 0; i < n; ++i) {
      if (i == provider || captures_[i].state != State::tracking || captures_[i].position < 0) continue;
      decisions[i] = track(i, tape);
      ++tracking;
    }
    // A capture a frame ahead of the provider while another keeps in step
    // with it is held where it keeps in step with that other: the
    // provider may have repeated a frame that the other has not seen yet
    // (it shows in a scene that hardly moves only at the next change).
    for (size_t i = 0; i < n; ++i) {
      if (decisions[i].kind != Decision::dropped || decisions[i].count != 1) continue;
      for (size_t k = 0; k < n; ++k) {
        if (k != provider && k != i && decisions[k].kind == Decision::inStep && inStepWith(i, k)) {
          decisions[i] = Decision{};
          break;
        }
      }
    }
    for (size_t i = 0; i < n; ++i) {
      if (decisions[i].kind == Decision::miss) ++missing;
      if (decisions[i].kind == Decision::dropped && decisions[i].count == 1) ++droppedOne;
    }
    // The provider lost tracking when every other capture misses it and
    // they agree among themselves, or, with one other, when its frame is
    // snow and the other's is not.
    if (tracking > 0 && missing == tracking) {
      bool providerLost = false;
      std::vector<size_t> others;
      for (size_t i = 0; i < n; ++i) {
        if (i != provider && decisions[i].kind == Decision::miss && captures_[i].state == State::tracking) {
          others.push_back(i);
        }
      }
      if (others.size() == 1) {
        providerLost = incoherent(provider, pc.position) && !incoherent(others[0], captures_[others[0]].position);
      } else {
        int agree = 0;
        for (size_t k = 1; k < others.size(); ++k) {
          const Thumbnail* a = thumb(others[0], captures_[others[0]].position);
          const Thumbnail* b = thumb(others[k], captures_[others[k]].position);
          if (a && b && matchDistance(*a, *b) <= mismatch(captures_[others[k]])) ++agree;
        }
        providerLost = 2 * agree >= static_cast<int>(others.size() - 1) && agree > 0;
      }
      if (providerLost) {
        ++pc.missRun;
        leave(provider, DesyncKind::lost, found);
        continue;
      }
    }
    // Every other capture a frame ahead: the provider repeated its frame.
    if (tracking > 0 && droppedOne == tracking) {
      const Thumbnail* t = thumb(provider, pc.position);
      const Thumbnail* before = thumb(provider, pc.position - 1);
      const Thumbnail* after = thumb(provider, pc.position + 1);
      size_t other = 0;
      while (other < n && (other == provider || decisions[other].kind != Decision::dropped)) ++other;
      // In a slow zoom or pan the frames tell nothing: the change within
      // the others does.
      bool moved = true;
      for (size_t i = 0; i < n; ++i) moved = moved && (decisions[i].kind != Decision::dropped || decisions[i].moved);
      if (before && after && (moved || repeats(*t, *before, *after, captures_[other]))) {
        found.push_back(Desync{frame_, static_cast<int>(provider + 1), DesyncKind::repeated, 1, pc.position});
        ++pc.position;
        continue;
      }
    }
    out.frame = frame_;
    out.sources.assign(n, -1);
    out.absent.assign(n, Absence::none);
    // A frame the provider dropped: the captures that have it give it.
    // Only when every other tracking capture has it: one alone stepping
    // over a frame is its own repeat.
    // Two or more others that agree need no look at the frames: they did
    // not all repeat the same frames. They agree when the frames they would
    // give show one picture: at a cut, one stepping over a repeat the scene
    // before hid and another a frame ahead for a frame of its own (torn, or
    // one a picture offset makes look a frame on) show the two sides of it.
    int lacking = 0, between = 0;
    for (size_t i = 0; i < n; ++i) {
      if (decisions[i].kind != Decision::extra) continue;
      ++lacking;
      if (!decisions[i].repeat) ++between;
    }
    const bool inserted = tracking > 0 && lacking == tracking && (between == tracking || tracking >= 2) &&
                          (lacking < 2 || extrasAgree(decisions));
    if (inserted) {
      for (size_t i = 0; i < n; ++i) {
        Capture& c = captures_[i];
        c.given.clear();
        if (decisions[i].kind == Decision::extra) {
          out.sources[i] = c.position;
          ++c.position;
        } else if (c.state == State::tracking && c.position >= 0) {
          out.absent[i] = Absence::dropped;
          found.push_back(Desync{frame_, static_cast<int>(i + 1), DesyncKind::dropped, 1, c.position});
        } else {
          out.absent[i] = c.state == State::ended  ? Absence::ended
                          : c.state == State::lost ? Absence::lost
                                                   : Absence::notStarted;
          if (c.state == State::lost) ++c.position;
          if (c.position < 0) ++c.position;
        }
      }
      ++frame_;
      return true;
    }
    for (size_t i = 0; i < n; ++i) {
      Capture& c = captures_[i];
      if (c.state == State::ended) {
        out.absent[i] = Absence::ended;
        continue;
      }
      if (c.position < 0) {
        out.absent[i] = Absence::notStarted;
        ++c.position;
        continue;
      }
      if (c.state == State::lost) {
        if (rejoin(i, tape)) {
          Leave& l = c.leaves.back();
          l.to = frame_;
          found.push_back(Desync{frame_, static_cast<int>(i + 1), DesyncKind::back, 1, c.position});
        } else {
          // The frames while away: coherent ones are another programme, snow is not.
          (incoherent(i, c.position) ? c.incoherent : c.coherent)++;
          out.absent[i] = Absence::lost;
          ++c.position;
          if (!c.source(c.position)) {
            c.state = State::ended;
          }
          continue;
        }
      }
      // The provider is in step by definition; a capture that just came back, where it rejoined.
      const Decision use = i != provider ? decisions[i] : Decision{};
      if (use.kind != Decision::inStep || c.state != State::tracking) c.given.clear();
      switch (use.kind) {
        case Decision::ended:
          leave(i, DesyncKind::ended, found);
          out.absent[i] = Absence::ended;
          break;
        case Decision::dropped:
          found.push_back(Desync{frame_, static_cast<int>(i + 1), DesyncKind::dropped, 1, c.position});
          out.absent[i] = Absence::dropped;
          break;
        case Decision::miss:
          ++c.missRun;
          out.absent[i] = Absence::unmatched;
          if (c.missRun >= settings_.stopAfter) {
            leave(i, DesyncKind::lost, found);
            out.absent[i] = Absence::lost;
          }
          ++c.position;
          break;
        case Decision::extra:
          // Frames stepped over must be repeats: a frame that only looks a
          // little more like the tape (a slow zoom) keeps the capture in step.
          if (!use.repeat) {
            const float dist = distanceTo(tape, 0, i, c.position);
            if (dist != kNone) remember(c, dist);
            c.missRun = 0;
            out.sources[i] = c.position;
            ++c.position;
            break;
          }
          found.push_back(Desync{frame_, static_cast<int>(i + 1), DesyncKind::repeated, use.count, c.position});
          c.position += use.count;
          [[fallthrough]];
        case Decision::inStep: {
          if (i != provider) {
            const float dist = distanceTo(tape, 0, i, c.position);
            if (dist != kNone) remember(c, dist);
            if (use.kind == Decision::inStep) rememberGiven(i, c.position, provider);
          }
          c.missRun = 0;
          out.sources[i] = c.position;
          ++c.position;
          break;
        }
      }
    }
    ++frame_;
    return true;
  }
  return false;
}

void TapeSync::finish() {
  for (Capture& c : captures_) {
    if (c.leaves.empty()) continue;
    Leave& l = c.leaves.back();
    if (l.to < 0 && l.why == DesyncKind::lost && c.coherent > c.incoherent) l.why = DesyncKind::otherProgramme;
  }
}

}  // namespace quorvel::video
