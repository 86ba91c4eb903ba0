#include "stack_command/stack_command.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include "pictures/picture_files.h"
#include "platform/progress_bar.h"
#include "stack/row_bands.h"
#include "stack_command/run_files.h"
#include "stack_command/stack_report.h"
#include "stack_command/video_command.h"

namespace quorvel::stack {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;
constexpr int kExitFile = 3;

struct Settings {
  std::string method = "mean";
  int threshold = 16;
  std::string align = "none";
  int search = 16;
  int depth = 0;  // 0: the working depth (8 for BMP)
  int threads = 0;
  std::string report;
  std::string output;
  std::vector<std::string> inputs;
  // Video captures only.
  std::vector<std::string> offsets;
  std::string frames;
  int syncSearch = 50;
  bool keepPartial = false;
};

StackMethod methodOf(const std::string& name) {
  if (name == "mean") return StackMethod::mean;
  if (name == "median") return StackMethod::median;
  return StackMethod::smartMean;
}

int fileError(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "quorvel-cli: %s: %s\n", file.c_str(), reason.c_str());
  return kExitFile;
}

double meanNoise(const Picture& p, int scale, int threads) {
  double sum = 0.0;
  const int channels = p.channels();
  for (int c = 0; c < channels; ++c) sum += estimateNoise(p.plane(c), threads);
  return sum / channels * scale;
}

// Video inputs or a video output: the frames go through the video pipeline.
int runVideo(const Settings& s) {
  video::VideoStackSettings v;
  v.inputs = s.inputs;
  v.output = s.output;
  v.stack.method = methodOf(s.method);
  v.stack.threshold = s.threshold;
  v.stack.align = s.align == "shift"  ? video::VideoAlign::shift
                  : s.align == "rows" ? video::VideoAlign::rows
                                      : video::VideoAlign::none;
  v.stack.search = s.search;
  v.depth16 = s.depth == 16;
  v.threads = s.threads;
  v.sync.search = s.syncSearch;
  std::string error;
  for (const std::string& offset : s.offsets) {
    if (!video::parseOffsetOption(offset, v.offsets, error)) break;
  }
  if (error.empty() && !s.frames.empty()) video::parseFramesOption(s.frames, v.firstFrame, v.frameCount, error);
  if (!error.empty()) {
    std::fprintf(stderr, "quorvel-cli stack: %s\n", error.c_str());
    return kExitUsage;
  }
  v.keepPartial = s.keepPartial;
  return video::runVideoStackCommand(v, s.report);
}

int run(const Settings& s) {
  const PictureFormat format = formatOfName(s.output);
  if (format == PictureFormat::unknown) {
    return fileError(s.output, "unknown picture format (the name should end in .bmp, .png, .tif or .tiff)");
  }
  if (format == PictureFormat::bmp && s.depth == 16) return fileError(s.output, "BMP holds 8 bits per channel, not 16");
  // The report's place is tried before the work; it is saved with the picture.
  RunFiles files(s.report);
  if (std::string message; !files.openReport(message)) {
    std::fprintf(stderr, "quorvel-cli: %s\n", message.c_str());
    return kExitFile;
  }

  const size_t n = s.inputs.size();
  std::vector<Picture> inputs(n);
  bool any8 = false, any16 = false, anyRgb = false;
  // The captures are read side by side; the files that pass through a whole
  // copy first (compressed BMP, interlaced PNG) one at a time, so at most one
  // such copy is held beside the pictures.
  std::vector<std::string> reasons(n);
  std::vector<char> read(n, 0);
  std::mutex wholeCopy;
  forEachBand(static_cast<int>(n), 1, s.threads, [&](int, int first, int end) {
    for (size_t i = static_cast<size_t>(first); i < static_cast<size_t>(end); ++i) {
      std::unique_lock<std::mutex> lock(wholeCopy, std::defer_lock);
      if (!readsRowByRow(s.inputs[i])) lock.lock();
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
  const int workingDepth = any16 || s.depth == 16 ? 16 : 8;
  const int outputDepth = s.depth ? s.depth : (format == PictureFormat::bmp ? 8 : workingDepth);
  const int channels = anyRgb ? 3 : 1;
  const int width = inputs[0].width(), height = inputs[0].height();
  const int scale8 = workingDepth == 16 ? 257 : 1;
  const bool terminal = ::isatty(STDERR_FILENO);
  const bool wantNoise = !s.report.empty() || terminal;

  StackReport report;
  report.output = s.output;
  report.method = s.method;
  report.threshold = s.threshold * scale8;
  report.align = s.align;
  report.search = s.search;
  report.width = width;
  report.height = height;
  report.channels = channels;
  report.workingDepth = workingDepth;
  report.outputDepth = outputDepth;
  report.inputs.resize(n);

  // Registration on green (or grey): the channel with most of the detail.
  std::vector<InputShift> shifts(n);
  if (s.align != "none") {
    const PlaneView reference = inputs[0].plane(1);
    const ShiftEstimator estimator(reference, s.search, s.threads);
    for (size_t i = 1; i < n; ++i) {
      const PlaneView moving = inputs[i].plane(1);
      const Shift shift = estimator.estimate(moving);
      shifts[i].dx = shift.dx;
      shifts[i].dy = shift.dy;
      if (s.align == "rows") shifts[i].rowDx = estimateRowShifts(reference, moving, shift, s.search, s.threads);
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
    options.method = methodOf(s.method);
    options.threshold = s.threshold * scale8;
    options.shifts = shifts;
    options.threads = s.threads;
    options.contributed = &counts;
    options.progress = [&](int rows) { bar.show(static_cast<long long>(c) * height + rows, 1LL * channels * height); };
    const StackError error = stackPlanes(result.target(c), views, options);
    if (error != StackError::none) return fileError(s.inputs[0], "the captures cannot be stacked together");
    for (size_t i = 0; i < n; ++i) contributed[i] += counts[i];
  }
  bar.finish();

  const double samples = static_cast<double>(width) * height * channels;
  for (size_t i = 0; i < n; ++i) {
    InputReport& in = report.inputs[i];
    in.file = s.inputs[i];
    in.shift = {shifts[i].dx, shifts[i].dy};
    in.rowDx = shifts[i].rowDx;
    in.contributed = static_cast<double>(contributed[i]) / samples;
    if (wantNoise) in.noise = meanNoise(inputs[i], inputs[i].depth() == 8 ? scale8 : 1, s.threads);
  }
  if (wantNoise) report.resultNoise = meanNoise(result, 1, s.threads);
  // The captures are done with; the output's own copy may need their room,
  // and what the heap keeps would count twice.
  inputs.clear();
  inputs.shrink_to_fit();
  ::malloc_trim(0);
  if (outputDepth == 8) result = toDepth8(std::move(result), s.threads);

  std::string message;
  if (!saveStill(files, s.output, result, format, s.report.empty() ? std::string() : reportJson(report), message)) {
    std::fprintf(stderr, "quorvel-cli: %s\n", message.c_str());
    return kExitFile;
  }
  if (terminal) std::fputs(reportTable(report).c_str(), stderr);
  return kExitDone;
}

}  // namespace

int runStackCommand(int argc, char** argv) {
  // Pictures freed (the reader's surfaces) go back to the heap for the
  // next one instead of to the system, which would hand out fresh pages
  // that it must clear first.
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  Settings s;
  CLI::App app("Stacks 2 to 64 captures of one scene into one picture.", "quorvel-cli stack");
  app.add_option("--method", s.method,
                 "mean, median or smart-mean (the mean of the values within the threshold of the median)")
      ->check(CLI::IsMember({"mean", "median", "smart-mean"}))
      ->capture_default_str();
  app.add_option("--threshold", s.threshold, "smart-mean's threshold in 8-bit units (x 257 at 16 bits)")
      ->check(CLI::Range(0, 255))
      ->capture_default_str();
  app.add_option("--align", s.align, "none, shift (one translation per capture) or rows (then one shift per row)")
      ->check(CLI::IsMember({"none", "shift", "rows"}))
      ->capture_default_str();
  app.add_option("--search", s.search, "the largest shift searched, in pixels")
      ->check(CLI::Range(0, 1024))
      ->capture_default_str();
  app.add_option("--depth", s.depth, "bits per channel of the output (default: the inputs', 8 for BMP)")
      ->check(CLI::IsMember({8, 16}));
  app.add_option("--report", s.report, "writes what was done as JSON to this file");
  app.add_option("--threads", s.threads, "threads to stack on (0: every core); the result does not depend on it")
      ->check(CLI::Range(0, 1024))
      ->capture_default_str();
  app.add_option("--offset", s.offsets, "video: input N shows the first input's frame 0 at its frame K (N=K)");
  app.add_option("--frames", s.frames, "video: only the first input's frames START:COUNT (after sync)");
  app.add_option("--sync-search", s.syncSearch, "video: start offsets are searched within +- this many frames")
      ->check(CLI::Range(0, 100000))
      ->capture_default_str();
  app.add_flag("--keep-partial", s.keepPartial, "video: on Ctrl-C keep the frames written as a shorter file");
  app.add_option("-o,--output", s.output,
                 "the result: .bmp, .png, .tif or .tiff; for video .mkv or a numbered pattern (frames/%06d.png)")
      ->required();
  app.add_option("inputs", s.inputs,
                 "the captures: BMP, PNG or TIFF files of one size, or video captures (probed) or patterns")
      ->required();
  app.footer(
      "Exit status: 0 done; 2 usage error; 3 an input could not be read, the inputs differ in size, or the output's\n"
      "format or depth is not supported or it could not be written (nothing is written then); 4 a video\n"
      "stack was interrupted (the partial output is removed, or kept with --keep-partial).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return kExitDone;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "quorvel-cli stack: %s\nRun 'quorvel-cli stack --help' for the options.\n", e.what());
    return kExitUsage;
  }
  if (s.inputs.size() < 2 || s.inputs.size() > static_cast<size_t>(kMaxStackInputs)) {
    std::fprintf(stderr, "quorvel-cli stack: give 2 to %d inputs, not %zu\n", kMaxStackInputs, s.inputs.size());
    return kExitUsage;
  }
  if (std::string message; !checkReportPath(s.report, s.output, s.inputs, message)) {
    std::fprintf(stderr, "quorvel-cli stack: %s\n", message.c_str());
    return kExitUsage;
  }
  if (video::wantsVideoStack(s.inputs, s.output)) return runVideo(s);
  return run(s);
}

}  // namespace quorvel::stack
