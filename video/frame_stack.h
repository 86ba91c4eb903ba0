// One output frame from the captures' frames of one picture, plane by plane
// through the stacking core, in the frames' own planar format.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "stack/stack_choices.h"
#include "video/frame_layout.h"

namespace quorvel::video {

struct FrameStackSettings {
  stack::StackMethod method = stack::StackMethod::mean;
  int threshold = 16;  // in 8-bit units; scaled to the output's depth
  stack::Align align = stack::Align::none;
  int search = 16;  // registration radius in pixels
  int threads = 1;  // per frame: the pipeline runs several frames at once
};

struct FrameStackResult {
  stack::StackError error = stack::StackError::none;
  std::vector<stack::Shift> shifts;   // per input, found on the first plane
  std::vector<uint64_t> contributed;  // per input, samples taken over all planes
};

// Stacks `inputs` (frames of layout `in`; the first is the reference for
// registration) into `out` (a frame of layout `outLayout`: `in` or its
// 16-bit form). Shifts are found on the first plane; a subsampled plane
// moves by the shift divided by its subsampling, rounded half to even.
FrameStackResult stackFrame(AVFrame& out, const FrameLayout& outLayout, std::span<const AVFrame* const> inputs,
                            const FrameLayout& in, const FrameStackSettings& settings);

}  // namespace quorvel::video
