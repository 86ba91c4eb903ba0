// Frame sync: which frame of each capture shows each frame of the tape.
//
// The captures of one tape start on different frames, and a player drops or
// repeats a frame now and then, or loses tracking (snow) for a while. Sync
// compares thumbnails made independent of the machine (see
// sync_thumbnail.h): it first finds where each capture stands against the
// first (its start offset, within +-search frames either way, and its
// picture's offset), then goes along the tape frame by frame. The frames
// come from the first capture while it tracks and otherwise from the next
// capture that does; every capture gives the frame that shows the same
// picture, steps over a frame it repeated, gives none where it dropped one,
// leaves while its frames match nothing and comes back when they match
// again. Each step is decided on the window of tape frames ahead, as the
// cheapest path of the capture's frames through it with every drop or
// repeat paid for, not frame by frame. A frame that the capture giving the
// frames dropped but others have becomes a frame of the output too.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "video/capture_reader.h"
#include "video/sync_thumbnail.h"

namespace quorvel::video {

struct SyncSettings {
  int search = 50;    // start offsets within +-search frames
  int window = 25;    // frames compared to find an offset
  int lookAhead = 3;  // frames a capture may repeat or drop at once
  int confirm = 5;    // with lookAhead, the tape frames a step is judged on
  int stopAfter = 2;  // frames in a row without a match before a capture leaves
  int rejoin = 3;     // frames in a row that must match before it comes back
};

// A thumbnail by frame number; null outside the capture or the frames held.
using ThumbnailSource = std::function<const Thumbnail*(int64_t)>;

struct Placement {
  bool found = false;
  int64_t frame = 0;   // the capture's frame that shows the first capture's `refFrame`
  CellShift shift;     // the capture's picture against the first's
  float gain = 1.0f;   // and its contrast
  float level = 0.0f;  // typical distance of its frames to the first's where they match
};

// Where the capture stands against frames refFrame.. of the first: among the
// frames within +-search of `expected`, the one from which the capture's
// frames match the first's best on the frames both have (at least `window`
// of them), its picture moved by the offset found with it. A frame farther
// from `expected` must win by a margin, so that a still scene keeps the
// expected place. `refCount` frames of the first from refFrame on are
// compared at most. With `machine`, its gain and picture offset are taken
// as known (found earlier on the capture's first frames).
Placement findPlacement(const ThumbnailSource& ref, int64_t refFrame, int refCount, const ThumbnailSource& capture,
                        int64_t expected, const SyncSettings& settings, const Placement* machine = nullptr);

// The capture's frames findPlacement may look at: from `from` to before `end`.
struct FrameSpan {
  int64_t from = 0;
  int64_t end = 0;
};
FrameSpan placementFrames(int64_t expected, int refCount, const SyncSettings& settings);

// The picture offset and level at a placement given by hand.
Placement placementAt(const ThumbnailSource& ref, int64_t refFrame, const ThumbnailSource& capture, int64_t frame,
                      const SyncSettings& settings);

enum class DesyncKind { dropped, repeated, lost, back, ended, otherProgramme };

struct Desync {
  int64_t frame = 0;  // of the output
  int capture = 0;    // 1-based, as on the command line
  DesyncKind kind = DesyncKind::dropped;
  int count = 1;             // frames dropped or repeated there
  int64_t captureFrame = 0;  // the capture's own frame there (its next frame)
};

const char* desyncName(DesyncKind kind);

// Why a capture gives no frame to an output frame.
enum class Absence { none, notStarted, dropped, unmatched, lost, ended, otherProgramme };
const char* absenceName(Absence why);

// A stretch of output frames a capture was away for.
struct Leave {
  int64_t from = 0;
  int64_t to = -1;                    // the first frame back; -1: it never came back
  DesyncKind why = DesyncKind::lost;  // lost, ended or otherProgramme
};

// One output frame: per capture the frame it gives, or -1 and why not.
struct SyncedFrame {
  int64_t frame = 0;
  std::vector<int64_t> sources;
  std::vector<Absence> absent;
};

struct CaptureStart {
  int64_t position = 0;  // its frame showing the first output frame (< 0: it starts later)
  CellShift shift;
  float gain = 1.0f;
  float level = 0.0f;
  bool matched = true;  // false: no place found, it starts lost
};

class TapeSync {
 public:
  // `captures[i]` gives capture i's thumbnails; `firstFrame` numbers the first output frame.
  TapeSync(std::vector<ThumbnailSource> captures, const std::vector<CaptureStart>& starts, int64_t firstFrame,
           const SyncSettings& settings);

  // The next output frame; false when the first capture has ended. Desyncs
  // found are appended.
  bool next(SyncedFrame& out, std::vector<Desync>& found);

  // Capture i's next frame not yet given (or passed while away).
  int64_t position(size_t i) const { return captures_[i].position; }
  // Frames of capture i before this one are no longer looked at.
  int64_t keepFrom(size_t i) const;
  // Capture i's stretches away, closed at the end of the run.
  const std::vector<Leave>& leaves(size_t i) const { return captures_[i].leaves; }
  void finish();

 private:
  enum class State { tracking, lost, ended };
  struct Capture {
    ThumbnailSource source;
    CellShift shift;
    float gain = 1.0f;
    int64_t position = 0;  // next frame not yet given
    State state = State::tracking;
    std::vector<float> levels;  // recent distances where it matched
    int missRun = 0;
    int64_t lostCapFrame = 0;
    int coherent = 0;  // frames while away that matched their neighbour
    int incoherent = 0;
    std::vector<Leave> leaves;
    std::map<int64_t, Thumbnail> prepared;         // matching thumbnails by frame
    std::map<int64_t, std::vector<float>> blocks;  // change blocks by frame, times the gain
    // Its last frames given in step, each with the tape's frame it showed.
    struct Given {
      std::vector<float> own, tape;
    };
    std::deque<Given> given;
  };
  struct Decision;
  struct Motion;

  const Thumbnail* thumb(size_t i, int64_t frame);
  float distanceTo(const std::vector<const Thumbnail*>& tape, int j, size_t i, int64_t frame);
  int rejoinReach() const;
  float level(const Capture& c) const;
  float mismatch(const Capture& c) const;
  float margin(const Capture& c) const;
  void remember(Capture& c, float d);
  bool repeats(const Thumbnail& t, const Thumbnail& before, const Thumbnail& after, const Capture& c) const;
  bool incoherent(size_t i, int64_t frame);
  const std::vector<float>* blocksOf(size_t i, int64_t frame);
  bool motionOf(size_t i, const std::vector<const Thumbnail*>& tape, Motion& m);
  void rememberGiven(size_t i, int64_t frame, size_t provider);
  void markTorn(size_t provider, const std::vector<const Thumbnail*>& tape);
  bool inStepWith(size_t i, size_t k);
  bool extrasAgree(const std::vector<Decision>& decisions);
  Decision track(size_t i, const std::vector<const Thumbnail*>& tape);
  bool rejoin(size_t i, const std::vector<const Thumbnail*>& tape);
  void leave(size_t i, DesyncKind why, std::vector<Desync>& found);

  std::vector<Capture> captures_;
  SyncSettings settings_;
  struct DistanceKey {
    size_t tapeCapture;
    int64_t tapeFrame;
    size_t capture;
    int64_t frame;
    bool operator<(const DistanceKey& o) const {
      return std::tie(tapeCapture, tapeFrame, capture, frame) <
             std::tie(o.tapeCapture, o.tapeFrame, o.capture, o.frame);
    }
  };
  std::map<DistanceKey, float> distances_;  // by the tape's frame (from which capture) and the capture's
  size_t tapeCapture_ = 0;                  // the frames the tape's thumbnails are of: this capture's
  size_t givenProvider_ = 0;                // the capture the frames given in step were matched with
  int64_t tapeFirst_ = 0;                   // from this frame on
  int64_t frame_;                           // the next output frame
  int cells_ = 0;                           // of a thumbnail
  std::vector<bool> torn_;                  // by the tape frame of the window: no other capture shows it
};

}  // namespace quorvel::video
