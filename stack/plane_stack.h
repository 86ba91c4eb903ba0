// Stacking planes: N captures of one scene, one channel at a time, merged
// pixel by pixel into one plane by a mean, a median or a mean that rejects
// values far from the median. A plane is any one channel of 8 to 16 bits, so
// the red of an RGB still, the Y of a video frame and the interleaved U of a
// UYVY frame all stack the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace quorvel::stack {

class DropoutMarks;

// How the samples are stored: one byte each (depth 8 or less), or one native
// 16-bit word each (depth 9..16, the value in the low `depth` bits).
enum class SampleType { u8, u16 };

// A read-only view of one channel. Sample (x, y) is at
// data + (y * stride + x * step) samples of `type`, so a packed RGB picture
// gives three planes with step 3 and the offsets 0, 1, 2.
struct PlaneView {
  const void* data = nullptr;
  SampleType type = SampleType::u8;
  int depth = 8;  // bits per sample, 1..16
  int width = 0;
  int height = 0;
  ptrdiff_t stride = 0;  // samples from one row to the next
  ptrdiff_t step = 1;    // samples from one pixel to the next in a row

  int sample(int x, int y) const {
    const ptrdiff_t at = static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x) * step;
    return type == SampleType::u8 ? static_cast<const uint8_t*>(data)[at] : static_cast<const uint16_t*>(data)[at];
  }
};

// The same for the plane a stack writes.
struct PlaneTarget {
  void* data = nullptr;
  SampleType type = SampleType::u8;
  int depth = 8;
  int width = 0;
  int height = 0;
  ptrdiff_t stride = 0;
  ptrdiff_t step = 1;

  PlaneView view() const { return {data, type, depth, width, height, stride, step}; }
};

// A view of 8-bit samples (w x h, packed rows unless stride/step are given).
inline PlaneView planeView8(const uint8_t* data, int width, int height, ptrdiff_t stride = 0, ptrdiff_t step = 1) {
  return {data, SampleType::u8, 8, width, height, stride ? stride : width * step, step};
}
inline PlaneView planeView16(const uint16_t* data, int depth, int width, int height, ptrdiff_t stride = 0,
                             ptrdiff_t step = 1) {
  return {data, SampleType::u16, depth, width, height, stride ? stride : width * step, step};
}

enum class StackMethod {
  // The sum divided by the count, rounded half to even.
  mean,
  // The middle value; for an even count the mean of the two middle values,
  // rounded half to even.
  median,
  // The mean of the values v with |v - median| <= threshold, the median taken
  // exactly (an even count's half included), rounded half to even; the
  // rounded median where no value is that close.
  smartMean,
};

// Where an input lies against the first (the reference): the reference's
// pixel (x, y) shows what the input has at (x + dx + rowDx[y], y + dy).
// rowDx is empty (all rows 0) or holds one shift per row of the reference.
struct InputShift {
  int dx = 0;
  int dy = 0;
  std::vector<int> rowDx;

  int rowShift(int y) const { return rowDx.empty() ? 0 : rowDx[static_cast<size_t>(y)]; }
};

struct StackOptions {
  StackMethod method = StackMethod::mean;
  // For smartMean, in units of the target's depth (16 at 8 bits is 16 * 257
  // at 16 bits).
  int threshold = 16;
  // Empty (no shifts) or one per input; the first input's is normally zero.
  std::span<const InputShift> shifts;
  // Worker threads for the row bands; 0 takes every core. The result does
  // not depend on it.
  int threads = 0;
  // When set, gets one count per input: how many target samples took that
  // input's value into their result (for smartMean the values within the
  // threshold; for the others every value that covered the pixel).
  std::vector<uint64_t>* contributed = nullptr;
  // When set, called on the calling thread now and then with the number of
  // rows finished so far.
  std::function<void(int rowsDone)> progress;
  // When set (stack/dropouts.h), the marked samples of each input are left
  // out; a pixel where every input that covers it is marked keeps the
  // method's result on all of them, for fillHoles to replace.
  const DropoutMarks* dropouts = nullptr;
};

// Why a stack was refused.
enum class StackError {
  none,
  noInputs,       // fewer than one input, or more than kMaxStackInputs
  sizeMismatch,   // an input's size differs from the target's
  depthMismatch,  // an input is deeper than the target, or its values do not scale exactly to it
  badShifts,      // shifts given, but not one per input or a rowDx of the wrong length
};

inline constexpr int kMaxStackInputs = 64;

// Stacks `inputs` (all of the target's width and height) into `target`.
// Inputs of a lower depth than the target are promoted first by the exact
// factor (2^target - 1) / (2^input - 1), e.g. 8 to 16 bits as v * 257, so
// the formulas run on the promoted values. Each target pixel stacks the
// inputs that cover it after their shifts; a pixel no input covers takes the
// first input's sample at the nearest point inside it. Runs in row bands on
// `threads` threads; every pixel is computed alone, so any thread count gives
// the same plane.
StackError stackPlanes(const PlaneTarget& target, std::span<const PlaneView> inputs, const StackOptions& options);

// The rows of one input that a band of the stack holds: rows first ..
// first + rows.height - 1 of an input `height` rows tall.
struct HeldRows {
  PlaneView rows;
  int first = 0;
  int height = 0;
};

// Stacks a band of rows at a time, for a stack that never holds its inputs
// whole: target rows firstRow .. firstRow + band.height - 1 of a stack
// `height` rows tall go into `band`'s rows, from inputs that hold the rows
// those reach after their shifts. The same pixels as stackPlanes gives for
// those rows. One per thread (its buffers stay from band to band); the
// shares of options.contributed are counted in contributed() instead.
class RowStacker {
 public:
  RowStacker(int width, int count);
  ~RowStacker();
  RowStacker(const RowStacker&) = delete;
  RowStacker& operator=(const RowStacker&) = delete;
  StackError stack(const PlaneTarget& band, int firstRow, int height, std::span<const HeldRows> inputs,
                   const StackOptions& options);
  // Per input, the samples of all bands stacked so far that took its value.
  const std::vector<uint64_t>& contributed() const;

 private:
  struct Work;
  std::unique_ptr<Work> work_;
};

// The three formulas on one pixel's values, in any order; count is 1 to
// kMaxStackInputs. stackMedian sorts `values`; stackSmartMean sets kept[i]
// (when given) to whether values[i] went into the mean.
int32_t stackMean(const int32_t* values, int count);
int32_t stackMedian(int32_t* values, int count);
int32_t stackSmartMean(const int32_t* values, int count, int32_t threshold, bool* kept = nullptr);

// Registration against one reference plane. estimate() gives the
// whole-pixel translation (|dx|, |dy| <= radius) that lays a moving plane
// best on the reference: the least mean absolute difference over the middle
// of the reference, searched coarse to fine on a pyramid of 2 x 2 means.
// rowShifts() then gives, after that translation, the horizontal shift of
// each row (|rowDx| <= radius) that lays the moving row y + dy best on the
// reference row y: the least mean absolute difference along the row, ties
// to the smaller |rowDx|, one entry per row of the reference. Planes of one
// size; depth does not matter. The reference's pyramid is made once, when
// the estimator is, however many planes are registered to it; its samples
// must outlive the estimator.
struct Shift {
  int dx = 0;
  int dy = 0;
  friend bool operator==(const Shift&, const Shift&) = default;
};

// How a moving plane's levels meet the reference's: as they are, or first
// given the reference's mean and contrast (for captures from machines of
// another gain and brightness, whose level differences would otherwise pull
// a move along any gradient).
enum class LevelMatch { asTheyAre, normalised };

// A move and how sure it is: `sharpness` is how much worse than the move
// its nearest-matching neighbour (one pixel aside, or up or down) lays the
// plane, relative to the move's own difference and in units of the spread
// that noise alone gives that (about 1 / sqrt(samples compared)). Up to
// about 2 on a plane without detail or along a plain gradient, where the
// move is noise; far more on a detailed picture.
struct Registration {
  Shift shift;
  double sharpness = 0;
};

// A move is sure from this sharpness on. Measured on SD captures with
// capture noise 3 and levels matched: frames without detail, a sky's
// gradient and the last of a fade stay below 2; detailed frames lie at 9 to
// 130, the dark end of a fade in between.
inline constexpr double kSureSharpness = 3.0;

class ShiftEstimator {
 public:
  ShiftEstimator(const PlaneView& reference, int radius, int threads = 0, LevelMatch levels = LevelMatch::asTheyAre);
  ~ShiftEstimator();
  ShiftEstimator(const ShiftEstimator&) = delete;
  ShiftEstimator& operator=(const ShiftEstimator&) = delete;
  Shift estimate(const PlaneView& moving) const;
  // The same move, with its sharpness.
  Registration registration(const PlaneView& moving) const;
  std::vector<int> rowShifts(const PlaneView& moving, Shift shift) const;

 private:
  Registration search(const PlaneView& moving, bool sharpness) const;
  struct Pyramid;
  PlaneView reference_;
  int radius_ = 0;    // as asked, for the rows
  int searched_ = 0;  // within what the plane's size leaves to compare
  int threads_ = 0;
  LevelMatch levels_ = LevelMatch::asTheyAre;
  std::unique_ptr<Pyramid> pyramid_;
};

// rowShifts against any plane of the moving plane's size (a consensus of
// several captures, say): the shift of each row of `reference` that lays
// the moving row y + from.dy best on it, after from.dx, searched within
// +-radius of from.rowShift(y); with the moving plane's levels first
// matched to it when asked. `fractions`, when given, gets per row where
// between the pixels the row lies best (-0.5 to 0.5 beyond its shift).
std::vector<int> rowShiftsAgainst(const PlaneView& reference, const PlaneView& moving, const InputShift& from,
                                  int radius, int threads = 0, LevelMatch levels = LevelMatch::asTheyAre,
                                  std::vector<double>* fractions = nullptr);

// A robust estimate of the plane's noise (standard deviation, in sample
// units): the median absolute diagonal detail of 2 x 2 blocks,
// |p00 - p10 - p01 + p11| / 2, divided by 0.6745. Edges along either axis
// cancel in it and a median ignores the dropouts, so the scene barely moves it.
double estimateNoise(const PlaneView& plane, int threads = 0);

// The same estimate gathered a band of rows at a time: each band adds the
// 2 x 2 blocks of its rows (a band that starts on an even row of the plane
// and, but for the last, holds an even count), and estimate() is
// estimateNoise of all the rows added. Counts of bands added on several
// threads add up in any order.
class NoiseCounts {
 public:
  explicit NoiseCounts(int depth);
  void add(const PlaneView& rows);
  void add(const NoiseCounts& other);
  double estimate() const;

 private:
  std::vector<uint64_t> counts_;
  uint64_t blocks_ = 0;
};

}  // namespace quorvel::stack
