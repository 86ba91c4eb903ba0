// The stills stacked whole, for the runs that must see every capture at
// once before stacking: dropouts found across the captures, the reference
// chosen among them.
#include "stack_command/stills_whole.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "pictures/picture_files.h"
#include "platform/exit_status.h"
#include "platform/program_name.h"
#include "platform/progress_bar.h"
#include "raster/row_bands.h"
#include "stack/dropouts.h"
#include "stack_command/dropout_steps.h"
#include "stack_command/run_files.h"
#include "stack_command/stack_options.h"
#include "stack_command/stack_report.h"

namespace quorvel::stack {
namespace {

// The memory the readers side by side may hold beside the pictures: a
// reader waits until its share is free (each fits alone, as was checked).
class ReaderMemory {
 public:
  explicit ReaderMemory(uint64_t bytes) : free_(bytes) {}

  class Share {
   public:
    Share(ReaderMemory& memory, uint64_t bytes) : memory_(memory), bytes_(bytes) {
      std::unique_lock<std::mutex> lock(memory_.mutex_);
      memory_.freed_.wait(lock, [&] { return bytes_ <= memory_.free_; });
      memory_.free_ -= bytes_;
    }
    ~Share() {
      {
        const std::lock_guard<std::mutex> lock(memory_.mutex_);
        memory_.free_ += bytes_;
      }
      memory_.freed_.notify_all();
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

   private:
    ReaderMemory& memory_;
    uint64_t bytes_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  uint64_t free_;
};

int fileError(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "%s: %s: %s\n", programName(), file.c_str(), reason.c_str());
  return kExitFailed;
}

double meanNoise(const Picture& p, int scale, int threads) {
  double sum = 0.0;
  const int channels = p.channels();
  for (int c = 0; c < channels; ++c) sum += estimateNoise(p.plane(c), threads);
  return sum / channels * scale;
}

}  // namespace

int runWholeStills(const StackJob& s) {
  const PictureFormat format = formatOfName(s.output);
  if (format == PictureFormat::unknown) {
    return fileError(s.output, "unknown picture format (the name should end in .bmp, .png, .tif or .tiff)");
  }
  if (format == PictureFormat::bmp && s.depth == 16) return fileError(s.output, "BMP holds 8 bits per channel, not 16");
  // The report's place is tried before the work; it is saved with the picture.
  RunFiles files({s.report, {}});
  if (std::string message; !files.openTexts(message)) {
    std::fprintf(stderr, "%s: %s\n", programName(), message.c_str());
    return kExitFailed;
  }

  const size_t n = s.inputs.size();
  // Every input's headers first: a refused file stops the run before any
  // picture is read, and the pictures held with the result must fit in the
  // memory budget.
  std::vector<PictureHeader> headers(n);
  uint64_t held = 0, largestReader = 0;
  bool declared16 = s.depth == 16, declaredRgb = false;
  for (size_t i = 0; i < n; ++i) {
    std::string reason;
    if (!readPictureHeader(s.inputs[i], headers[i], reason)) return fileError(s.inputs[i], "cannot read: " + reason);
    held += headers[i].pictureBytes();
    largestReader = std::max(largestReader, headers[i].readerBytes);
    declared16 = declared16 || headers[i].depth == 16;
    declaredRgb = declaredRgb || headers[i].channels == 3;
  }
  held +=
      PictureHeader{headers[0].width, headers[0].height, declaredRgb ? 3 : 1, declared16 ? 16 : 8, 0}.pictureBytes();
  const uint64_t budget = pictureMemoryBudget();
  if (held > budget || budget - held < largestReader) {
    std::fprintf(stderr, "%s: not enough memory for the %zu pictures and the result (%llu MiB)\n", programName(), n,
                 static_cast<unsigned long long>((held + largestReader) >> 20));
    return kExitFailed;
  }
  std::vector<Picture> inputs(n);
  bool any8 = false, any16 = false, anyRgb = false;
  // The captures are read side by side while their readers' buffers fit
  // in the budget beside the pictures; the files that pass through a whole
  // copy first (compressed BMP, interlaced PNG) one at a time, so at most
  // one such copy is held beside the pictures.
  std::vector<std::string> reasons(n);
  std::vector<char> read(n, 0);
  std::mutex wholeCopy;
  ReaderMemory readers(budget - held);
  forEachBand(static_cast<int>(n), 1, s.threads, [&](int, int first, int end) {
    for (size_t i = static_cast<size_t>(first); i < static_cast<size_t>(end); ++i) {
      std::unique_lock<std::mutex> lock(wholeCopy, std::defer_lock);
      if (!readsRowByRow(s.inputs[i])) lock.lock();
      const ReaderMemory::Share share(readers, headers[i].readerBytes);
      read[i] = readPicture(s.inputs[i], inputs[i], reasons[i]);
    }
  });
  for (size_t i = 0; i < n; ++i) {
    if (!read[i]) return fileError(s.inputs[i], "cannot read: " + reasons[i]);
    const Picture& p = inputs[i];
    if (p.width() != inputs[0].width() || p.height() != inputs[0].height()) {
      return fileError(s.inputs[i], "size " + std::to_string(p.width()) + " x " + std::to_string(p.height()) +
                                        " differs from " + s.inputs[0] + "'s " + std::to_string(inputs[0].width()) +
                                        " x " + std::to_string(inputs[0].height()));
    }
    (p.depth() == 8 ? any8 : any16) = true;
    anyRgb = anyRgb || p.channels() == 3;
  }
  // The reference goes first: the stack registers to it and falls back on it
  // where no capture covers a pixel. captureOf[k] is the command line's place of inputs[k].
  std::vector<size_t> captureOf(n);
  for (size_t i = 0; i < n; ++i) captureOf[i] = i;
  std::vector<std::string> names = s.inputs;
  const int workingDepth = any16 || s.depth == 16 ? 16 : 8;
  const int lumaChannels = anyRgb ? 3 : 1;
  const int32_t dropoutThreshold = s.dropoutThreshold * lumaChannels * (workingDepth == 16 ? 257 : 1);
  std::string referenceWhy;
  size_t referenceIndex = s.reference > 0 ? static_cast<size_t>(s.reference - 1) : 0;
  if (s.reference == 0) {
    const ReferenceChoice choice =
        chooseReference(lumaSources(inputs, lumaChannels, workingDepth), dropoutThreshold, s.threads);
    referenceIndex = choice.index;
    referenceWhy = choice.why;
  } else if (s.referenceGiven) {
    referenceWhy = "given";
  }
  if (referenceIndex != 0) {
    std::rotate(captureOf.begin(), captureOf.begin() + static_cast<ptrdiff_t>(referenceIndex),
                captureOf.begin() + static_cast<ptrdiff_t>(referenceIndex) + 1);
    std::rotate(inputs.begin(), inputs.begin() + static_cast<ptrdiff_t>(referenceIndex),
                inputs.begin() + static_cast<ptrdiff_t>(referenceIndex) + 1);
    for (size_t k = 0; k < n; ++k) names[k] = s.inputs[captureOf[k]];
  }
  const int outputDepth = s.depth ? s.depth : (format == PictureFormat::bmp ? 8 : workingDepth);
  const int channels = anyRgb ? 3 : 1;
  const int width = inputs[0].width(), height = inputs[0].height();
  const int scale8 = workingDepth == 16 ? 257 : 1;
  const bool terminal = ::isatty(STDERR_FILENO);
  const bool wantNoise = !s.report.empty() || terminal;

  StackReport report = reportOfJob(s, width, height, channels, workingDepth, outputDepth);
  report.inputs.resize(n);
  report.dropouts = s.detectDropouts;
  if (!referenceWhy.empty()) {
    report.reference = static_cast<int>(referenceIndex) + 1;
    report.referenceWhy = referenceWhy;
  }

  // Registration on green (or grey): the channel with most of the detail.
  std::vector<InputShift> shifts(n);
  if (s.align != Align::none) {
    const PlaneView reference = inputs[0].plane(1);
    const ShiftEstimator estimator(reference, s.search, s.threads);
    for (size_t i = 1; i < n; ++i) {
      const PlaneView moving = inputs[i].plane(1);
      const Shift shift = estimator.estimate(moving);
      shifts[i].dx = shift.dx;
      shifts[i].dy = shift.dy;
      if (s.align == Align::rows) shifts[i].rowDx = estimator.rowShifts(moving, shift);
    }
  }

  DropoutDetection detection;
  if (s.detectDropouts) {
    const std::vector<LumaSource> sources = lumaSources(inputs, lumaChannels, workingDepth);
    DropoutOptions options;
    options.shifts = shifts;
    options.threshold = dropoutThreshold;
    options.threads = s.threads;
    if (detectDropouts(sources, options, detection) != StackError::none) {
      return fileError(s.inputs[0], "the captures cannot be stacked together");
    }
  }

  ProgressBar bar(terminal);
  Picture result = Picture::allocate(width, height, channels, workingDepth);
  std::vector<uint64_t> contributed(n, 0);
  std::vector<PlaneView> views(n);
  for (int c = 0; c < channels; ++c) {
    for (size_t i = 0; i < n; ++i) views[i] = inputs[i].plane(c);
    std::vector<uint64_t> counts;
    StackOptions options;
    options.method = s.method;
    options.threshold = s.threshold * scale8;
    options.shifts = shifts;
    options.threads = s.threads;
    options.contributed = &counts;
    if (s.detectDropouts) options.dropouts = &detection.marks;
    options.progress = [&](int rows) { bar.show(static_cast<long long>(c) * height + rows, 1LL * channels * height); };
    const StackError error = stackPlanes(result.target(c), views, options);
    if (error != StackError::none) return fileError(s.inputs[0], "the captures cannot be stacked together");
    for (size_t i = 0; i < n; ++i) contributed[i] += counts[i];
  }
  bar.finish();
  DropoutMarks holes;
  if (s.detectDropouts) {
    holes = dropoutHoles(detection.marks, width, shifts);
    for (int c = 0; c < channels; ++c) fillHoles(result.target(c), holes);
  }

  const double samples = static_cast<double>(width) * height * channels;
  for (size_t i = 0; i < n; ++i) {
    InputReport& in = report.inputs[captureOf[i]];
    in.file = names[i];
    in.shift = {shifts[i].dx, shifts[i].dy};
    in.rowDx = shifts[i].rowDx;
    in.contributed = static_cast<double>(contributed[i]) / samples;
    if (wantNoise) in.noise = meanNoise(inputs[i], inputs[i].depth() == 8 ? scale8 : 1, s.threads);
    if (s.detectDropouts) {
      in.dropoutSamples = detection.marks.samples(static_cast<int>(i));
      in.dropoutRuns = detection.marks.runs(static_cast<int>(i)).size();
      for (const DropoutRun& r : detection.marks.runs(static_cast<int>(i))) {
        for (int x = r.x0; x < r.x1; ++x) in.filled += holes.marked(0, x, r.y);
      }
    }
  }
  if (s.detectDropouts) report.filled = holes.samples(0);
  if (wantNoise) report.resultNoise = meanNoise(result, 1, s.threads);
  // The captures are done with; the output's own copy may need their room,
  // and what the heap keeps would count twice.
  inputs.clear();
  inputs.shrink_to_fit();
  ::malloc_trim(0);
  if (outputDepth == 8) result = toDepth8(std::move(result), s.threads);
  Picture map;
  if (!s.dropoutMap.empty()) map = dropoutMapPicture(detection.marks, captureOf, width, height);

  std::string message;
  if (!s.dropoutMap.empty()) {
    // The map joins the run's files: saved with the output, or neither is.
    Failure failure;
    std::string reason;
    ReplacingFile* file = files.outputs().add(s.dropoutMap, failure);
    if (!file) return fileError(s.dropoutMap, "cannot write: " + englishText(failure));
    if (!writePictureTo(*file, map, PictureFormat::png, reason))
      return fileError(s.dropoutMap, "cannot write: " + reason);
  }
  if (!saveStill(files, s.output, result, format, {s.report.empty() ? std::string() : reportJson(report), {}},
                 message)) {
    std::fprintf(stderr, "%s: %s\n", programName(), message.c_str());
    return kExitFailed;
  }
  if (terminal) std::fputs(reportTable(report).c_str(), stderr);
  return kExitDone;
}

}  // namespace quorvel::stack
