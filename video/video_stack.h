// `quorvel-cli stack` on video captures: decode every capture, keep them in
// step (frame sync), stack each frame's planes in the captures' own format
// and encode the result, as a pipeline across the cores, frames in order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "video/frame_stack.h"
#include "video/frame_sync.h"
#include "video/media_probe.h"

namespace quorvel::video {

struct VideoStackSettings {
  std::vector<std::string> inputs;   // the first is the reference
  std::string output;                // `.mkv` or a picture pattern
  FrameStackSettings stack;
  bool depth16 = false;              // write the 16-bit form of the format
  SyncSettings sync;
  std::map<int, int64_t> offsets;    // capture (1-based, > 1) -> start offset given by hand
  int64_t firstFrame = 0;            // --frames START:COUNT, on the first capture after sync
  int64_t frameCount = -1;           // -1: to the end
  bool keepPartial = false;          // on Ctrl-C keep the frames written as a shorter file
  std::FILE* progress = nullptr;     // a terminal for the progress bar and the table, or null
  bool catchInterrupt = true;        // Ctrl-C stops the run cleanly
  int threads = 0;                   // 0: every core
};

struct CaptureSummary {
  std::string path;
  int64_t offset = 0;        // its frame showing the first capture's frame 0
  bool offsetGiven = false;
  int64_t framesUsed = 0;    // frames it gave to the output
  int64_t stoppedAt = -1;    // the output frame from which it gave none, or -1
  double share = 0;          // of the output's samples that took its value
  double noise = 0;          // robust noise estimate of its first plane, 8-bit units
  stack::Shift shift;        // the median of its per-frame shifts
};

struct VideoStackReport {
  std::string output;
  std::string method;        // "mean", "median" or "smart-mean"
  int threshold = 0;         // in the output's units
  std::string align;         // "none", "shift" or "rows"
  int search = 0;
  std::string format;        // of the output frames
  int width = 0;
  int height = 0;
  AVRational frameRate{0, 1};
  int64_t firstFrame = 0;
  int64_t frames = 0;        // written
  std::vector<CaptureSummary> captures;
  std::vector<Desync> desyncs;
  double noise = 0;          // of the result's first plane, 8-bit units
  double seconds = 0;
  bool interrupted = false;
};

enum class VideoOutcome { done, usage, fileFailed, interrupted };

// Runs the whole job. On anything but `done` the output is absent (or, when
// interrupted with keepPartial, a valid shorter file) and `reason` says why.
VideoOutcome runVideoStack(const VideoStackSettings& settings, VideoStackReport& report, std::string& reason);

// The report as JSON.
std::string reportJson(const VideoStackReport& report);
// The short table for a terminal: captures, then the desyncs.
std::string reportTable(const VideoStackReport& report);

}  // namespace quorvel::video
