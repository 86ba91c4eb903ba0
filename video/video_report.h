// What a video stack did: per capture its place, its part and its share,
// every desync found, and the result; as JSON and as a terminal table.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "report/stack_header.h"
#include "stack/plane_stack.h"
#include "video/frame_sync.h"

namespace quorvel::video {

struct CaptureSummary {
  std::string path;
  int64_t offset = 0;  // its frame showing the first capture's frame 0
  bool offsetGiven = false;
  int64_t framesUsed = 0;     // frames it gave to the output
  int64_t stoppedAt = -1;     // the output frame from which it gave none, or -1
  std::string failure;        // the damage its frames ended at (a picture missing, a frame that does not decode)
  double share = 0;           // of the output's samples that took its value
  double noise = 0;           // robust noise estimate of its first plane, 8-bit units
  stack::Shift shift;         // the median of its per-frame shifts
  CellShift pictureShift;     // its picture against the first's, as frame sync found it (thumbnail cells)
  std::vector<Leave> leaves;  // stretches it was away for, and why
  // Output frames [first, second) where its move was not sure (no detail, a
  // plain gradient, a fade) and the last sure one was kept instead.
  std::vector<std::pair<int64_t, int64_t>> unsureMoves;
  // With dropouts detected, over all frames on the first plane: samples and
  // runs marked, and those of them no other capture could replace.
  uint64_t dropoutSamples = 0;
  uint64_t dropoutRuns = 0;
  uint64_t filled = 0;
};

// The header's threshold is in the output's units.
struct VideoStackReport : StackHeader {
  std::string format;  // of the output frames
  AVRational frameRate{0, 1};
  int64_t firstFrame = 0;
  int64_t frames = 0;  // written
  std::vector<CaptureSummary> captures;
  std::vector<Desync> desyncs;
  std::vector<SyncedFrame> frameMap;  // per output frame, which frame of each capture built it
  double noise = 0;                   // of the result's first plane, 8-bit units
  double seconds = 0;
  bool interrupted = false;
  bool dropouts = false;  // --dropouts detect
  uint64_t filled = 0;    // first-plane pixels filled from the lines around, over all frames
};

// The report as JSON.
std::string reportJson(const VideoStackReport& report);
// The short table for a terminal: captures, then the desyncs.
std::string reportTable(const VideoStackReport& report);
// The frame map as CSV: per output frame, each capture's frame or why it gave none.
std::string frameMapCsv(const VideoStackReport& report);

}  // namespace quorvel::video
