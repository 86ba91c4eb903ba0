/*
 * Merges the rows of several planes into one target plane by mean, median or thresholded mean,
 * working on values promoted to the target's depth. Both entry points, stackPlanes and
 * RowStacker::stack, go through checkStack first, which refuses unusable inputs and yields the
 * promotion factors, and then hand bands of rows to a BandStacker. For each row that places the
 * shifted inputs, loads their values, runs a span kernel where all inputs overlap and a per-pixel
 * formula elsewhere, redoes marked pixels and stores the result. A BandStacker owns its scratch
 * rows and counters, so each worker needs its own; stackPlanes adds up the counters once the bands
 * are finished.
 */
#include "stack/plane_stack.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "raster/numeric.h"
#include "raster/row_bands.h"
#include "stack/dropouts.h"
#include "stack/span_kernels.h"

namespace quorvel::stack {
namespace {

// sum / count rounded to nearest, an exact half to the even neighbour;
// sum >= 0, count >= 1.
int32_t roundedQuotient(int64_t sum, int count) {
  int64_t q = sum / count;
  const int64_t twiceRest = 2 * (sum - q * count);
  // Comparing twice the remainder with count keeps the tie test in integers: 5 / 2 leaves a tie at
  // q = 2, even, and stays 2; 7 / 2 leaves one at q = 3, odd, and becomes 4.
  if (twiceRest > count || (twiceRest == count && (q & 1))) ++q;
  return static_cast<int32_t>(q);
}

// Ascending, in place. Insertion sort handles up to 16 values, std::sort the longer lists.
void sortSmall(int32_t* v, int n) {
  if (n > 16) {
    std::sort(v, v + n);
    return;
  }
  for (int i = 1; i < n; ++i) {
    const int32_t x = v[i];
    int j = i;
    for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
    v[j] = x;
  }
}

// Twice the median of sorted values, so an even count's half stays exact.
int32_t twiceMedianOfSorted(const int32_t* v, int n) { return n & 1 ? 2 * v[n / 2] : v[n / 2 - 1] + v[n / 2]; }

}  // namespace

int32_t stackMean(const int32_t* values, int count) {
  int64_t sum = 0;
  for (int i = 0; i < count; ++i) sum += values[i];
  return roundedQuotient(sum, count);
}

int32_t stackMedian(int32_t* values, int count) {
  sortSmall(values, count);
  // The doubled median is halved only here: 1, 2, 3, 4 give 5, which stands for 2.5 and rounds to
  // 2.
  return static_cast<int32_t>(halfTiesToEven(twiceMedianOfSorted(values, count)));
}

// Sorts a copy, because kept[i] has to follow the caller's order. Distances are compared doubled
// so a half in the median is not lost: for 10, 12, 13, 40 and threshold 2 the doubled median is 25
// and the limit 4, so 10 (distance 5) and 40 drop out, and 12 and 13 average 12.5, rounded to 12.
int32_t stackSmartMean(const int32_t* values, int count, int32_t threshold, bool* kept) {
  int32_t sorted[kMaxStackInputs];
  std::copy(values, values + count, sorted);
  sortSmall(sorted, count);
  const int32_t twiceMedian = twiceMedianOfSorted(sorted, count);
  const int32_t twiceThreshold = 2 * threshold;
  int64_t sum = 0;
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const bool near = std::abs(2 * values[i] - twiceMedian) <= twiceThreshold;
    if (kept) kept[i] = near;
    if (near) {
      sum += values[i];
      ++n;
    }
  }
  // An even count can leave nothing near its median: 0 and 100 with threshold 16 lie 50 away on
  // both sides, so the result is 50 and every kept flag is false.
  return n ? roundedQuotient(sum, n) : static_cast<int32_t>(halfTiesToEven(twiceMedian));
}

namespace {

// One input's row as the target's row y sees it: it covers [lo, hi), its
// sample for x at from + x * step (source row sy, moved by ox), and
// values[x] holds it promoted where it was loaded.
struct InputRow {
  // Indexed by the target's x, not from lo; entries outside the loaded range hold leftovers of
  // earlier rows.
  int32_t* values = nullptr;
  int lo = 0;
  int hi = 0;
  const PlaneView* in = nullptr;
  // Counted from the first row held in `in`, not from the input's own top row.
  int sy = 0;
  int ox = 0;
  int32_t scale = 1;
};

// Needs lo + ox >= 0 and hi + ox <= the input's width, which the clamps in placeRows ensure.
// Output goes to out[lo] onward, so inputs with different shifts line up by target x.
template <typename T>
void loadRow(const PlaneView& in, int sy, int ox, int lo, int hi, int32_t scale, int32_t* out) {
  const T* p = static_cast<const T*>(in.data) + static_cast<ptrdiff_t>(sy) * in.stride +
               static_cast<ptrdiff_t>(lo + ox) * in.step;
  const ptrdiff_t step = in.step;
  if (step == 1) {
    for (int x = lo; x < hi; ++x, ++p) out[x] = static_cast<int32_t>(*p) * scale;
  } else {
    for (int x = lo; x < hi; ++x, p += step) out[x] = static_cast<int32_t>(*p) * scale;
  }
}

template <typename T>
void storeRow(const PlaneTarget& t, int y, const int32_t* values) {
  T* p = static_cast<T*>(t.data) + static_cast<ptrdiff_t>(y) * t.stride;
  for (int x = 0; x < t.width; ++x, p += t.step) *p = static_cast<T>(values[x]);
}

// Stacks bands with buffers that stay allocated from one run to the next. The rows and marks are
// overwritten as it goes, so one instance must not run on two threads at once; only contributed_
// carries meaning from band to band.
class BandStacker {
 public:
  BandStacker(int width, int count)
      : n_(count), w_(width), buffer_(new int32_t[static_cast<size_t>(n_ + 1) * static_cast<size_t>(w_)]),
        rows_(static_cast<size_t>(n_)), contributed_(static_cast<size_t>(n_), 0) {
    // One allocation holds n_ input rows followed by the result row. It is never resized, so the
    // pointers taken here stay valid for the object's life.
    for (int i = 0; i < n_; ++i) {
      rows_[static_cast<size_t>(i)].values = buffer_.get() + static_cast<size_t>(i) * w_;
      rowPointers_.push_back(rows_[static_cast<size_t>(i)].values);
    }
    result_ = buffer_.get() + static_cast<size_t>(n_) * w_;
  }

  int width() const { return w_; }
  int count() const { return n_; }

  // Target rows firstRow .. firstRow + band.height - 1 into band's rows 0 ...
  void run(const PlaneTarget& band, int firstRow, std::span<const HeldRows> inputs, const StackOptions& options,
           std::span<const int32_t> scales) {
    // Only referred to, not copied: the inputs, options and factors must stay alive until run
    // returns.
    inputs_ = inputs;
    options_ = &options;
    scales_ = scales;
    for (int k = 0; k < band.height; ++k) {
      // y is the row in the whole target, which shifts and marks are indexed by; k is the row
      // inside the band, used only for storing.
      const int y = firstRow + k;
      stackRow(y);
      // Has to come after stackRow, whose loaded values, result and counts it corrects, and before
      // the row is stored.
      if (options_->dropouts && options_->dropouts->rowMarked(y)) restackMarked(y);
      if (band.type == SampleType::u8) {
        storeRow<uint8_t>(band, k, result_);
      } else {
        storeRow<uint16_t>(band, k, result_);
      }
    }
  }

  const std::vector<uint64_t>& contributed() const { return contributed_; }

 private:
  // Where each input's row lies, nothing loaded yet.
  void placeRows(int y) {
    for (int i = 0; i < n_; ++i) {
      const HeldRows& held = inputs_[static_cast<size_t>(i)];
      InputRow& row = rows_[static_cast<size_t>(i)];
      int dx = 0, dy = 0, rowDx = 0;
      if (!options_->shifts.empty()) {
        const InputShift& s = options_->shifts[static_cast<size_t>(i)];
        dx = s.dx;
        dy = s.dy;
        rowDx = s.rowShift(y);
      }
      const int sy = y + dy;
      row.ox = dx + rowDx;
      // Keeps x + ox inside the input. With w_ = 10, ox = 3 gives [0, 7) and ox = -3 gives [3,
      // 10); a shift of 10 or more either way leaves nothing.
      row.lo = std::clamp(-row.ox, 0, w_);
      row.hi = std::clamp(w_ - row.ox, 0, w_);
      row.in = &held.rows;
      row.sy = sy - held.first;
      row.scale = scales_[static_cast<size_t>(i)];
      // Tested against the input's full height, not the rows held, so whoever calls with partial
      // inputs must hold each row the shifts reach. An empty range is what marks an input as
      // absent from this row.
      if (sy < 0 || sy >= held.height || row.lo >= row.hi) row.lo = row.hi = 0;
    }
  }

  // Input i's values for x in [lo, hi) (inside what it covers).
  void load(int i, int lo, int hi) {
    const InputRow& row = rows_[static_cast<size_t>(i)];
    if (lo >= hi) return;
    if (row.in->type == SampleType::u8) {
      loadRow<uint8_t>(*row.in, row.sy, row.ox, lo, hi, row.scale, row.values);
    } else {
      loadRow<uint16_t>(*row.in, row.sy, row.ox, lo, hi, row.scale, row.values);
    }
  }

  // Where every input is packed bytes promoted alike, the mean of the span
  // every input covers is summed from the bytes themselves.
  bool byteMean(int lo, int hi) {
    // Marked samples are taken out of the loaded values afterwards.
    if (options_->method != StackMethod::mean || options_->dropouts || lo >= hi) return false;
    const uint8_t* from[kMaxStackInputs];
    for (int i = 0; i < n_; ++i) {
      const InputRow& row = rows_[static_cast<size_t>(i)];
      if (row.in->type != SampleType::u8 || row.in->step != 1 || row.scale != rows_[0].scale) return false;
      // Points at the sample for target column lo, so the kernel counts from 0 and its output
      // starts at result_ + lo.
      from[i] =
          static_cast<const uint8_t*>(row.in->data) + static_cast<ptrdiff_t>(row.sy) * row.in->stride + lo + row.ox;
    }
    meanBytesKernel(from, n_, hi - lo, rows_[0].scale, result_ + lo);
    return true;
  }

  // Where no input covers the pixel: the first input's nearest sample.
  int32_t uncovered(int x, int y) const {
    // Reads the plane directly, since nothing was loaded for this pixel, and so has to apply the
    // scale itself. The row is clamped to the whole input before held.first is taken off; the
    // first input must therefore hold that nearest row.
    const HeldRows& held = inputs_[0];
    const InputShift* s = options_->shifts.empty() ? nullptr : &options_->shifts[0];
    const int sx = std::clamp(x + (s ? s->dx + s->rowShift(y) : 0), 0, held.rows.width - 1);
    const int sy = std::clamp(y + (s ? s->dy : 0), 0, held.height - 1);
    return held.rows.sample(sx, sy - held.first) * scales_[0];
  }

  void stackRow(int y) {
    placeRows(y);
    // Intersects the inputs' ranges. A single input absent from this row empties the span and
    // sends the whole row through partialPixel.
    int fullLo = 0, fullHi = w_;
    for (const InputRow& row : rows_) {
      fullLo = std::max(fullLo, row.lo);
      fullHi = std::min(fullHi, row.hi);
    }
    // Disjoint ranges such as [0, 4) and [6, 10) would give 6 and 4. Set to 0 and 0, the left loop
    // below does nothing and the right one covers the full width.
    if (fullLo >= fullHi) fullLo = fullHi = 0;
    // Mean and median use each covering value, so the range length is the count. For smartMean it
    // depends on the pixel and is counted where the pixel is computed.
    if (options_->method != StackMethod::smartMean) {
      for (int i = 0; i < n_; ++i) {
        const InputRow& row = rows_[static_cast<size_t>(i)];
        contributed_[static_cast<size_t>(i)] += static_cast<uint64_t>(row.hi - row.lo);
      }
    }
    const bool bytes = byteMean(fullLo, fullHi);
    for (int i = 0; i < n_; ++i) {
      const InputRow& row = rows_[static_cast<size_t>(i)];
      // The values must be loaded before any partialPixel call, which reads them from the rows.
      if (!bytes) {
        load(i, row.lo, row.hi);
        continue;
      }
      // Only what lies outside the span summed from the bytes.
      load(i, row.lo, std::min(row.hi, fullLo));
      load(i, std::max(row.lo, fullHi), row.hi);
    }
    for (int x = 0; x < fullLo; ++x) result_[x] = partialPixel(x, y);
    if (!bytes) {
      switch (options_->method) {
        case StackMethod::mean: meanSpan(fullLo, fullHi); break;
        case StackMethod::median: medianSpan(fullLo, fullHi); break;
        case StackMethod::smartMean: smartMeanSpan(fullLo, fullHi); break;
      }
    }
    for (int x = std::max(fullHi, fullLo); x < w_; ++x) result_[x] = partialPixel(x, y);
  }

  // Every input covers [lo, hi).
  void meanSpan(int lo, int hi) { meanKernel(rowPointers_.data(), n_, lo, hi, result_); }

  void medianSpan(int lo, int hi) { medianKernel(rowPointers_.data(), n_, lo, hi, result_); }

  // Gets the counters as well, because which inputs enter the mean differs from pixel to pixel.
  void smartMeanSpan(int lo, int hi) {
    smartMeanKernel(rowPointers_.data(), n_, options_->threshold, lo, hi, result_, contributed_.data());
  }

  // The pixels of row y where some input is marked: the method again on the
  // inputs that cover them and are not marked, the counts of what was used
  // mended to match.
  void restackMarked(int y) {
    // Allocated at the first marked row. Between rows all entries are 0, as the loop below clears
    // each one it visits.
    if (marks_.empty()) marks_.assign(static_cast<size_t>(w_), 0);
    const DropoutMarks& d = *options_->dropouts;
    int first = w_, end = 0;
    for (int i = 0; i < n_ && i < d.inputs(); ++i) {
      for (const DropoutRun& r : d.rowRuns(i, y)) {
        const int x0 = std::max(r.x0, 0), x1 = std::min(r.x1, w_);
        // One bit per input; kMaxStackInputs is 64, so the word has room for all of them.
        for (int x = x0; x < x1; ++x) marks_[static_cast<size_t>(x)] |= uint64_t{1} << i;
        first = std::min(first, x0);
        end = std::max(end, x1);
      }
    }
    for (int x = first; x < end; ++x) {
      const uint64_t bits = marks_[static_cast<size_t>(x)];
      if (!bits) continue;
      marks_[static_cast<size_t>(x)] = 0;
      int32_t all[kMaxStackInputs], kept[kMaxStackInputs];
      int allFrom[kMaxStackInputs], keptFrom[kMaxStackInputs];
      int allCount = 0, keptCount = 0;
      for (int i = 0; i < n_; ++i) {
        const InputRow& row = rows_[static_cast<size_t>(i)];
        if (x < row.lo || x >= row.hi) continue;
        allFrom[allCount] = i;
        all[allCount++] = row.values[x];
        if (!(bits >> i & 1)) {
          keptFrom[keptCount] = i;
          kept[keptCount++] = row.values[x];
        }
      }
      // The marks here belong only to inputs that do not cover x, so the result and counts already
      // stand.
      if (allCount == keptCount) continue;
      if (options_->method == StackMethod::smartMean) {
        bool near[kMaxStackInputs];
        // Which values were counted is not stored, so the formula runs again on all of them to
        // take those counts back; it must accept the same values as smartMeanKernel or the counts
        // drift. Removing a value moves the median and can change the rest: 10, 20, 30 with
        // threshold 5 keep only 20, but with 30 marked the median is 15 and both 10 and 20 are
        // kept.
        stackSmartMean(all, allCount, options_->threshold, near);
        for (int k = 0; k < allCount; ++k) contributed_[static_cast<size_t>(allFrom[k])] -= near[k];
        if (keptCount) {
          result_[x] = stackSmartMean(kept, keptCount, options_->threshold, near);
          for (int k = 0; k < keptCount; ++k) contributed_[static_cast<size_t>(keptFrom[k])] += near[k];
        }
        continue;
      }
      // In mean and median each covering input was counted once, so only the marked ones lose
      // their one.
      for (int k = 0; k < allCount; ++k) {
        if (bits >> allFrom[k] & 1) --contributed_[static_cast<size_t>(allFrom[k])];
      }
      // With every covering input marked, result_[x] keeps the value stackRow gave it from all of
      // them, while their counts stay withdrawn.
      if (keptCount)
        result_[x] = options_->method == StackMethod::mean ? stackMean(kept, keptCount) : stackMedian(kept, keptCount);
    }
  }

  // A pixel some inputs do not cover: the method on those that do.
  int32_t partialPixel(int x, int y) {
    int32_t v[kMaxStackInputs];
    int from[kMaxStackInputs];
    int count = 0;
    for (int i = 0; i < n_; ++i) {
      const InputRow& row = rows_[static_cast<size_t>(i)];
      if (x >= row.lo && x < row.hi) {
        from[count] = i;
        v[count++] = row.values[x];
      }
    }
    if (count == 0) return uncovered(x, y);
    switch (options_->method) {
      case StackMethod::mean: return stackMean(v, count);
      case StackMethod::median: return stackMedian(v, count);
      case StackMethod::smartMean: {
        bool kept[kMaxStackInputs];
        const int32_t r = stackSmartMean(v, count, options_->threshold, kept);
        for (int k = 0; k < count; ++k) contributed_[static_cast<size_t>(from[k])] += kept[k];
        return r;
      }
    }
    return 0;
  }

  std::span<const HeldRows> inputs_;
  const StackOptions* options_ = nullptr;
  std::span<const int32_t> scales_;
  // n_ and w_ must stay declared before buffer_, rows_ and contributed_: members are initialised
  // in declaration order, and those initialisers read them.
  int n_;
  int w_;
  std::unique_ptr<int32_t[]> buffer_;
  int32_t* result_ = nullptr;
  std::vector<InputRow> rows_;
  std::vector<const int32_t*> rowPointers_;
  std::vector<uint64_t> contributed_;
  std::vector<uint64_t> marks_;  // per pixel of a marked row, the inputs marked there
};

// A 16-bit word may also hold a depth of 8 or less. The 1 to 16 limit also keeps the shifts by
// depth in checkStack within int32_t and its maxima above zero.
bool sampleTypeFits(SampleType type, int depth) {
  return depth >= 1 && depth <= 16 && (type == SampleType::u16 || depth <= 8);
}

// The factors that promote each input to the target's depth, or why the
// inputs cannot be stacked into it.
StackError checkStack(const PlaneTarget& target, int height, std::span<const HeldRows> inputs,
                      const StackOptions& options, std::vector<int32_t>& scales) {
  const int n = static_cast<int>(inputs.size());
  if (n < 1 || n > kMaxStackInputs) return StackError::noInputs;
  if (!sampleTypeFits(target.type, target.depth)) return StackError::depthMismatch;
  scales.clear();
  const int32_t targetMax = (int32_t{1} << target.depth) - 1;
  for (const HeldRows& held : inputs) {
    const PlaneView& in = held.rows;
    if (in.width != target.width || held.height != height || !in.data) return StackError::sizeMismatch;
    if (!sampleTypeFits(in.type, in.depth) || in.depth > target.depth) return StackError::depthMismatch;
    const int32_t inputMax = (int32_t{1} << in.depth) - 1;
    // Only whole factors pass: 8 to 16 bits is 65535 / 255 = 257 exactly, but 10 to 16 bits is
    // 65535 / 1023 with a remainder and is refused.
    if (targetMax % inputMax != 0) return StackError::depthMismatch;
    scales.push_back(targetMax / inputMax);
  }
  if (!options.shifts.empty()) {
    if (static_cast<int>(options.shifts.size()) != n) return StackError::badShifts;
    for (const InputShift& s : options.shifts) {
      // Measured against the whole stack's height even for a band, since rowShift is asked for
      // target rows, not band rows.
      if (!s.rowDx.empty() && static_cast<int>(s.rowDx.size()) != height) return StackError::badShifts;
    }
  }
  return StackError::none;
}

}  // namespace

struct RowStacker::Work {
  Work(int width, int count) : stacker(width, count) {}
  BandStacker stacker;
  std::vector<int32_t> scales;
};

// A count outside 1 to kMaxStackInputs is clamped for the buffers' sake; stack() then refuses
// input lists that do not match the clamped number.
RowStacker::RowStacker(int width, int count)
    : work_(std::make_unique<Work>(std::max(width, 0), std::clamp(count, 1, kMaxStackInputs))) {}
// Defined here because unique_ptr can only delete Work where the type is complete.
RowStacker::~RowStacker() = default;

StackError RowStacker::stack(const PlaneTarget& band, int firstRow, int height, std::span<const HeldRows> inputs,
                             const StackOptions& options) {
  // The buffers were sized in the constructor, so a different count or width has to be turned away
  // before run.
  if (static_cast<int>(inputs.size()) != work_->stacker.count()) return StackError::noInputs;
  if (band.width != work_->stacker.width()) return StackError::sizeMismatch;
  const StackError error = checkStack(band, height, inputs, options, work_->scales);
  if (error != StackError::none || band.width <= 0 || band.height <= 0) return error;
  work_->stacker.run(band, firstRow, inputs, options, work_->scales);
  return StackError::none;
}

// A reference to the live counters: later calls to stack() go on adding to it.
const std::vector<uint64_t>& RowStacker::contributed() const { return work_->stacker.contributed(); }

StackError stackPlanes(const PlaneTarget& target, std::span<const PlaneView> inputs, const StackOptions& options) {
  const int n = static_cast<int>(inputs.size());
  std::vector<HeldRows> held;
  // Each input is held whole, from row 0, with its own height, which lets checkStack compare that
  // with the target's.
  for (const PlaneView& in : inputs) held.push_back({in, 0, in.height});
  std::vector<int32_t> scales;
  const StackError error = checkStack(target, target.height, held, options, scales);
  if (error != StackError::none || target.width <= 0 || target.height <= 0) return error;

  // Aims at about four bands per worker, within 1 to 16 rows: for 8 workers, 100 rows give bands
  // of 3 and 1080 rows reach the limit of 16.
  const int bandRows = std::clamp(target.height / (workerCount(options.threads) * 4), 1, 16);
  const int workers = bandWorkers(target.height, bandRows, options.threads);
  std::vector<std::unique_ptr<BandStacker>> stackers;
  for (int i = 0; i < workers; ++i) stackers.push_back(std::make_unique<BandStacker>(target.width, n));
  forEachBand(
      target.height, bandRows, workers,
      [&](int worker, int first, int end) {
        PlaneTarget band = target;
        // Stride counts samples but the pointer moves in bytes: row 16 at a stride of 640 lies
        // 10240 bytes in for u8 and 20480 for u16. The band then starts at its own row 0, and run
        // gets `first` to find the source rows.
        band.data = static_cast<char*>(target.data) +
                    static_cast<ptrdiff_t>(first) * target.stride * (target.type == SampleType::u8 ? 1 : 2);
        band.height = end - first;
        stackers[static_cast<size_t>(worker)]->run(band, first, held, options, scales);
      },
      options.progress);

  // Replaces whatever the vector held. It is reached only after a completed stack, so a refused or
  // empty one leaves the caller's counts alone.
  if (options.contributed) {
    options.contributed->assign(static_cast<size_t>(n), 0);
    for (const auto& s : stackers) {
      for (int i = 0; i < n; ++i)
        (*options.contributed)[static_cast<size_t>(i)] += s->contributed()[static_cast<size_t>(i)];
    }
  }
  return StackError::none;
}

}  // namespace quorvel::stack
