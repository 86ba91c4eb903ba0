/*
 * Finds short horizontal streaks in a stack of captures by how far samples break from their
 * neighbouring lines and from the other captures, and fills the places no capture can supply.
 * detectDropouts measures noise, sets thresholds, and lets one BandDetector per worker turn rows
 * into runs, which it joins into DropoutMarks. dropoutHoles reduces those to pixels where every
 * covering input is marked, subsampledMarks carries marks to a smaller plane, and fillHoles
 * interpolates over the runs of input 0. Runs are half-open, [x0, x1), in target coordinates, and
 * must be ordered by row and then by x.
 */
#include "stack/dropouts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "raster/row_bands.h"
#include "stack/span_kernels.h"

namespace quorvel::stack {

// One entry more than there are rows, so that the last row also has an end to its range.
DropoutMarks::DropoutMarks(int inputs, int height)
    : height_(height), runs_(static_cast<size_t>(inputs)),
      rowStart_(static_cast<size_t>(inputs), std::vector<uint32_t>(static_cast<size_t>(height) + 1, 0)) {}

// Builds the row index by counting and then summing, which holds only if the runs come in row
// order. With three rows and runs on rows 0, 0 and 2 the counts 0, 2, 0, 1 become the starts 0, 2,
// 2, 3: row 1 is empty and row 2 holds run 2.
void DropoutMarks::setRuns(int input, std::vector<DropoutRun> runs) {
  std::vector<uint32_t>& start = rowStart_[static_cast<size_t>(input)];
  std::fill(start.begin(), start.end(), 0);
  for (const DropoutRun& r : runs) ++start[static_cast<size_t>(r.y) + 1];
  for (size_t y = 1; y < start.size(); ++y) start[y] += start[y - 1];
  // The row flags are shared by all inputs and take no memory until some input has a run.
  if (markedRows_.empty() && !runs.empty()) markedRows_.assign(static_cast<size_t>(height_), 0);
  for (const DropoutRun& r : runs) markedRows_[static_cast<size_t>(r.y)] = 1;
  runs_[static_cast<size_t>(input)] = std::move(runs);
}

std::span<const DropoutRun> DropoutMarks::rowRuns(int input, int y) const {
  const std::vector<uint32_t>& start = rowStart_[static_cast<size_t>(input)];
  const std::vector<DropoutRun>& runs = runs_[static_cast<size_t>(input)];
  return std::span<const DropoutRun>(runs).subspan(start[static_cast<size_t>(y)],
                                                   start[static_cast<size_t>(y) + 1] - start[static_cast<size_t>(y)]);
}

bool DropoutMarks::any() const {
  for (const auto& r : runs_) {
    if (!r.empty()) return true;
  }
  return false;
}

uint64_t DropoutMarks::samples(int input) const {
  uint64_t n = 0;
  for (const DropoutRun& r : runs_[static_cast<size_t>(input)]) n += static_cast<uint64_t>(r.x1 - r.x0);
  return n;
}

bool DropoutMarks::marked(int input, int x, int y) const {
  if (y < 0 || y >= height_) return false;
  for (const DropoutRun& r : rowRuns(input, y)) {
    if (x >= r.x0 && x < r.x1) return true;
    // Runs ascend in x, so no later one can hold this pixel.
    if (x < r.x0) break;
  }
  return false;
}

namespace {

// Row y + d, or where that lies outside the picture the row as far on the other side.
int neighbour(int y, int d, int height) {
  // In a picture of 10 rows, row 0 with d = -2 gives row 2, and row 9 with d = 2 gives row 7. The
  // clamp is for pictures so low that both sides fall outside.
  const int r = y + d >= 0 && y + d < height ? y + d : y - d;
  return std::clamp(r, 0, height - 1);
}

// `first` stores instead of adding, so the caller need not clear the buffer.
template <typename T>
void addRow(const PlaneView& p, int y, int32_t* out, bool first) {
  const T* s = static_cast<const T*>(p.data) + static_cast<ptrdiff_t>(y) * p.stride;
  const ptrdiff_t step = p.step;
  const int w = p.width;
  if (step == 1) {  // a still's planes: packed rows, the loops run several samples at once
    if (first) {
      for (int x = 0; x < w; ++x) out[x] = s[x];
    } else {
      for (int x = 0; x < w; ++x) out[x] += s[x];
    }
  } else if (first) {
    for (int x = 0; x < w; ++x) out[x] = s[x * step];
  } else {
    for (int x = 0; x < w; ++x) out[x] += s[x * step];
  }
}

// An unweighted sum of the planes times the scale, not an average: three 8-bit planes reach 765 at
// scale 1. Thresholds and noise are in these units.
void lumaRow(const LumaSource& src, int y, int32_t* out) {
  for (int c = 0; c < src.count; ++c) {
    const PlaneView& p = src.planes[static_cast<size_t>(c)];
    if (p.type == SampleType::u8) {
      addRow<uint8_t>(p, y, out, c == 0);
    } else {
      addRow<uint16_t>(p, y, out, c == 0);
    }
  }
  if (src.scale != 1) {
    for (int x = 0; x < src.width(); ++x) out[x] *= src.scale;
  }
}

// The first-plane rows one worker has made lately, by input row.
class LumaRows {
 public:
  // A row lives in slot r % 16, so two rows collide only when they lie a multiple of 16 apart.
  static constexpr int kSlots = 16;
  LumaRows(const LumaSource& src) : src_(&src), w_(src.width()), data_(static_cast<size_t>(kSlots) * w_) {
    std::fill(std::begin(rowOf_), std::end(rowOf_), -1);
  }
  // The pointer holds its row until another row of the same slot is asked for; callers that keep
  // several must stay within 16 rows.
  const int32_t* row(int r) {
    const int slot = r % kSlots;
    int32_t* p = data_.data() + static_cast<size_t>(slot) * w_;
    if (rowOf_[slot] != r) {
      lumaRow(*src_, r, p);
      rowOf_[slot] = r;
    }
    return p;
  }

 private:
  const LumaSource* src_;
  int w_;
  std::vector<int32_t> data_;
  int rowOf_[kSlots];
};

struct Rule {
  int minStrong;  // strong samples a run needs
  int maxGap;     // samples below the half thresholds a run bridges (noisy streaks cross the scene's value)
};

// The runs of one row from the flags: 1 weak, 3 strong (weak too).
void findRuns(const uint8_t* flags, int lo, int hi, int y, const Rule& rule, std::vector<DropoutRun>& out) {
  int x = lo;
  while (x < hi) {
    // Most of a row is usually unflagged, so eight flags are passed at once when all are zero. The
    // test against hi keeps the read inside the row.
    if (x + 8 <= hi) {
      uint64_t word;
      std::memcpy(&word, flags + x, 8);
      if (word == 0) {
        x += 8;
        continue;
      }
    }
    if (!flags[x]) {
      ++x;
      continue;
    }
    int last = x, strong = 0;
    // With maxGap 2, flags at 5 and 8 join across two blanks, while flags at 5 and 9 do not.
    for (int e = x; e < hi && e - last <= rule.maxGap + 1; ++e) {
      if (flags[e]) {
        last = e;
        // A strong flag, 3, adds 1 and a weak one, 1, adds 0: weak samples lengthen a run but do
        // not justify it.
        strong += flags[e] >> 1;
      }
    }
    if (strong >= rule.minStrong) out.push_back({y, x, last + 1});
    // Continues after the last flag even when the run was rejected, so runs never overlap and come
    // out in ascending x.
    x = last + 1;
  }
}

// The working buffers and row caches of one worker, reused from band to band; it must not be
// shared between threads. Runs pile up in found_ until the caller takes them. The options and
// thresholds are referenced, not copied, and must outlive it.
class BandDetector {
 public:
  BandDetector(std::span<const LumaSource> inputs, const DropoutOptions& options, std::span<const int32_t> thresholds)
      : inputs_(inputs), options_(options), thresholds_(thresholds), n_(static_cast<int>(inputs.size())),
        w_(inputs[0].width()), h_(inputs[0].height()), flags_(static_cast<size_t>(w_) + 8, 0),
        bestAbs_(static_cast<size_t>(w_)), bestDiff_(static_cast<size_t>(w_)),
        dv_(static_cast<size_t>(n_) * static_cast<size_t>(w_)), centre_(static_cast<size_t>(n_)),
        lo_(static_cast<size_t>(n_)), hi_(static_cast<size_t>(n_)), found_(static_cast<size_t>(n_)) {
    for (const LumaSource& s : inputs) rows_.emplace_back(s);
  }

  void run(int first, int end) {
    for (int y = first; y < end; ++y) detectRow(y);
  }
  std::vector<DropoutRun>& found(int i) { return found_[static_cast<size_t>(i)]; }

 private:
  const InputShift* shift(int i) const {
    return options_.shifts.empty() ? nullptr : &options_.shifts[static_cast<size_t>(i)];
  }

  void detectRow(int y) {
    // Each input's row y as the target sees it: centre_[i][x] for x in [lo, hi).
    for (int i = 0; i < n_; ++i) {
      const InputShift* s = shift(i);
      const int sy = y + (s ? s->dy : 0);
      // Target x reads source x + ox. With a width of 720, ox = 5 leaves [0, 715) covered and ox =
      // -5 leaves [5, 720).
      const int ox = s ? s->dx + s->rowShift(y) : 0;
      size_t k = static_cast<size_t>(i);
      lo_[k] = std::clamp(-ox, 0, w_);
      hi_[k] = std::clamp(w_ - ox, 0, w_);
      if (sy < 0 || sy >= h_ || lo_[k] >= hi_[k]) {
        lo_[k] = hi_[k] = 0;
        continue;
      }
      // Offset so that target x indexes it directly, valid only within [lo, hi). It is read again
      // in detectInput, after breaks has fetched more rows, so those must not take over its slot.
      centre_[k] = rows_[k].row(sy) + ox;
    }
    // All inputs first: with two captures, detectInput compares one's breaks with the other's.
    for (int i = 0; i < n_; ++i) breaks(i, y);
    for (int i = 0; i < n_; ++i) {
      if (lo_[static_cast<size_t>(i)] < hi_[static_cast<size_t>(i)]) detectInput(i, y);
    }
  }

  int32_t* dvOf(int i) { return dv_.data() + static_cast<size_t>(i) * static_cast<size_t>(w_); }

  // How far each sample of input i's row lies beyond its lines above and
  // below (0 where the input does not cover the target).
  void breaks(int i, int y) {
    const size_t k = static_cast<size_t>(i);
    const int lo = lo_[k], hi = hi_[k];
    int32_t* dv = dvOf(i);
    if (lo >= hi) {
      std::fill(dv, dv + w_, 0);
      return;
    }
    const InputShift* s = shift(i);
    const int sy = y + (s ? s->dy : 0);
    const int ox = s ? s->dx + s->rowShift(y) : 0;
    LumaRows& rows = rows_[k];
    // The five rows lie within 4 lineSteps (at most 8 rows) of each other, so none evicts another.
    const int step = options_.lineStep;
    const bool alone = n_ == 1;
    const int32_t* c = rows.row(sy) + ox;
    const int32_t* u1 = rows.row(neighbour(sy, -step, h_)) + ox;
    const int32_t* d1 = rows.row(neighbour(sy, step, h_)) + ox;
    // A single capture is judged by its nearest lines alone; the null pointers tell the kernel so.
    const int32_t* u2 = alone ? nullptr : rows.row(neighbour(sy, -2 * step, h_)) + ox;
    const int32_t* d2 = alone ? nullptr : rows.row(neighbour(sy, 2 * step, h_)) + ox;
    std::fill(dv, dv + lo, 0);
    std::fill(dv + hi, dv + w_, 0);
    beyondLinesKernel(c, u1, d1, u2, d2, lo, hi, dv);
  }

  void detectInput(int i, int y) {
    const size_t k = static_cast<size_t>(i);
    const int lo = lo_[k], hi = hi_[k];
    const bool alone = n_ == 1;
    const int32_t* c = centre_[k];
    const int32_t* dv = dvOf(i);
    const int32_t tv = thresholds_[k];
    uint8_t* flags = flags_.data();
    if (alone) {
      dropoutFlagsKernel(dv, nullptr, nullptr, nullptr, tv, 0, lo, hi, flags);
    } else {
      // The other captures' value nearest to this one's, at each place.
      // Where no other capture covers the pixel, bestDiff stays 0: the
      // lines alone may join it to a run but never start one.
      int32_t* bestAbs = bestAbs_.data();
      int32_t* bestDiff = bestDiff_.data();
      // INT32_MAX stands for no other capture compared yet.
      std::fill(bestAbs + lo, bestAbs + hi, INT32_MAX);
      std::fill(bestDiff + lo, bestDiff + hi, 0);
      for (int j = 0; j < n_; ++j) {
        const size_t m = static_cast<size_t>(j);
        if (j == i || lo_[m] >= hi_[m]) continue;
        nearestOtherKernel(c, centre_[m], std::max(lo, lo_[m]), std::min(hi, hi_[m]), bestAbs, bestDiff);
      }
      // The difference of two captures with equal noise spreads √2 times as wide as one of them,
      // so its threshold grows alike: 10 becomes 14.
      const int32_t tc = static_cast<int32_t>(std::nearbyint(tv * 1.4142135623730951));
      // Of two captures that differ, the one that breaks more from its own lines is the dropout.
      const int32_t* otherDv = n_ == 2 ? dvOf(1 - i) : nullptr;
      dropoutFlagsKernel(dv, bestDiff, bestAbs, otherDv, tv, tc, lo, hi, flags);
    }
    // Without a second capture to confirm a break the rule is stricter: six strong samples with no
    // gap, against four with gaps of up to two.
    const Rule rule = alone ? Rule{6, 0} : Rule{4, 2};
    findRuns(flags, lo, hi, y, rule, found_[k]);
  }

  std::span<const LumaSource> inputs_;
  const DropoutOptions& options_;
  std::span<const int32_t> thresholds_;
  int n_, w_, h_;
  std::vector<LumaRows> rows_;
  std::vector<uint8_t> flags_;
  std::vector<int32_t> bestAbs_, bestDiff_, dv_;
  std::vector<const int32_t*> centre_;
  std::vector<int> lo_, hi_;
  std::vector<std::vector<DropoutRun>> found_;
};

}  // namespace

// Takes the median of |2b - a - c| over samples b and those s rows above and below. Even slopes
// cancel out, and the median ignores edges and streaks as long as they are few. For Gaussian noise
// this difference has √6 times the deviation of one sample (4 + 1 + 1 under the root), and its
// median magnitude is 0.6745 of that: a median of 5 gives about 3.0.
double estimateLineNoise(const LumaSource& source, int lineStep, int threads) {
  const int w = source.width(), h = source.height(), s = std::max(lineStep, 1);
  // Too low for even one row with both neighbours; detectDropouts then falls back to a threshold
  // of 1.
  if (w <= 0 || h < 2 * s + 1) return 0.0;
  int32_t maxLuma = 0;
  for (int c = 0; c < source.count; ++c) maxLuma += (int32_t{1} << source.planes[static_cast<size_t>(c)].depth) - 1;
  maxLuma *= source.scale;
  // Details beyond the last bin count there; the median lies far below it.
  const size_t bins = static_cast<size_t>(std::min<int64_t>(4 * int64_t{maxLuma} + 1, int64_t{1} << 18));
  // Rows s, s + 4, s + 8, ... with a row s below: a quarter of the picture is plenty for a median.
  const int lines = (h - 1 - 2 * s) / 4 + 1;
  // With h = 480 and s = 1 there are 120 lines; the last is row 477, whose lower neighbour 478
  // still exists.
  const int workers = bandWorkers(lines, 16, threads);
  // A histogram for each worker, so counting needs no lock; they are added up below.
  std::vector<std::vector<uint32_t>> counts(static_cast<size_t>(workers), std::vector<uint32_t>(bins, 0));
  std::vector<std::vector<int32_t>> rows(static_cast<size_t>(workers),
                                         std::vector<int32_t>(3 * static_cast<size_t>(w)));
  forEachBand(lines, 16, workers, [&](int worker, int first, int end) {
    uint32_t* count = counts[static_cast<size_t>(worker)].data();
    int32_t* a = rows[static_cast<size_t>(worker)].data();
    int32_t* b = a + w;
    int32_t* c = b + w;
    const int32_t last = static_cast<int32_t>(bins) - 1;
    for (int l = first; l < end; ++l) {
      const int y = 4 * l + s;
      lumaRow(source, y - s, a);
      lumaRow(source, y, b);
      lumaRow(source, y + s, c);
      for (int x = 0; x < w; ++x) ++count[std::min(std::abs(2 * b[x] - a[x] - c[x]), last)];
    }
  });
  const uint64_t total = static_cast<uint64_t>(lines) * static_cast<uint64_t>(w);
  uint64_t below = 0;
  for (size_t d = 0; d < bins; ++d) {
    for (const auto& c : counts) below += c[d];
    // The first bin at which more than half of the samples are counted is the median.
    if (2 * below > total) return static_cast<double>(d) / 0.6745 / std::sqrt(6.0);
  }
  return static_cast<double>(bins - 1) / 0.6745 / std::sqrt(6.0);
}

// Makes its checks before it touches `out`, so an error leaves the previous result as it was. An
// empty picture is no error: it gives no marks and zero noise.
StackError detectDropouts(std::span<const LumaSource> inputs, const DropoutOptions& options, DropoutDetection& out) {
  const int n = static_cast<int>(inputs.size());
  if (n < 1 || n > kMaxStackInputs) return StackError::noInputs;
  const int w = inputs[0].width(), h = inputs[0].height();
  for (const LumaSource& s : inputs) {
    if (s.count < 1 || s.count > 3) return StackError::noInputs;
    for (int c = 0; c < s.count; ++c) {
      const PlaneView& p = s.planes[static_cast<size_t>(c)];
      if (p.width != w || p.height != h || !p.data) return StackError::sizeMismatch;
    }
  }
  if (!options.shifts.empty()) {
    if (static_cast<int>(options.shifts.size()) != n) return StackError::badShifts;
    for (const InputShift& s : options.shifts) {
      // Per-row shifts are optional, but when given they need one entry for each row.
      if (!s.rowDx.empty() && static_cast<int>(s.rowDx.size()) != h) return StackError::badShifts;
    }
  }
  if (options.lineStep < 1) return StackError::badShifts;
  out.marks = DropoutMarks(n, h);
  out.noise.assign(static_cast<size_t>(n), 0.0);
  out.thresholds.assign(static_cast<size_t>(n), options.threshold);
  if (w <= 0 || h <= 0) return StackError::none;
  for (int i = 0; i < n; ++i) {
    out.noise[static_cast<size_t>(i)] =
        estimateLineNoise(inputs[static_cast<size_t>(i)], options.lineStep, options.threads);
    // A positive option applies to every input as it is; otherwise each gets twice its own noise,
    // so a noise of 3.02 gives 6. The minimum of 1 keeps a noiseless picture from a threshold of
    // zero.
    if (options.threshold <= 0) {
      out.thresholds[static_cast<size_t>(i)] =
          std::max(1, static_cast<int32_t>(std::nearbyint(2.0 * out.noise[static_cast<size_t>(i)])));
    }
  }

  const int bandRows = 64;  // each band makes four rows of first plane beyond its own
  const int bands = (h + bandRows - 1) / bandRows;
  const int workers = bandWorkers(h, bandRows, options.threads);
  std::vector<std::unique_ptr<BandDetector>> detectors;
  for (int i = 0; i < workers; ++i)
    detectors.push_back(std::make_unique<BandDetector>(inputs, options, out.thresholds));
  // Each band's runs apart, joined in row order at the end.
  std::vector<std::vector<std::vector<DropoutRun>>> byBand(static_cast<size_t>(bands));
  forEachBand(h, bandRows, workers, [&](int worker, int first, int end) {
    BandDetector& d = *detectors[static_cast<size_t>(worker)];
    d.run(first, end);
    // Found by the band's first row, which must be a multiple of bandRows. Each band writes only
    // its own slot, so the workers need no lock.
    auto& mine = byBand[static_cast<size_t>(first / bandRows)];
    for (int i = 0; i < n; ++i) mine.push_back(std::move(d.found(i)));
    // A moved-from vector has unspecified contents, so it is emptied before the worker's next
    // band.
    for (int i = 0; i < n; ++i) d.found(i).clear();
  });
  // Bands are read by index, not by order of completion, which gives setRuns the row order it
  // needs whatever the thread count.
  for (int i = 0; i < n; ++i) {
    std::vector<DropoutRun> runs;
    for (auto& band : byBand) {
      auto& r = band[static_cast<size_t>(i)];
      runs.insert(runs.end(), r.begin(), r.end());
    }
    out.marks.setRuns(i, std::move(runs));
  }
  return StackError::none;
}

// `shifts` must be those used for detection, or coverage and marks would not line up. The result
// has a single input, the form fillHoles reads.
DropoutMarks dropoutHoles(const DropoutMarks& marks, int width, std::span<const InputShift> shifts) {
  const int n = marks.inputs(), h = marks.height();
  DropoutMarks holes(1, h);
  std::vector<DropoutRun> runs;
  // Per pixel of a marked row: the inputs that cover it, less those marked there.
  std::vector<int> left(static_cast<size_t>(width));
  std::vector<uint8_t> touched(static_cast<size_t>(width));
  for (int y = 0; y < h; ++y) {
    if (!marks.rowMarked(y)) continue;
    std::fill(left.begin(), left.end(), 0);
    std::fill(touched.begin(), touched.end(), uint8_t{0});
    for (int i = 0; i < n; ++i) {
      const InputShift* s = shifts.empty() ? nullptr : &shifts[static_cast<size_t>(i)];
      const int sy = y + (s ? s->dy : 0);
      const int ox = s ? s->dx + s->rowShift(y) : 0;
      // Such an input covers nothing in this row, and detection gave it no runs here either.
      if (sy < 0 || sy >= h) continue;
      for (int x = std::clamp(-ox, 0, width), e = std::clamp(width - ox, 0, width); x < e; ++x) {
        ++left[static_cast<size_t>(x)];
      }
      for (const DropoutRun& r : marks.rowRuns(i, y)) {
        for (int x = r.x0; x < r.x1; ++x) {
          --left[static_cast<size_t>(x)];
          touched[static_cast<size_t>(x)] = 1;
        }
      }
    }
    // With three inputs covering a pixel, three marks leave 0, a hole, while two leave 1 and the
    // remaining input can serve. `touched` rules out pixels that no input covers: they also stand
    // at 0 but are not dropouts.
    auto hole = [&](int x) { return touched[static_cast<size_t>(x)] && left[static_cast<size_t>(x)] <= 0; };
    for (int x = 0; x < width;) {
      if (!hole(x)) {
        ++x;
        continue;
      }
      int e = x;
      while (e < width && hole(e)) ++e;
      runs.push_back({y, x, e});
      x = e;
    }
  }
  holes.setRuns(0, std::move(runs));
  return holes;
}

// Rounds outwards, so a plane sample is marked as soon as one of the full-size samples it stands
// for is. Halving [5, 9) gives [2, 5), which stands for 4 to 9.
DropoutMarks subsampledMarks(const DropoutMarks& marks, int log2Width, int log2Height, int width, int height) {
  DropoutMarks out(marks.inputs(), height);
  for (int i = 0; i < marks.inputs(); ++i) {
    std::vector<DropoutRun> runs;
    for (const DropoutRun& r : marks.runs(i)) {
      const int y = r.y >> log2Height;
      // The plane may be smaller than the shifted size; rows and columns beyond it are dropped.
      if (y >= height) continue;
      DropoutRun scaled{y, r.x0 >> log2Width, std::min(width, ((r.x1 - 1) >> log2Width) + 1)};
      if (scaled.x0 >= scaled.x1) continue;
      runs.push_back(scaled);
    }
    // Lines that meet on one row of the plane: in row order, joined where they touch.
    std::sort(runs.begin(), runs.end(),
              [](const DropoutRun& a, const DropoutRun& b) { return a.y != b.y ? a.y < b.y : a.x0 < b.x0; });
    std::vector<DropoutRun> joined;
    for (const DropoutRun& r : runs) {
      if (!joined.empty() && joined.back().y == r.y && r.x0 <= joined.back().x1) {
        // The maximum matters when the second run lies inside the first; [2, 5) and [5, 7) simply
        // become [2, 7).
        joined.back().x1 = std::max(joined.back().x1, r.x1);
      } else {
        joined.push_back(r);
      }
    }
    out.setRuns(i, std::move(joined));
  }
  return out;
}

namespace {

// Fills each hole from the nearest unmarked samples in its column, moving by `step` rows so that a
// step of 2 stays on lines of the same parity. Marked samples are never read as sources, so the
// order of filling does not change the result. A column with no usable sample either way keeps its
// value.
template <typename T>
void fillPlane(const PlaneTarget& p, const DropoutMarks& holes, int step) {
  T* data = static_cast<T*>(p.data);
  auto at = [&](int x, int y) -> T& {
    return data[static_cast<ptrdiff_t>(y) * p.stride + static_cast<ptrdiff_t>(x) * p.step];
  };
  for (const DropoutRun& r : holes.runs(0)) {
    for (int x = r.x0; x < r.x1; ++x) {
      int up = r.y - step, down = r.y + step;
      while (up >= 0 && holes.marked(0, x, up)) up -= step;
      while (down < p.height && holes.marked(0, x, down)) down += step;
      const bool hasUp = up >= 0, hasDown = down < p.height;
      if (hasUp && hasDown) {
        const int64_t du = r.y - up, dd = down - r.y;
        // Each side is weighted by the distance to the other, so the nearer counts more. For row
        // 10 between 100 on row 9 and 130 on row 12: (100 * 2 + 130 * 1) / 3 = 110.
        const int64_t sum = int64_t{at(x, up)} * dd + int64_t{at(x, down)} * du;
        const int64_t n = du + dd;
        int64_t q = sum / n;
        const int64_t twiceRest = 2 * (sum - q * n);
        // Rounds to nearest with ties to even: 5 / 2 gives 2 and 7 / 2 gives 4.
        if (twiceRest > n || (twiceRest == n && (q & 1))) ++q;
        at(x, r.y) = static_cast<T>(q);
      } else if (hasUp) {
        at(x, r.y) = at(x, up);
      } else if (hasDown) {
        at(x, r.y) = at(x, down);
      }
    }
  }
}

}  // namespace

void fillHoles(const PlaneTarget& plane, const DropoutMarks& holes, int lineStep) {
  // A step of 0 would never move off a marked sample, and the search would not end.
  if (holes.inputs() < 1 || lineStep < 1) return;
  if (plane.type == SampleType::u8) {
    fillPlane<uint8_t>(plane, holes, lineStep);
  } else {
    fillPlane<uint16_t>(plane, holes, lineStep);
  }
}

}  // namespace quorvel::stack
