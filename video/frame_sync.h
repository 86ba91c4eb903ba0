// Frame sync: which frame of each capture shows a given frame of the first.
//
// The captures of one tape start on different frames, and a player that
// loses sync drops or repeats a frame now and then. Sync compares small
// thumbnails (see Thumbnail): it first finds where each capture stands
// against the first (its start offset, within +-search frames), then for
// every frame of the first capture takes, among the capture's next few
// frames, the one that shows the same picture, so that a dropped or repeated
// frame is stepped over instead of shifting everything after it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "video/capture_reader.h"

namespace quorvel::video {

struct SyncSettings {
  int search = 50;    // start offsets within +-search frames
  int window = 25;    // frames compared to find an offset
  int lookAhead = 3;  // repeated frames a capture may step over at once
  int confirm = 5;    // frames that must mostly agree before the sync moves
  int stopAfter = 5;  // frames in a row without a match end a capture's part
};

// A thumbnail by frame number; null outside the capture.
using ThumbnailSource = std::function<const Thumbnail*(int64_t)>;

struct Placement {
  bool found = false;
  int64_t frame = 0;        // the capture's frame that shows the first capture's `refFrame`
  float noiseFloor = 0.0f;  // lower quartile of the matched thumbnails' distances
};

// Where the capture stands against frames refFrame.. of the first: the frame
// within +-search of `expected` whose next `window` frames match best (the
// median of the thumbnail distances); a frame farther from `expected` must
// win by a margin, so a still scene keeps the expected place.
Placement findPlacement(const ThumbnailSource& ref, int64_t refFrame, const ThumbnailSource& capture, int64_t expected,
                        const SyncSettings& settings);

// The noise floor at a placement given by hand: the lower quartile of the
// distances of the capture's frames from `frame` on to the first's from
// refFrame on.
float placementDistance(const ThumbnailSource& ref, int64_t refFrame, const ThumbnailSource& capture, int64_t frame,
                        const SyncSettings& settings);

// The frame within +-lookAhead of `frame` that best shows the first
// capture's `refFrame` (`frame` itself unless another wins by the margin for
// `noiseFloor`): a placement judged on a whole window can sit one frame off
// its first frame when a desync falls inside the window.
int64_t refinePlacement(const ThumbnailSource& ref, int64_t refFrame, const ThumbnailSource& capture, int64_t frame,
                        float noiseFloor, const SyncSettings& settings);

// How much closer another frame must be than the expected one to be taken
// instead, and the distance beyond which a frame matches nothing, for a
// capture of this noise floor. Thumbnail distances are on the 8-bit scale;
// the constants keep clean captures (floor near 0) from reacting to rounding.
inline float syncMargin(float noiseFloor) { return 0.25f * noiseFloor + 0.25f; }
// The same for one frame's vote on another alignment (several must agree).
inline float syncVoteMargin(float noiseFloor) { return 0.1f * noiseFloor + 0.1f; }
inline float syncMismatch(float noiseFloor) { return 2.0f * noiseFloor + 2.0f; }

enum class DesyncKind { dropped, repeated, stopped };

struct Desync {
  int64_t frame = 0;  // of the first capture (the output's frame)
  int capture = 0;    // 1-based, as on the command line
  DesyncKind kind = DesyncKind::dropped;
  int count = 1;  // frames dropped or repeated there
};

const char* desyncName(DesyncKind kind);

// Keeps one capture in step with the first: frame by frame it takes the
// capture's next frame, unless the next few frames of the first are mostly
// shown better with the capture a frame or more ahead (it repeated frames:
// they are stepped over) or a frame behind (it dropped this frame: it gives
// none here).
class CaptureTracker {
 public:
  CaptureTracker(int capture, int64_t position, float noiseFloor, const SyncSettings& settings);

  // The capture's frame that shows the first capture's frame `n`, or -1
  // when it has none (dropped there, damaged, not started, or stopped).
  // Calls come for n, n + 1, ... in turn. Desyncs found are appended.
  int64_t step(int64_t n, const ThumbnailSource& ref, const ThumbnailSource& capture, std::vector<Desync>& found);

  int64_t position() const { return position_; }  // the next frame not yet used
  bool stopped() const { return stopped_; }

 private:
  int capture_;
  int64_t position_;
  float vote_;      // distance another alignment must win a frame by
  float mismatch_;  // distance above which nothing matches
  SyncSettings settings_;
  int missRun_ = 0;
  bool stopped_ = false;
  std::unordered_map<uint64_t, float> distances_;  // by (first's frame, capture's frame)
};

}  // namespace quorvel::video
