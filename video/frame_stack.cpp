#include "video/frame_stack.h"

#include <cmath>

namespace quorvel::video {
namespace {

stack::PlaneView viewOf(const AVFrame& f, const FrameLayout& layout, int plane) {
  if (layout.bits > 8) {
    return stack::planeView16(reinterpret_cast<const uint16_t*>(f.data[plane]), layout.bits, layout.width[plane],
                              layout.height[plane], f.linesize[plane] / 2);
  }
  return stack::planeView8(f.data[plane], layout.width[plane], layout.height[plane], f.linesize[plane]);
}

stack::PlaneTarget targetOf(AVFrame& f, const FrameLayout& layout, int plane) {
  const bool wide = layout.bits > 8;
  return stack::PlaneTarget{f.data[plane],
                            wide ? stack::SampleType::u16 : stack::SampleType::u8,
                            layout.bits,
                            layout.width[plane],
                            layout.height[plane],
                            wide ? f.linesize[plane] / 2 : f.linesize[plane],
                            1};
}

// A shift in luma pixels on a plane subsampled by `factor`.
int scaledShift(int shift, int factor) {
  return factor == 1 ? shift : static_cast<int>(std::nearbyint(static_cast<double>(shift) / factor));
}

}  // namespace

FrameStackResult stackFrame(AVFrame& out, const FrameLayout& outLayout, std::span<const AVFrame* const> inputs,
                            const FrameLayout& in, const FrameStackSettings& settings) {
  FrameStackResult result;
  const size_t n = inputs.size();
  result.contributed.assign(n, 0);
  std::vector<stack::InputShift> lumaShifts(n);
  if (settings.align != stack::Align::none) {
    // The reference frame's pyramid once for all the captures' frames.
    const stack::ShiftEstimator estimator(viewOf(*inputs[0], in, 0), settings.search, settings.threads);
    for (size_t i = 1; i < n; ++i) {
      const stack::PlaneView moving = viewOf(*inputs[i], in, 0);
      const stack::Shift s = estimator.estimate(moving);
      lumaShifts[i].dx = s.dx;
      lumaShifts[i].dy = s.dy;
      if (settings.align == stack::Align::rows) {
        lumaShifts[i].rowDx = estimator.rowShifts(moving, s);
      }
    }
  }
  for (const stack::InputShift& s : lumaShifts) result.shifts.push_back({s.dx, s.dy});

  // 16 at 8 bits, times (2^depth - 1) / 255 at the output's depth.
  const int threshold =
      static_cast<int>((static_cast<int64_t>(settings.threshold) * ((1 << outLayout.bits) - 1)) / 255);
  std::vector<stack::PlaneView> views(n);
  std::vector<stack::InputShift> shifts(n);
  std::vector<uint64_t> counts;
  for (int p = 0; p < in.planes; ++p) {
    // The format's own subsampling: 165 luma columns over 83 chroma ones still move by half.
    const int fx = 1 << in.log2Width[p];
    const int fy = 1 << in.log2Height[p];
    for (size_t i = 0; i < n; ++i) {
      views[i] = viewOf(*inputs[i], in, p);
      shifts[i].dx = scaledShift(lumaShifts[i].dx, fx);
      shifts[i].dy = scaledShift(lumaShifts[i].dy, fy);
      shifts[i].rowDx.clear();
      if (!lumaShifts[i].rowDx.empty()) {
        shifts[i].rowDx.resize(static_cast<size_t>(in.height[p]));
        for (int y = 0; y < in.height[p]; ++y) {
          shifts[i].rowDx[static_cast<size_t>(y)] = scaledShift(lumaShifts[i].rowDx[static_cast<size_t>(y * fy)], fx);
        }
      }
    }
    stack::StackOptions options;
    options.method = settings.method;
    options.threshold = threshold;
    if (settings.align != stack::Align::none) options.shifts = shifts;
    options.threads = settings.threads;
    options.contributed = &counts;
    result.error = stack::stackPlanes(targetOf(out, outLayout, p), views, options);
    if (result.error != stack::StackError::none) return result;
    for (size_t i = 0; i < n && i < counts.size(); ++i) result.contributed[i] += counts[i];
  }
  return result;
}

}  // namespace quorvel::video
