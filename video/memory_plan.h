// How many decoders, encoders and frames in flight the video pipeline runs
// with: as many as the cores can keep busy, fewer where the memory they
// take, reckoned from the frame size, would pass the budget. The figures
// are what each really keeps resident (measured), so that a run's peak
// stays within its budget.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::video {

// An FFV1 encoder's own tables beside its packet buffer.
inline constexpr int64_t kFfv1EncoderState = int64_t{4} << 20;

struct PipelineSizes {
  int captures = 2;
  int cores = 1;              // the workers
  int decoders = 1;           // a capture's decoders at most
  int64_t inputFrame = 0;     // bytes of one decoded frame
  int64_t workFrame = 0;      // of one frame at the depth the stack runs at
  int64_t outputFrame = 0;    // of one written frame
  int64_t encoderPacket = 0;  // an encoder's packet buffer
  int64_t encoderState = 0;   // an encoder's own tables
  int minimumWindow = 10;     // frames of each capture sync must see ahead
  int placingFrames = 0;      // frames of each capture placing the captures reads
  int searchFrames = 0;       // of those, the frames a start offset is judged on
  int64_t thumbnail = 0;      // bytes of one frame's thumbnail
};

struct PipelinePlan {
  int decoders = 1;      // per capture
  int decodedAhead = 2;  // frames each capture decodes ahead of the stack
  int window = 10;       // frames each capture holds for sync
  int kept = 10;         // frames of each capture placing keeps for the run (the rest decoded again)
  int encoders = 1;
  int stacking = 2;   // frames being stacked at once
  int64_t bytes = 0;  // what the plan reckons it takes, the program's own memory included
};

// The largest plan within `budget`; false (and the least it needs in
// `plan.bytes`) when even one of each does not fit. Where the budget is
// short it gives up, in turn, encoders beyond the first, frames stacked
// beyond four, the frames placing keeps for the run, then whatever of the
// rest takes most. The frames each capture holds are counted with their
// thumbnails, and so are the thumbnails placing reads and compares.
bool planPipeline(const PipelineSizes& sizes, int64_t budget, PipelinePlan& plan);

// The frames of each capture placing keeps for the run at most under the
// default budget: more are decoded again.
inline constexpr int kDefaultKept = 50;
// The frames of each capture placing reads, and judges, whose thumbnails
// the default budget leaves room for (the default search reads 80).
inline constexpr int kDefaultPlacing = 100;

// The budget when none is given (--memory): what one encoder and four
// frames stacked at once take with up to kDefaultKept frames placing reads
// kept, from 512 MiB to 4 GiB. It follows the frame size, not the frames
// placing reads: a longer --sync-search keeps fewer frames to make room
// for its thumbnails.
int64_t defaultVideoMemory(const PipelineSizes& sizes);

// The bytes an FFV1 encoder's packet buffer keeps resident for frames of
// width x height: FFmpeg sizes it for the worst case, 148 bytes a pixel
// whatever the format and depth (and a sixteenth more), clears it whole
// and keeps it for the encoder's life.
int64_t ffv1PacketBytes(int64_t width, int64_t height);

}  // namespace quorvel::video
