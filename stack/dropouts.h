// Tape dropouts found in the captures themselves: short horizontal streaks
// on single lines that lie far from the capture's own lines above and below
// and, where there are other captures, far from what they show at the same
// place. The marks say which samples a stack leaves out; where every capture
// is marked the result is filled from its nearest good lines.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "stack/plane_stack.h"

namespace quorvel::stack {

// One capture's first plane: the sum of `count` planes of one size (R + G + B
// of an RGB still, the grey of a grey one, the Y of a video frame), each
// sample times `scale` (the stack's factor to its working depth).
struct LumaSource {
  std::array<PlaneView, 3> planes{};
  int count = 1;
  int32_t scale = 1;

  int width() const { return planes[0].width; }
  int height() const { return planes[0].height; }
};

// Samples [x0, x1) of row y of the target (the reference's places).
struct DropoutRun {
  int y = 0;
  int x0 = 0;
  int x1 = 0;
  friend bool operator==(const DropoutRun&, const DropoutRun&) = default;
};

// The runs marked in each input, in the target's places, row by row.
class DropoutMarks {
 public:
  DropoutMarks() = default;
  DropoutMarks(int inputs, int height);

  // The input's runs, sorted by row and then by x0, not overlapping.
  void setRuns(int input, std::vector<DropoutRun> runs);

  int inputs() const { return static_cast<int>(runs_.size()); }
  int height() const { return height_; }
  std::span<const DropoutRun> runs(int input) const { return runs_[static_cast<size_t>(input)]; }
  std::span<const DropoutRun> rowRuns(int input, int y) const;
  // True when some input has a run on row y.
  bool rowMarked(int y) const { return !markedRows_.empty() && markedRows_[static_cast<size_t>(y)]; }
  bool any() const;
  uint64_t samples(int input) const;
  // Whether (x, y) lies in one of the input's runs.
  bool marked(int input, int x, int y) const;

 private:
  int height_ = 0;
  std::vector<std::vector<DropoutRun>> runs_;
  std::vector<std::vector<uint32_t>> rowStart_;  // height + 1 per input
  std::vector<uint8_t> markedRows_;
};

struct DropoutOptions {
  // As for stackPlanes: empty or one per input, the first the reference's.
  std::span<const InputShift> shifts;
  // How far (in first-plane units) a sample must lie from its lines above
  // and below; from another capture it must lie sqrt(2) times as far. 0 takes
  // twice each input's own measured noise (estimateLineNoise).
  int32_t threshold = 0;
  // The lines above and below are y +- lineStep (and +- 2 lineStep): 2 keeps
  // to one field of interlaced video, whose other field shows another moment.
  int lineStep = 1;
  int threads = 0;
};

struct DropoutDetection {
  DropoutMarks marks;
  std::vector<double> noise;        // estimateLineNoise of each input
  std::vector<int32_t> thresholds;  // the distance from the lines above and below each input used
};

// Marks the dropouts of every input. With one input a sample is marked where
// it lies beyond both its lines above and below by the threshold, in a run
// of at least six such samples (half the threshold joins neighbours to it).
// With more, where it also lies beyond the value nearest to it among the
// other captures at that place (on the same side), in a run of at least
// four (of two captures that differ, only the one that breaks more from its
// own lines: on fine detail the other breaks from its lines too, so where
// both lost the same place only the worse is marked); a line just below or
// above another dropout line is judged against
// the line past it, and half the thresholds join neighbours to the run
// across gaps of up to two samples, so noisy streaks are marked whole. A
// pixel no other capture covers is judged by its lines alone and only joins
// runs. All inputs of one size.
StackError detectDropouts(std::span<const LumaSource> inputs, const DropoutOptions& options, DropoutDetection& out);

// The noise of the first plane as lines differ from their neighbours: the
// median of |2 L(y) - L(y - s) - L(y + s)| (s the line step) over every
// fourth line, over 0.6745 sqrt(6) (a plain standard deviation for noise of
// independent lines).
double estimateLineNoise(const LumaSource& source, int lineStep = 1, int threads = 0);

// The marks of a plane subsampled by 2^log2Width x 2^log2Height against the
// one they were found on (a chroma plane of width x height): a sample is
// marked where any of the pixels it stands for is.
DropoutMarks subsampledMarks(const DropoutMarks& marks, int log2Width, int log2Height, int width, int height);

// The target pixels where every input that covers them (after the shifts)
// is marked, as runs of one "input".
DropoutMarks dropoutHoles(const DropoutMarks& marks, int width, std::span<const InputShift> shifts);

// Fills each hole pixel of the plane from the nearest lines above and below
// (y +- lineStep, +- 2 lineStep, ...) that are no hole at its column, the two
// weighted by their nearness and rounded half to even, or from the one there
// is. lineStep 2 keeps to one field of interlaced video.
void fillHoles(const PlaneTarget& plane, const DropoutMarks& holes, int lineStep = 1);

}  // namespace quorvel::stack
