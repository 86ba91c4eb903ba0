/*
 * Combines several captures' versions of one frame into a single output frame, plane by plane.
 * Whole moves come from the caller or from registering the first planes against the first input,
 * and may be refined row by row against a median of all inputs. Dropouts are then detected once at
 * full size, and each plane is stacked with the moves and marks scaled to its subsampling before
 * its holes are filled. SureMoves keeps state from call to call: the last reliable move for each
 * pair of reference and capture, used when a registration is too vague.
 */
#include "video/frame_stack.h"

#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "stack/dropouts.h"

namespace quorvel::video {
namespace {

// FFmpeg gives linesize in bytes while the 16-bit view takes its stride in samples, hence the
// halving. targetOf has to follow the same rule.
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
  // Halves go to the even number in the default rounding mode: on a plane at half width a shift of
  // 3 becomes 2, and a shift of 1 becomes 0.
  return factor == 1 ? shift : static_cast<int>(std::nearbyint(static_cast<double>(shift) / factor));
}

constexpr int kConsensusPasses = 2;

// Every input's row shifts, the first's included, against the median of
// all after their whole moves.
void alignRowsToConsensus(std::span<const stack::PlaneView> views, std::vector<stack::InputShift>& shifts, int radius,
                          int threads) {
  // There must be at least one view, and all of them are taken to have the first one's size.
  const stack::PlaneView& first = views[0];
  std::vector<uint16_t> consensus(static_cast<size_t>(first.width) * first.height);
  const stack::PlaneTarget target{
      consensus.data(), stack::SampleType::u16, 16, first.width, first.height, first.width, 1};
  // Looks at the same buffer that `target` writes, so each pass measures against the median it has
  // just made.
  const stack::PlaneView against = stack::planeView16(consensus.data(), 16, first.width, first.height, first.width);
  // The second consensus is made of rows aligned to the first: sharper, so
  // the rows find their places on it more surely, within 2 pixels of where
  // they lay on the first.
  for (int pass = 0; pass < kConsensusPasses; ++pass) {
    stack::StackOptions options;
    options.method = stack::StackMethod::median;
    // In the first pass these hold whole moves alone; in the second they also carry the row shifts
    // of the first.
    options.shifts = shifts;
    options.threads = threads;
    // On failure the shifts stay as the last finished step left them, still usable: whole moves,
    // or the first pass's rows.
    if (stack::stackPlanes(target, views, options) != stack::StackError::none) return;
    std::vector<std::vector<int>> rows(views.size());
    std::vector<std::vector<double>> fractions(views.size());
    for (size_t i = 0; i < views.size(); ++i) {
      rows[i] = stack::rowShiftsAgainst(against, views[i], shifts[i], pass == 0 ? radius : std::min(radius, 2), threads,
                                        stack::LevelMatch::normalised, &fractions[i]);
    }
    // The median's line wobbles too, by about as much as one capture's; each
    // machine's wobble is its own, so their mean is where the line belongs:
    // each capture's row goes by its place against the consensus, to the
    // fraction of a pixel, less the mean of all, rounded.
    for (int y = 0; y < first.height; ++y) {
      const size_t at = static_cast<size_t>(y);
      double sum = 0;
      for (size_t i = 0; i < rows.size(); ++i) sum += rows[i][at] + fractions[i][at];
      // Example with three captures at 1.25, -0.25 and 0.5 on this row: the mean is 0.5, leaving
      // 0.75, -0.75 and 0, which round to 1, -1 and 0.
      const double mean = sum / static_cast<double>(rows.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        rows[i][at] = static_cast<int>(std::nearbyint(rows[i][at] + fractions[i][at] - mean));
      }
    }
    for (size_t i = 0; i < views.size(); ++i) shifts[i].rowDx = std::move(rows[i]);
  }
}

}  // namespace

// Entry i tells how input i lies against input 0, judged on the first plane alone. With fewer than
// two inputs there is nothing to compare and the entries stay at their defaults.
std::vector<stack::Registration> registerFrame(std::span<const AVFrame* const> inputs, const FrameLayout& in,
                                               int search, int threads) {
  std::vector<stack::Registration> found(inputs.size());
  if (inputs.size() < 2) return found;
  // The reference frame's pyramid once for all the captures' frames.
  const stack::ShiftEstimator estimator(viewOf(*inputs[0], in, 0), search, threads, stack::LevelMatch::normalised);
  for (size_t i = 1; i < inputs.size(); ++i) found[i] = estimator.registration(viewOf(*inputs[i], in, 0));
  // The reference lies on itself for sure.
  found[0].sharpness = std::numeric_limits<double>::infinity();
  return found;
}

// `captures` names the capture behind each entry of `found`, with the reference first. A sharp
// enough registration is used and remembered; a weaker one is replaced by the last sure move of
// the same pair and flagged in `unsure`. Calls therefore depend on their order.
std::vector<stack::Shift> SureMoves::decide(std::span<const int> captures, std::span<const stack::Registration> found,
                                            std::vector<bool>& unsure) {
  std::vector<stack::Shift> moves(found.size());
  unsure.assign(found.size(), false);
  if (captures.size() != found.size() || found.empty()) return moves;
  const size_t reference = static_cast<size_t>(captures[0]);
  for (size_t k = 1; k < found.size(); ++k) {
    // The table has one row per reference, because a move only means something relative to the
    // capture it was measured against. With 4 captures, reference 2 and capture 3 use slot 2 * 4 +
    // 3 = 11. Capture numbers must be below captures_.
    std::optional<stack::Shift>& last = last_[reference * captures_ + static_cast<size_t>(captures[k])];
    if (found[k].sharpness >= stack::kSureSharpness) {
      last = found[k].shift;
      moves[k] = found[k].shift;
    } else {
      // Before any sure move of this pair the frame is left where it is.
      moves[k] = last.value_or(stack::Shift{});
      unsure[k] = true;
    }
  }
  return moves;
}

// An error ends the work at once and is returned in the result. If it comes from a later plane,
// the earlier planes of `out` are already written.
FrameStackResult stackFrame(AVFrame& out, const FrameLayout& outLayout, std::span<const AVFrame* const> inputs,
                            const FrameLayout& in, const FrameStackSettings& settings) {
  FrameStackResult result;
  const size_t n = inputs.size();
  result.contributed.assign(n, 0);
  std::vector<stack::InputShift> lumaShifts(n);
  const bool movesGiven = !settings.moves.empty();
  // Given moves take the place of registration, whatever `align` says, and need one entry per
  // input. The first input's move is applied too, while registration leaves that input in place.
  if (movesGiven) {
    if (settings.moves.size() != n) {
      result.error = stack::StackError::badShifts;
      return result;
    }
    for (size_t i = 0; i < n; ++i) {
      lumaShifts[i].dx = settings.moves[i].dx;
      lumaShifts[i].dy = settings.moves[i].dy;
    }
  } else if (settings.align != stack::Align::none) {
    const std::vector<stack::Registration> found = registerFrame(inputs, in, settings.search, settings.threads);
    for (size_t i = 1; i < n; ++i) {
      lumaShifts[i].dx = found[i].shift.dx;
      lumaShifts[i].dy = found[i].shift.dy;
    }
  }
  // Row alignment works on top of either kind of whole move; a lone input has no others to form a
  // consensus with.
  if (settings.align == stack::Align::rows && n > 1) {
    std::vector<stack::PlaneView> lumas;
    for (const AVFrame* f : inputs) lumas.push_back(viewOf(*f, in, 0));
    alignRowsToConsensus(lumas, lumaShifts, settings.search, settings.threads);
  }
  // Only whole moves are reported; the row shifts stay inside this function.
  for (const stack::InputShift& s : lumaShifts) result.shifts.push_back({s.dx, s.dy});
  const bool aligned = movesGiven || settings.align != stack::Align::none;
  const std::span<const stack::InputShift> lumaPlaces =
      aligned ? std::span<const stack::InputShift>(lumaShifts) : std::span<const stack::InputShift>();
  // In an interlaced frame the neighbouring line belongs to the other field, so the nearest line
  // of the same field is two away.
  const int lineStep = settings.interlaced ? 2 : 1;

  stack::DropoutDetection detection;
  if (settings.detectDropouts) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(in.format);
    // RGB has no luma plane, so all three colour planes are handed over as one source; otherwise
    // the first plane is enough.
    const int components = d && (d->flags & AV_PIX_FMT_FLAG_RGB) && in.planes >= 3 ? 3 : 1;
    std::vector<stack::LumaSource> sources(n);
    for (size_t i = 0; i < n; ++i) {
      sources[i].count = components;
      for (int c = 0; c < components; ++c) sources[i].planes[static_cast<size_t>(c)] = viewOf(*inputs[i], in, c);
    }
    stack::DropoutOptions options;
    options.shifts = lumaPlaces;
    // The setting is on the 8-bit scale per component. For 10-bit RGB a setting of 20 becomes 20 *
    // 3 * 1023 / 255 = 240, rounded down.
    options.threshold =
        static_cast<int32_t>(static_cast<int64_t>(settings.dropoutThreshold) * components * ((1 << in.bits) - 1) / 255);
    options.lineStep = lineStep;
    options.threads = settings.threads;
    result.error = stack::detectDropouts(sources, options, detection);
    if (result.error != stack::StackError::none) return result;
    for (size_t i = 0; i < n; ++i) {
      result.dropoutSamples.push_back(detection.marks.samples(static_cast<int>(i)));
      result.dropoutRuns.push_back(detection.marks.runs(static_cast<int>(i)).size());
    }
  }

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
      // `shifts` is reused for every plane, so the previous plane's row shifts must go first.
      shifts[i].rowDx.clear();
      if (!lumaShifts[i].rowDx.empty()) {
        shifts[i].rowDx.resize(static_cast<size_t>(in.height[p]));
        for (int y = 0; y < in.height[p]; ++y) {
          // Each row takes the shift of the first luma row it covers. This stays in range even
          // when the height was rounded up: 5 luma rows give 3 chroma rows at half height, and the
          // last one reads row 4.
          shifts[i].rowDx[static_cast<size_t>(y)] = scaledShift(lumaShifts[i].rowDx[static_cast<size_t>(y * fy)], fx);
        }
      }
    }
    stack::StackOptions options;
    options.method = settings.method;
    options.threshold = threshold;
    // Left empty without alignment, as for the dropout detection above.
    if (aligned) options.shifts = shifts;
    options.threads = settings.threads;
    options.contributed = &counts;
    // Declared outside the branch because options.dropouts may point to it until the holes have
    // been worked out.
    stack::DropoutMarks subsampled;
    if (settings.detectDropouts) {
      if (fx > 1 || fy > 1) {
        subsampled =
            stack::subsampledMarks(detection.marks, in.log2Width[p], in.log2Height[p], in.width[p], in.height[p]);
      }
      options.dropouts = fx > 1 || fy > 1 ? &subsampled : &detection.marks;
    }
    const stack::PlaneTarget target = targetOf(out, outLayout, p);
    result.error = stack::stackPlanes(target, views, options);
    if (result.error != stack::StackError::none) return result;
    if (settings.detectDropouts) {
      // Uses the very marks and shifts that the stack was given, so the holes fit what was
      // stacked. Filling has to follow stackPlanes, which writes to the same target.
      const stack::DropoutMarks holes = stack::dropoutHoles(*options.dropouts, in.width[p], options.shifts);
      stack::fillHoles(target, holes, lineStep);
      // Counted on the first plane only, whose full size is the one detection.marks refers to.
      if (p == 0) {
        result.filledPixels = holes.samples(0);
        for (size_t i = 0; i < n; ++i) {
          uint64_t f = 0;
          for (const stack::DropoutRun& r : detection.marks.runs(static_cast<int>(i))) {
            for (int x = r.x0; x < r.x1; ++x) f += holes.marked(0, x, r.y);
          }
          result.filled.push_back(f);
        }
      }
    }
    // Summed over all planes, so these are samples, not pixels.
    for (size_t i = 0; i < n && i < counts.size(); ++i) result.contributed[i] += counts[i];
  }
  // Moved out only now, since every plane needed the marks. After an early return the result
  // carries none, and without dropout detection they are empty.
  result.marks = std::move(detection.marks);
  return result;
}

}  // namespace quorvel::video
