#include "video/memory_plan.h"

#include <algorithm>

namespace quorvel::video {
namespace {

// A decoder's own state beside the frames it hands out.
constexpr int64_t kDecoderState = int64_t{4} << 20;
// The program itself: its libraries, its workers' stacks and heaps, the
// thumbnails and the muxer's buffers.
constexpr int64_t kProgram = int64_t{64} << 20;
// An FFV1 encoder or decoder runs each frame's slices on all the workers:
// a second encoder keeps them busy while the first finishes a frame, more
// add memory and little speed.
constexpr int kMostEncoders = 2;
constexpr int kMostStacking = 8;
// Each capture decodes ahead up to this much, so that its decoders go on
// while the main thread waits on another capture.
constexpr int64_t kAheadBytes = int64_t{64} << 20;

int64_t bytesOf(const PipelineSizes& s, const PipelinePlan& p) {
  const int64_t n = s.captures;
  // The frames placing keeps are the first the run holds for sync, each
  // with its thumbnail.
  int64_t bytes = kProgram + n * (std::max(p.kept, p.window) + p.decodedAhead) * (s.inputFrame + s.thumbnail);
  // An FFV1 decoder keeps the last two frames it gave (the one before for
  // the next frame's damaged slices) after the run has let them go; and
  // each keeps a pool of the frames it decoded, so that a second one holds
  // on to half the frames its capture holds for sync again (measured: 7
  // frames of 4K with two decoders).
  bytes += n * p.decoders * (kDecoderState + 2 * s.inputFrame);
  bytes += n * (p.decoders - 1) * ((p.window + p.decodedAhead) / 2) * s.inputFrame;
  // A frame being stacked holds its inputs (promoted too, when the depth
  // changes) and its result.
  const int64_t promoted = s.workFrame != s.inputFrame ? n * s.workFrame : 0;
  int64_t running = p.stacking * (n * s.inputFrame + promoted + s.workFrame + s.outputFrame);
  // Each encoder: its tables, its packet buffer, two frames on their way
  // to it and the last one it took.
  running += p.encoders * (s.encoderState + s.encoderPacket + 3 * s.outputFrame);
  // Placing, before: a thumbnail of every frame it reads; and for each
  // capture placed (side by side) the first's run and its own as the search
  // compares them, blurred at a quarter of the size over all it read, sharp
  // over the frames judged, with the first's both ways. They are freed
  // before the first frame is stacked, but in pieces too small to go back
  // to the system: the heap keeps them (measured), so they count in full.
  const int64_t placing = s.placingFrames, judged = s.searchFrames;
  const int64_t compared = placing / 4 + judged + judged + judged / 4;
  const int64_t placed = (n * placing + (n - 1) * compared) * s.thumbnail;
  return bytes + running + placed;
}

// Everything the workers can use, and every frame placing reads kept.
PipelinePlan fullPlan(const PipelineSizes& s) {
  PipelinePlan p;
  const int cores = std::max(1, s.cores);
  p.decoders = std::max(1, s.decoders);
  p.decodedAhead = static_cast<int>(
      std::clamp<int64_t>(kAheadBytes / std::max<int64_t>(1, s.inputFrame), 2 * p.decoders, 8 * p.decoders));
  p.window = s.minimumWindow;
  p.encoders = std::min(cores, kMostEncoders);
  p.stacking = std::clamp(cores, 4, kMostStacking);
  p.kept = std::max(p.window, s.placingFrames);
  return p;
}

}  // namespace

bool planPipeline(const PipelineSizes& s, int64_t budget, PipelinePlan& plan) {
  PipelinePlan p = fullPlan(s);
  // A second encoder and more than four frames stacked at once gain less
  // than a frame not decoded twice; each kept frame less than the rest.
  const auto giveUp = [&](int& count, int floor) {
    while (count > floor && (p.bytes = bytesOf(s, p)) > budget) --count;
  };
  giveUp(p.encoders, 1);
  giveUp(p.stacking, std::min(4, p.stacking));
  if ((p.bytes = bytesOf(s, p)) > budget) {
    // As many kept as fit, at once: there may be hundreds.
    const int64_t over = p.bytes - budget;
    const int64_t frame = std::max<int64_t>(1, int64_t{s.captures} * (s.inputFrame + s.thumbnail));
    p.kept = static_cast<int>(std::max<int64_t>(p.window, p.kept - (over + frame - 1) / frame));
  }
  // Then one of whatever saves most until the plan fits.
  for (p.bytes = bytesOf(s, p); p.bytes > budget; p.bytes = bytesOf(s, p)) {
    PipelinePlan best = p;
    int64_t least = p.bytes;
    const auto consider = [&](PipelinePlan fewer) {
      fewer.decoders = std::min(fewer.decoders, std::max(1, fewer.decodedAhead / 2));
      const int64_t bytes = bytesOf(s, fewer);
      if (bytes < least) {
        least = bytes;
        best = fewer;
      }
    };
    const auto oneLess = [&](int PipelinePlan::*count, int floor) {
      if (p.*count <= floor) return;
      PipelinePlan fewer = p;
      --(fewer.*count);
      consider(fewer);
    };
    oneLess(&PipelinePlan::encoders, 1);
    oneLess(&PipelinePlan::stacking, 2);
    oneLess(&PipelinePlan::decodedAhead, 2);
    oneLess(&PipelinePlan::decoders, 1);
    if (least == p.bytes) {
      plan = p;
      return false;
    }
    p = best;
  }
  plan = p;
  return true;
}

int64_t defaultVideoMemory(const PipelineSizes& given) {
  PipelineSizes sizes = given;
  sizes.placingFrames = std::min(sizes.placingFrames, kDefaultPlacing);
  sizes.searchFrames = std::min(sizes.searchFrames, kDefaultPlacing);
  PipelinePlan p = fullPlan(sizes);
  p.encoders = 1;
  p.stacking = std::min(p.stacking, 4);
  p.kept = std::max(p.window, std::min(p.kept, kDefaultKept));
  return std::clamp(bytesOf(sizes, p), int64_t{512} << 20, int64_t{4} << 30);
}

int64_t ffv1PacketBytes(int64_t width, int64_t height) {
  const int64_t worstCase = 16384 + 148 * width * height;
  return worstCase + worstCase / 16 + 64;
}

}  // namespace quorvel::video
