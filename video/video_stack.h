// `quorvel-cli stack` on video captures: decode every capture, keep them in
// step (frame sync), stack each frame's planes in the captures' own format
// and encode the result, as a pipeline across the cores, frames in order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/replacing_files.h"
#include "video/frame_stack.h"
#include "video/frame_sync.h"
#include "video/media_probe.h"
#include "video/video_report.h"

namespace quorvel::video {

struct VideoStackSettings {
  std::vector<std::string> inputs;  // the first is the reference
  std::string output;               // `.mkv` or a picture pattern
  std::string dropoutMap;           // with dropouts detected: a grey `.mkv` or picture pattern of the marks
  FrameStackSettings stack;
  int depth = 0;            // the output's bits per sample (8 or 16); 0: the captures'
  bool mixedRates = false;  // captures of other frame rates stacked frame n with frame n
  int64_t memory = 0;       // bytes the pipeline may hold; 0: the default for the frames
  SyncSettings sync;
  std::map<int, int64_t> offsets;  // capture (1-based, > 1) -> start offset given by hand
  int64_t firstFrame = 0;          // --frames START:COUNT, on the first capture after sync
  int64_t frameCount = -1;         // -1: to the end
  bool keepPartial = false;        // on Ctrl-C keep the frames written as a shorter file
  std::FILE* progress = nullptr;   // a terminal for the progress bar and the table, or null
  bool catchInterrupt = true;      // Ctrl-C stops the run cleanly
  int threads = 0;                 // at most this many workers; 0: the program's
};

enum class VideoOutcome { done, usage, fileFailed, interrupted };

// Runs the whole job, its output's files written into `files` for the
// caller to commit with the run's others: complete on `done` (or, when
// interrupted with keepPartial, a valid shorter file), given up otherwise,
// with `reason` saying why.
VideoOutcome runVideoStack(const VideoStackSettings& settings, ReplacingFiles& files, VideoStackReport& report,
                           std::string& reason);
// True when the run left an output to commit: done, or interrupted with
// keepPartial after some frames.
inline bool leftOutput(const VideoStackSettings& settings, VideoOutcome outcome, const VideoStackReport& report) {
  return outcome == VideoOutcome::done ||
         (outcome == VideoOutcome::interrupted && settings.keepPartial && report.frames > 0);
}
// The same, committing the output at once: it is saved, or absent.
VideoOutcome runVideoStack(const VideoStackSettings& settings, VideoStackReport& report, std::string& reason);

}  // namespace quorvel::video
