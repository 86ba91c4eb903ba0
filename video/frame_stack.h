// One output frame from the captures' frames of one picture, plane by plane
// through the stacking core, in the frames' own planar format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "stack/dropouts.h"
#include "stack/stack_choices.h"
#include "video/frame_layout.h"

namespace quorvel::video {

struct FrameStackSettings {
  stack::StackMethod method = stack::StackMethod::mean;
  int threshold = 16;  // in 8-bit units; scaled to the output's depth
  stack::Align align = stack::Align::none;
  int search = 16;  // registration radius in pixels
  // When given, one per input: the inputs' moves against the first, taken
  // instead of registering them (the pipeline's moves, decided frame after
  // frame from registerFrame's; a stack with known moves). With Align::rows
  // the rows are still aligned after them.
  std::span<const stack::Shift> moves;
  int threads = 1;  // per frame: the pipeline runs several frames at once
  // Dropouts found on the first plane (R + G + B for RGB formats), left out
  // of every plane and filled where every capture lost them.
  bool detectDropouts = false;
  int dropoutThreshold = 0;  // in 8-bit units of one component; 0: from each frame's noise
  bool interlaced = false;   // lines are judged and filled within their field
};

struct FrameStackResult {
  stack::StackError error = stack::StackError::none;
  std::vector<stack::Shift> shifts;   // per input, found on the first plane
  std::vector<uint64_t> contributed;  // per input, samples taken over all planes
  // With dropouts detected, per input on the first plane: samples and runs
  // marked, and those of them no other capture could replace.
  std::vector<uint64_t> dropoutSamples, dropoutRuns, filled;
  uint64_t filledPixels = 0;  // of the first plane
  stack::DropoutMarks marks;  // per input, in the first plane's places
};

// Each input's move against the first (the first's is none), found on the
// first plane with the levels matched (stack::LevelMatch::normalised), with
// how sure each is.
std::vector<stack::Registration> registerFrame(std::span<const AVFrame* const> inputs, const FrameLayout& in,
                                               int search, int threads);

// The moves of a run of frames, decided frame after frame: a sure move
// (stack::kSureSharpness) is taken and kept for its capture; one that is not
// (no detail, a plain gradient, a fade) gives way to that capture's last
// sure move against the same reference, or none.
class SureMoves {
 public:
  explicit SureMoves(size_t captures) : captures_(captures), last_(captures * captures) {}
  // captures[k]: the capture (0-based) that gave entry k of `found`,
  // captures[0] the reference. unsure[k] is set where the move was kept.
  std::vector<stack::Shift> decide(std::span<const int> captures, std::span<const stack::Registration> found,
                                   std::vector<bool>& unsure);

 private:
  size_t captures_;
  std::vector<std::optional<stack::Shift>> last_;  // per (reference, capture)
};

// Stacks `inputs` (frames of layout `in`; the first is the reference for
// registration) into `out` (a frame of layout `outLayout`: `in` or its
// 16-bit form). Shifts are found on the first plane; with Align::rows every
// input's rows, the first's too, are then aligned to the consensus of all
// (their median after the whole moves), so line jitter that every capture
// has its own of is undone rather than copied from the first. A subsampled plane
// moves by the shift divided by its subsampling, rounded half to even, and
// a subsampled sample is left out where any pixel it stands for is marked.
FrameStackResult stackFrame(AVFrame& out, const FrameLayout& outLayout, std::span<const AVFrame* const> inputs,
                            const FrameLayout& in, const FrameStackSettings& settings);

}  // namespace quorvel::video
