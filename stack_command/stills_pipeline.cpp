#include "stack_command/stills_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "pictures/still_rows.h"
#include "platform/exit_status.h"
#include "platform/program_name.h"
#include "platform/progress_bar.h"
#include "platform/replacing_file.h"
#include "raster/row_bands.h"
#include "stack_command/run_files.h"
#include "stack_command/stack_report.h"

namespace quorvel::stack {
namespace {

int fileError(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "%s: %s: %s\n", programName(), file.c_str(), reason.c_str());
  return kExitFailed;
}

size_t sampleBytes(int depth) { return depth == 8 ? 1 : 2; }

// The rows a worker's band holds of all the captures, kept from band to band.
constexpr uint64_t kBandBytes = uint64_t{24} << 20;

// One capture being read.
struct Capture {
  std::string path;
  std::unique_ptr<StillReader> reader;
  // A reader that takes its rows in order serves the bands one after the
  // other: the band whose turn it is.
  std::mutex mutex;
  std::condition_variable turned;
  int turn = 0;

  const StillShape& shape() const { return reader->shape(); }

  // Rows first .. end - 1 for band `band`; bands come to an in-order reader
  // in their order, each once.
  bool read(int band, int first, int end, std::vector<uint8_t>& bytes, RowPlanes& planes, std::string& reason) {
    if (!reader->inOrder()) return reader->readBand(first, end, bytes, planes, reason);
    std::unique_lock<std::mutex> lock(mutex);
    turned.wait(lock, [&] { return turn == band; });
    const bool done = reader->readBand(first, end, bytes, planes, reason);
    ++turn;
    lock.unlock();
    turned.notify_all();
    return done;
  }
};

// Channel c of rows held as `p` tells.
PlaneView viewOf(const RowPlanes& p, int c, const StillShape& s, int rows) {
  if (s.depth == 8) return planeView8(static_cast<const uint8_t*>(p.plane[c]), s.width, rows, p.stride, p.step);
  return planeView16(static_cast<const uint16_t*>(p.plane[c]), 16, s.width, rows, p.stride, p.step);
}

// Counts of a plane's noise gathered by bands on several workers.
struct SharedNoise {
  explicit SharedNoise(int depth) : counts(depth) {}
  std::mutex mutex;
  NoiseCounts counts;
  void add(const PlaneView& rows) {
    const std::lock_guard<std::mutex> lock(mutex);
    counts.add(rows);
  }
};

// The noise of each channel of each capture and of the result.
struct NoiseTally {
  std::vector<std::vector<std::unique_ptr<SharedNoise>>> inputs;  // [input][channel]
  std::vector<std::unique_ptr<SharedNoise>> result;               // [channel]

  double mean(const std::vector<std::unique_ptr<SharedNoise>>& channels, int scale) const {
    double sum = 0.0;
    for (const auto& c : channels) sum += c->counts.estimate();
    return sum / static_cast<double>(channels.size()) * scale;
  }
};

// Bands of `rows` rows (even, so that noise blocks stay whole) over a still's height.
struct BandGrid {
  int height = 0;
  int rows = 2;
  int count() const { return (height + rows - 1) / rows; }
  int first(int band) const { return band * rows; }
  int end(int band) const { return std::min(height, (band + 1) * rows); }
};

// Runs work(band) on every band, from any worker, or one after the other on
// this thread where the reader takes its rows in order; false once one failed.
bool eachBand(int count, bool inOrder, const std::function<bool(int)>& work) {
  std::mutex mutex;
  bool failed = false;
  if (inOrder) {
    for (int b = 0; b < count; ++b) {
      if (!work(b)) return false;
    }
    return true;
  }
  runBands(
      count,
      [&](int b) {
        {
          const std::lock_guard<std::mutex> lock(mutex);
          if (failed) return;
        }
        if (!work(b)) {
          const std::lock_guard<std::mutex> lock(mutex);
          failed = true;
        }
      },
      [&](int) { return !failed; });
  return !failed;
}

// The first pass of a registration: one capture read whole by bands, its
// registration channel (green, or grey) kept at full size and, when asked,
// its channels' noise counted. Only that one channel is held.
bool readRegistrationChannel(Capture& capture, Picture& kept, std::vector<std::unique_ptr<SharedNoise>>* noise,
                             std::string& reason) {
  const StillShape& s = capture.shape();
  const int keep = s.channels == 3 ? 1 : 0;
  kept = Picture::allocate(s.width, s.height, 1, s.depth);
  const BandGrid grid{s.height, 64};
  std::mutex failure;
  return eachBand(grid.count(), capture.reader->inOrder(), [&](int b) {
    const int first = grid.first(b), end = grid.end(b);
    const size_t planeBytes = static_cast<size_t>(grid.rows) * s.width * sampleBytes(s.depth);
    thread_local std::vector<uint8_t> others;
    if (others.size() < planeBytes * 3) others.resize(planeBytes * 3);
    RowPlanes to;
    to.first = first;
    to.stride = s.width;
    to.depth = s.depth;
    for (int c = 0; c < s.channels; ++c) {
      to.plane[c] = c == keep ? (s.depth == 8 ? static_cast<void*>(kept.row8(0, first))
                                              : static_cast<void*>(kept.row16(0, first)))
                              : static_cast<void*>(others.data() + planeBytes * static_cast<size_t>(c));
    }
    std::string why;
    if (!capture.reader->readRows(first, end, to, why)) {
      const std::lock_guard<std::mutex> lock(failure);
      if (reason.empty()) reason = why;
      return false;
    }
    if (noise) {
      for (int c = 0; c < s.channels; ++c) (*noise)[static_cast<size_t>(c)]->add(viewOf(to, c, s, end - first));
    }
    return true;
  });
}

// A reader that gave its rows in order has given them: the stacking pass
// reads them again from a fresh one.
bool reopenIfRead(Capture& capture, std::string& reason) {
  if (!capture.reader->inOrder()) return true;
  capture.reader = openStill(capture.path, reason);
  return capture.reader != nullptr;
}

// A worker's buffers for the stacking pass, kept from band to band.
struct BandWork {
  BandWork(int width, int count) : stacker(width, count) {}
  RowStacker stacker;
  std::vector<std::vector<uint8_t>> inputRows;  // per capture: its band's rows, channel after channel
  std::vector<RowPlanes> planes;                // where those lie
  std::vector<HeldRows> held;
};

// What a band gives the writer: its rows at the output's depth, unless it
// stored them into the file itself.
struct FinishedBand {
  std::vector<uint8_t> bytes;
  RowPlanes planes;
  bool stored = false;
};

struct StillsStack {
  const StackJob& job;
  std::vector<std::unique_ptr<Capture>> captures;
  std::vector<InputShift> shifts;
  int width = 0, height = 0, channels = 1, workingDepth = 8, outputDepth = 8;
  PictureFormat format = PictureFormat::unknown;
  bool wantNoise = false;
  NoiseTally noise;
  std::vector<uint64_t> contributed;

  explicit StillsStack(const StackJob& j) : job(j) {}

  int checkOutput();
  int open();
  bool registerCaptures(std::string& failedFile, std::string& reason);
  bool stackAndWrite(StillWriter& writer, ProgressBar& bar, std::string& failedFile, std::string& reason);

  // Reads band b's rows of every capture into `work`; what a per-sample
  // mark of the band's values would see lies in work.planes once it returns.
  bool readBand(int b, const BandGrid& grid, BandWork& work, std::string& failedFile, std::string& reason);
  // False when the band's rows cannot be stacked together.
  bool stackBand(int b, const BandGrid& grid, BandWork& work, FinishedBand& out);
};

int StillsStack::checkOutput() {
  format = formatOfName(job.output);
  if (format == PictureFormat::unknown) {
    return fileError(job.output, "unknown picture format (the name should end in .bmp, .png, .tif or .tiff)");
  }
  if (format == PictureFormat::bmp && job.depth == 16) {
    return fileError(job.output, "BMP holds 8 bits per channel, not 16");
  }
  return kExitDone;
}

int StillsStack::open() {
  const size_t n = job.inputs.size();
  // Every input's headers first: a refused file stops the run before any
  // picture is read, and those decoded whole must fit in memory together.
  uint64_t held = 0, largestReader = 0;
  for (size_t i = 0; i < n; ++i) {
    PictureHeader header;
    std::string reason;
    if (!readPictureHeader(job.inputs[i], header, reason)) return fileError(job.inputs[i], "cannot read: " + reason);
    if (!readsRowByRow(job.inputs[i])) held += header.pictureBytes() + header.readerBytes;
    largestReader = std::max(largestReader, header.readerBytes);
  }
  const uint64_t budget = pictureMemoryBudget();
  if (held > budget) {
    std::fprintf(stderr, "%s: not enough memory for the %zu pictures decoded whole (%llu MiB)\n", programName(), n,
                 static_cast<unsigned long long>((held + largestReader) >> 20));
    return kExitFailed;
  }
  bool any16 = false, anyRgb = false;
  for (size_t i = 0; i < n; ++i) {
    auto capture = std::make_unique<Capture>();
    capture->path = job.inputs[i];
    std::string reason;
    capture->reader = openStill(capture->path, reason);
    if (!capture->reader) return fileError(job.inputs[i], "cannot read: " + reason);
    const StillShape& s = capture->shape();
    const StillShape& first = i == 0 ? s : captures[0]->shape();
    if (s.width != first.width || s.height != first.height) {
      return fileError(job.inputs[i], "size " + std::to_string(s.width) + " x " + std::to_string(s.height) +
                                          " differs from " + job.inputs[0] + "'s " + std::to_string(first.width) +
                                          " x " + std::to_string(first.height));
    }
    any16 = any16 || s.depth == 16;
    anyRgb = anyRgb || s.channels == 3;
    captures.push_back(std::move(capture));
  }
  width = captures[0]->shape().width;
  height = captures[0]->shape().height;
  workingDepth = any16 || job.depth == 16 ? 16 : 8;
  outputDepth = job.depth ? job.depth : (format == PictureFormat::bmp ? 8 : workingDepth);
  channels = anyRgb ? 3 : 1;
  shifts.assign(n, InputShift{});
  contributed.assign(n, 0);
  return kExitDone;
}

bool StillsStack::registerCaptures(std::string& failedFile, std::string& reason) {
  // Registration on green (or grey): the channel with most of the detail.
  // The reference's channel is held for the estimator; each other capture's
  // only while it is registered.
  Picture reference;
  auto noiseOf = [&](size_t i) { return wantNoise ? &noise.inputs[i] : nullptr; };
  if (!readRegistrationChannel(*captures[0], reference, noiseOf(0), reason)) {
    failedFile = captures[0]->path;
    return false;
  }
  if (!reopenIfRead(*captures[0], reason)) {
    failedFile = captures[0]->path;
    return false;
  }
  const ShiftEstimator estimator(reference.plane(0), job.search, job.threads);
  for (size_t i = 1; i < captures.size(); ++i) {
    Picture moving;
    if (!readRegistrationChannel(*captures[i], moving, noiseOf(i), reason)) {
      failedFile = captures[i]->path;
      return false;
    }
    if (!reopenIfRead(*captures[i], reason)) {
      failedFile = captures[i]->path;
      return false;
    }
    const Shift shift = estimator.estimate(moving.plane(0));
    shifts[i].dx = shift.dx;
    shifts[i].dy = shift.dy;
    if (job.align == Align::rows) shifts[i].rowDx = estimator.rowShifts(moving.plane(0), shift);
  }
  return true;
}

bool StillsStack::readBand(int b, const BandGrid& grid, BandWork& work, std::string& failedFile, std::string& reason) {
  const int y0 = grid.first(b), y1 = grid.end(b);
  for (size_t i = 0; i < captures.size(); ++i) {
    Capture& capture = *captures[i];
    const StillShape& s = capture.shape();
    // The rows this band reaches after the capture's move.
    const int first = std::clamp(y0 + shifts[i].dy, 0, height), end = std::clamp(y1 + shifts[i].dy, 0, height);
    RowPlanes& to = work.planes[i];
    if (!capture.read(b, first, end, work.inputRows[i], to, reason)) {
      failedFile = capture.path;
      return false;
    }
    // Unmoved captures count their noise here; moved ones did in the first pass.
    if (wantNoise && job.align == Align::none) {
      for (int c = 0; c < s.channels; ++c) noise.inputs[i][static_cast<size_t>(c)]->add(viewOf(to, c, s, end - first));
    }
  }
  return true;
}

bool StillsStack::stackBand(int b, const BandGrid& grid, BandWork& work, FinishedBand& out) {
  const int y0 = grid.first(b), rows = grid.end(b) - y0;
  const size_t n = captures.size();
  const size_t planeSamples = static_cast<size_t>(rows) * static_cast<size_t>(width);
  std::vector<uint8_t> result(planeSamples * static_cast<size_t>(channels) * sampleBytes(workingDepth));
  StackOptions options;
  options.method = job.method;
  options.threshold = job.threshold * (workingDepth == 16 ? 257 : 1);
  options.shifts = shifts;
  for (int c = 0; c < channels; ++c) {
    for (size_t i = 0; i < n; ++i) {
      const StillShape& s = captures[i]->shape();
      const RowPlanes& p = work.planes[i];
      const int rowsHeld = std::clamp(grid.end(b) + shifts[i].dy, 0, height) - p.first;
      work.held[i] = {viewOf(p, s.channels == 3 ? c : 0, s, rowsHeld), p.first, height};
    }
    void* plane = result.data() + planeSamples * sampleBytes(workingDepth) * static_cast<size_t>(c);
    const PlaneTarget target{
        plane, workingDepth == 8 ? SampleType::u8 : SampleType::u16, workingDepth, width, rows, width, 1};
    if (work.stacker.stack(target, y0, height, work.held, options) != StackError::none) return false;
    if (wantNoise) noise.result[static_cast<size_t>(c)]->add(target.view());
  }
  out.planes = {};
  out.planes.first = y0;
  out.planes.stride = width;
  out.planes.depth = outputDepth;
  if (outputDepth == workingDepth) {
    out.bytes = std::move(result);
  } else {
    // 16 bits to 8: v / 257 rounded to nearest (257 is odd, so there is no tie).
    out.bytes.resize(planeSamples * static_cast<size_t>(channels));
    const uint16_t* in = reinterpret_cast<const uint16_t*>(result.data());
    for (size_t k = 0; k < out.bytes.size(); ++k) {
      const uint32_t v = in[k], q = v / 257;
      out.bytes[k] = static_cast<uint8_t>(q + (2 * (v - q * 257) > 257 ? 1 : 0));
    }
  }
  for (int c = 0; c < channels; ++c) {
    out.planes.plane[c] = out.bytes.data() + planeSamples * sampleBytes(outputDepth) * static_cast<size_t>(c);
  }
  return true;
}

bool StillsStack::stackAndWrite(StillWriter& writer, ProgressBar& bar, std::string& failedFile, std::string& reason) {
  size_t rowBytes = 0;
  for (const auto& c : captures)
    rowBytes += static_cast<size_t>(c->shape().width) * c->shape().channels * sampleBytes(c->shape().depth);
  const int workers = bandThreads();
  const int bandRows = static_cast<int>(std::clamp<uint64_t>(kBandBytes / (uint64_t(workers) * rowBytes), 2, 64)) & ~1;
  const BandGrid grid{height, bandRows};
  const int bands = grid.count();

  std::mutex mutex;  // guards what follows
  std::vector<std::unique_ptr<BandWork>> idle;
  std::vector<std::unique_ptr<BandWork>> all;
  std::map<int, FinishedBand> finished;
  bool failed = false;

  auto takeWork = [&] {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!idle.empty()) {
      std::unique_ptr<BandWork> w = std::move(idle.back());
      idle.pop_back();
      return w;
    }
    auto w = std::make_unique<BandWork>(width, static_cast<int>(captures.size()));
    w->inputRows.resize(captures.size());
    w->planes.resize(captures.size());
    w->held.resize(captures.size());
    return w;
  };
  auto fail = [&](const std::string& file, const std::string& why) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!failed) {
      failed = true;
      failedFile = file;
      reason = why;
    }
  };

  runBands(
      bands,
      [&](int b) {
        {
          const std::lock_guard<std::mutex> lock(mutex);
          if (failed) return;
        }
        std::unique_ptr<BandWork> work = takeWork();
        std::string file, why;
        FinishedBand out;
        bool read = readBand(b, grid, *work, file, why);
        if (read && !stackBand(b, grid, *work, out)) {
          read = false;
          file = job.inputs[0];
          why = "the captures cannot be stacked together";
        }
        if (read && writer.storeRowsInPlace(grid.first(b), grid.end(b), out.planes)) {
          out.bytes = {};
          out.stored = true;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        if (read) {
          finished.emplace(b, std::move(out));
        } else if (!failed) {
          failed = true;
          failedFile = file;
          reason = why;
        }
        idle.push_back(std::move(work));
      },
      [&](int b) {
        FinishedBand band;
        {
          const std::lock_guard<std::mutex> lock(mutex);
          if (failed) return false;
          band = std::move(finished.at(b));
          finished.erase(b);
        }
        std::string why;
        if (band.stored) {
          writer.rowsStored(grid.first(b), grid.end(b));
        } else if (!writer.writeRows(grid.first(b), grid.end(b), band.planes, why)) {
          fail(job.output, "cannot write: " + why);
          return false;
        }
        bar.show(grid.end(b), height);
        return true;
      },
      true);
  for (auto& w : idle) {
    const std::vector<uint64_t>& counts = w->stacker.contributed();
    for (size_t i = 0; i < contributed.size() && i < counts.size(); ++i) contributed[i] += counts[i];
  }
  return !failed;
}

}  // namespace

int runStillsStack(const StackJob& job) {
  if (job.threads > 0) bandPlan().threads = job.threads;
  StillsStack stack(job);
  if (const int status = stack.checkOutput(); status != kExitDone) return status;
  // The report's place is tried before the work; it is saved with the picture.
  RunFiles files({job.report, {}});
  if (std::string message; !files.openTexts(message)) {
    std::fprintf(stderr, "%s: %s\n", programName(), message.c_str());
    return kExitFailed;
  }
  if (const int status = stack.open(); status != kExitDone) return status;
  const size_t n = job.inputs.size();
  const bool terminal = ::isatty(STDERR_FILENO);
  stack.wantNoise = !job.report.empty() || terminal;
  if (stack.wantNoise) {
    stack.noise.inputs.resize(n);
    for (size_t i = 0; i < n; ++i) {
      for (int c = 0; c < stack.captures[i]->shape().channels; ++c)
        stack.noise.inputs[i].push_back(std::make_unique<SharedNoise>(stack.captures[i]->shape().depth));
    }
    for (int c = 0; c < stack.channels; ++c)
      stack.noise.result.push_back(std::make_unique<SharedNoise>(stack.workingDepth));
  }
  std::string failedFile, reason;
  if (job.align != Align::none && !stack.registerCaptures(failedFile, reason)) {
    return fileError(failedFile, "cannot read: " + reason);
  }
  Failure failure;
  ReplacingFile* file = files.outputs().add(job.output, failure);
  if (!file) return fileError(job.output, "cannot write: " + englishText(failure));
  std::unique_ptr<StillWriter> writer =
      createStill(*file, stack.format, {stack.width, stack.height, stack.channels, stack.outputDepth}, reason);
  if (!writer) return fileError(job.output, "cannot write: " + reason);
  ProgressBar bar(terminal);
  if (!stack.stackAndWrite(*writer, bar, failedFile, reason)) {
    const bool plain = failedFile == job.output || reason == "the captures cannot be stacked together";
    return fileError(failedFile, plain ? reason : "cannot read: " + reason);
  }
  bar.finish();

  const int scale8 = stack.workingDepth == 16 ? 257 : 1;
  StackReport report =
      reportOfJob(job, stack.width, stack.height, stack.channels, stack.workingDepth, stack.outputDepth);
  report.inputs.resize(n);
  const double samples = static_cast<double>(stack.width) * stack.height * stack.channels;
  for (size_t i = 0; i < n; ++i) {
    InputReport& in = report.inputs[i];
    in.file = job.inputs[i];
    in.shift = {stack.shifts[i].dx, stack.shifts[i].dy};
    in.rowDx = stack.shifts[i].rowDx;
    in.contributed = static_cast<double>(stack.contributed[i]) / samples;
    if (stack.wantNoise) {
      in.noise = stack.noise.mean(stack.noise.inputs[i], stack.captures[i]->shape().depth == 8 ? scale8 : 1);
    }
  }
  if (stack.wantNoise) report.resultNoise = stack.noise.mean(stack.noise.result, 1);

  if (!writer->finish(reason)) return fileError(job.output, "cannot write: " + reason);
  writer.reset();
  // The picture and the report take their names together.
  if (std::string message; !files.commit({job.report.empty() ? std::string() : reportJson(report), {}}, message)) {
    std::fprintf(stderr, "%s: %s\n", programName(), message.c_str());
    return kExitFailed;
  }
  if (terminal) std::fputs(reportTable(report).c_str(), stderr);
  return kExitDone;
}

}  // namespace quorvel::stack
