#include "video/memory_plan.h"

#include <algorithm>

namespace quorvel::video {
namespace {

// A decoder's own state beside the frames it hands out.
constexpr int64_t kDecoderState = int64_t{4} << 20;
constexpr int kMostEncoders = 8;

int64_t bytesOf(const PipelineSizes& s, const PipelinePlan& p) {
  const int64_t n = s.captures;
  int64_t bytes = n * (p.window + p.decodedAhead) * s.inputFrame + n * p.decoders * kDecoderState;
  // A frame being stacked holds its inputs (promoted too, when the depth
  // changes) and its result.
  const int64_t promoted = s.workFrame != s.inputFrame ? n * s.workFrame : 0;
  bytes += p.stacking * (n * s.inputFrame + promoted + s.workFrame + s.outputFrame);
  // Each encoder: its tables, its packet, and two frames on their way to it.
  bytes += p.encoders * (s.encoderState + s.encoderPacket + 2 * s.outputFrame);
  return bytes;
}

}  // namespace

bool planPipeline(const PipelineSizes& s, int64_t budget, PipelinePlan& plan) {
  PipelinePlan p;
  const int cores = std::max(1, s.cores);
  p.decoders = std::max(1, s.decoders);
  p.decodedAhead = 2 * p.decoders;
  p.window = s.minimumWindow;
  p.encoders = std::min(cores, kMostEncoders);
  p.stacking = std::max(4, 2 * cores);
  const PipelinePlan least{1, 2, s.minimumWindow, 1, 2, 0};
  // Give up one of whatever takes most until the plan fits.
  for (p.bytes = bytesOf(s, p); p.bytes > budget; p.bytes = bytesOf(s, p)) {
    const int64_t encoders = p.encoders > least.encoders ? p.encoders * (s.encoderState + s.encoderPacket) : -1;
    const int64_t stacking = p.stacking > least.stacking ? p.stacking * (s.captures + 2) * s.workFrame : -1;
    const int64_t ahead = p.decodedAhead > least.decodedAhead ? p.decodedAhead * s.captures * s.inputFrame : -1;
    const int64_t window = p.window > least.window ? p.window * s.captures * s.inputFrame : -1;
    const int64_t most = std::max({encoders, stacking, ahead, window});
    if (most < 0) {
      plan = p;
      return false;
    }
    if (most == encoders) {
      --p.encoders;
    } else if (most == stacking) {
      --p.stacking;
    } else if (most == ahead) {
      --p.decodedAhead;
      p.decoders = std::min(p.decoders, std::max(1, p.decodedAhead / 2));
    } else {
      --p.window;
    }
  }
  plan = p;
  return true;
}

int64_t defaultVideoMemory(const PipelineSizes& sizes) {
  PipelinePlan least;
  planPipeline(sizes, 0, least);
  return std::clamp(2 * least.bytes, int64_t{512} << 20, int64_t{4} << 30);
}

int64_t ffv1PacketBytes(int64_t samples) { return samples * 75 + (int64_t{1} << 20); }

}  // namespace quorvel::video
