#include "video/video_stack.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>

#include <tbb/global_control.h>
#include <tbb/parallel_pipeline.h>

#include "video/capture_reader.h"
#include "video/memory_plan.h"
#include "video/sample_depth.h"
#include "video/video_writer.h"

namespace quorvel::video {
namespace {

std::atomic<bool> interruptRequested{false};

extern "C" void onInterrupt(int) { interruptRequested.store(true); }

// Ctrl-C sets a flag the run looks at between frames, for as long as it lasts.
class InterruptCatcher {
 public:
  explicit InterruptCatcher(bool active) : active_(active) {
    interruptRequested.store(false);
    if (!active_) return;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
    sigaction(SIGTERM, &action, &previousTerm_);
  }
  ~InterruptCatcher() {
    if (!active_) return;
    sigaction(SIGINT, &previous_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
  }

 private:
  bool active_;
  struct sigaction previous_ {};
  struct sigaction previousTerm_ {};
};

// The thumbnails of `count` frames of a capture from frame `from` on.
struct ThumbnailRun {
  int64_t from = 0;
  std::vector<Thumbnail> thumbnails;
  const Thumbnail* at(int64_t i) const {
    return i >= from && i < from + static_cast<int64_t>(thumbnails.size()) ? &thumbnails[static_cast<size_t>(i - from)]
                                                                           : nullptr;
  }
  ThumbnailSource source() const {
    return [this](int64_t i) { return at(i); };
  }
};

bool readThumbnails(const std::string& path, int64_t from, int64_t count, ThumbnailRun& run, std::string& reason) {
  run.from = std::max<int64_t>(0, from);
  run.thumbnails.clear();
  std::unique_ptr<CaptureReader> reader = CaptureReader::open(path, reason);
  if (!reader) return false;
  if (run.from > 0 && !reader->seek(run.from, reason)) return reason.empty();
  DecodedFrame frame;
  for (int64_t i = from; i < from + count && !interruptRequested.load(); ++i) {
    if (i < 0) continue;
    if (!reader->next(frame, reason)) return reason.empty();
    run.thumbnails.push_back(std::move(frame.thumbnail));
  }
  return true;
}

struct Job {
  int64_t frame = 0;
  int64_t pts = 0;
  std::vector<int> captures;  // 0-based, which captures give a frame
  std::vector<FramePtr> inputs;
  FramePtr output;
  FrameStackResult stacked;
  bool measureNoise = false;
  std::vector<double> inputNoise;  // per entry of `captures`
  double outputNoise = 0;
};

std::string clock(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

class ProgressBar {
 public:
  ProgressBar(std::FILE* to, int64_t total) : to_(to), total_(total), start_(std::chrono::steady_clock::now()) {}

  void update(int64_t done, bool force = false) {
    if (!to_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - shown_ < std::chrono::milliseconds(200)) return;
    shown_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fps = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    constexpr int kWidth = 30;
    std::string bar;
    std::string left = "?";
    if (total_ > 0) {
      const int filled = static_cast<int>(std::min<int64_t>(kWidth, done * kWidth / total_));
      bar.assign(1, '[');
      bar.append(static_cast<size_t>(filled), '#');
      bar.append(static_cast<size_t>(kWidth - filled), '.');
      bar.append("] ");
      if (fps > 0) left = clock(static_cast<double>(std::max<int64_t>(0, total_ - done)) / fps);
    }
    std::fprintf(to_, "\r%s%lld/%lld frames  %.1f fps  %s left ", bar.c_str(), static_cast<long long>(done),
                 static_cast<long long>(total_), fps, left.c_str());
    std::fflush(to_);
  }
  void clear() {
    if (!to_) return;
    std::fprintf(to_, "\r%*s\r", 79, "");
    std::fflush(to_);
  }

 private:
  std::FILE* to_;
  int64_t total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point shown_{};
};

double noiseOf(const AVFrame& frame, const FrameLayout& layout) {
  const stack::PlaneView plane =
      layout.bits > 8 ? stack::planeView16(reinterpret_cast<const uint16_t*>(frame.data[0]), layout.bits,
                                           layout.width[0], layout.height[0], frame.linesize[0] / 2)
                      : stack::planeView8(frame.data[0], layout.width[0], layout.height[0], frame.linesize[0]);
  return stack::estimateNoise(plane, 1) * 255.0 / ((1 << layout.bits) - 1);
}

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (const double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

int medianOf(std::vector<int> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

std::string rateText(AVRational rate) {
  char text[48];
  if (rate.den == 1) {
    std::snprintf(text, sizeof text, "%d fps", rate.num);
  } else {
    std::snprintf(text, sizeof text, "%d/%d fps (%.3f)", rate.num, rate.den, av_q2d(rate));
  }
  return text;
}

constexpr int kNoiseEvery = 25;  // frames between noise measurements

// What placeCaptures finds.
struct Places {
  std::vector<std::unique_ptr<FrameWindow>> windows;  // each capture read from about its place on
  std::vector<int64_t> positions;                     // each capture's frame showing the first's firstFrame
  std::vector<float> floors;                          // each capture's noise floor
  std::vector<bool> unmatched;                        // no place found: the capture gives nothing
};

// Where each capture stands: its start offset found on the first frames,
// and for a later segment its place near the segment's first frame. A
// whole run reads the first frames once, in its own readers' windows
// (search + window frames stay in memory meanwhile); a later segment reads
// them with readers of their own.
VideoOutcome placeCaptures(const VideoStackSettings& settings, std::vector<std::unique_ptr<CaptureReader>>& readers,
                           int window, VideoStackReport& report, Places& places, std::string& reason) {
  const size_t n = settings.inputs.size();
  const SyncSettings& sync = settings.sync;
  const int64_t start = settings.firstFrame;
  const int capacity = window;
  std::vector<int64_t>& positions = places.positions;
  std::vector<float>& floors = places.floors;
  std::vector<bool>& unmatched = places.unmatched;
  std::vector<std::unique_ptr<FrameWindow>>& windows = places.windows;
  positions.assign(n, start);
  floors.assign(n, 0.0f);
  unmatched.assign(n, false);
  std::vector<std::string> failures(n);
  // After Ctrl-C no frame is there: the search ends at once.
  const auto windowSource = [](FrameWindow& w) {
    return ThumbnailSource([&w](int64_t c) -> const Thumbnail* {
      const DecodedFrame* f = c >= 0 && !interruptRequested.load() ? w.at(c) : nullptr;
      return f ? &f->thumbnail : nullptr;
    });
  };
  // Each capture on a thread of its own where one starts (the decoding
  // dominates), else on this one. A capture that cannot be read there
  // gives nothing, as one that is damaged later stops giving.
  const auto forEachCapture = [&](const std::function<void(size_t)>& body) {
    std::vector<std::thread> threads;
    for (size_t i = 1; i < n; ++i) {
      try {
        threads.emplace_back(body, i);
      } catch (const std::system_error&) {
        body(i);
      }
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 1; i < n; ++i) {
      if (!failures[i].empty()) unmatched[i] = true;
    }
    return true;
  };

  std::vector<ThumbnailRun> runs(n);
  ThumbnailSource refAtZero;
  if (start == 0) {
    for (size_t i = 0; i < n; ++i) windows.push_back(std::make_unique<FrameWindow>(std::move(readers[i]), 0, capacity));
    refAtZero = windowSource(*windows[0]);
  } else {
    if (!readThumbnails(settings.inputs[0], 0, sync.window, runs[0], reason)) {
      reason = settings.inputs[0] + ": " + reason;
      return VideoOutcome::fileFailed;
    }
    refAtZero = runs[0].source();
  }
  if (!refAtZero(0)) {
    const std::string broken = windows.empty() ? std::string() : windows[0]->failure();
    reason = settings.inputs[0] + ": " + (broken.empty() ? "no frames" : broken);
    return VideoOutcome::fileFailed;
  }
  const bool placed = forEachCapture([&](size_t i) {
    CaptureSummary& summary = report.captures[i];
    std::string& why = failures[i];
    const auto given = settings.offsets.find(static_cast<int>(i + 1));
    const int64_t from = given != settings.offsets.end() ? given->second : -sync.search;
    const int64_t count = given != settings.offsets.end() ? sync.window : 2 * sync.search + sync.window;
    if (start > 0 && !readThumbnails(settings.inputs[i], from, count, runs[i], why)) return;
    const ThumbnailSource cap = start == 0 ? windowSource(*windows[i]) : runs[i].source();
    if (given != settings.offsets.end()) {
      summary.offset = given->second;
      summary.offsetGiven = true;
      floors[i] = placementDistance(refAtZero, 0, cap, given->second, sync);
    } else {
      const Placement p = findPlacement(refAtZero, 0, cap, 0, sync);
      floors[i] = p.found ? p.noiseFloor : 0.0f;
      unmatched[i] = !p.found;
      summary.offset = p.found ? refinePlacement(refAtZero, 0, cap, p.frame, floors[i], sync) : 0;
    }
    positions[i] = summary.offset;
  });
  if (!placed) return VideoOutcome::fileFailed;

  if (start > 0) {
    // The readers open a little before where each capture should stand.
    for (size_t i = 0; i < n; ++i) {
      const int64_t first =
          i == 0 ? start - 1 : std::max<int64_t>(0, start + report.captures[i].offset - sync.search - sync.lookAhead);
      std::string why;
      if (first > 0 && !readers[i]->seek(first, why) && !why.empty()) {
        reason = settings.inputs[i] + ": " + why;
        return VideoOutcome::fileFailed;
      }
      windows.push_back(std::make_unique<FrameWindow>(std::move(readers[i]), first, capacity));
    }
    if (!windows[0]->at(start)) {
      reason = "--frames starts after the last frame of " + settings.inputs[0];
      return VideoOutcome::usage;
    }
    const ThumbnailSource refHere = windowSource(*windows[0]);
    const bool replaced = forEachCapture([&](size_t i) {
      if (unmatched[i]) return;
      const ThumbnailSource cap = windowSource(*windows[i]);
      const int64_t expected = start + report.captures[i].offset;
      const Placement p = findPlacement(refHere, start, cap, expected, sync);
      unmatched[i] = !p.found;
      positions[i] = p.found ? refinePlacement(refHere, start, cap, p.frame, floors[i], sync) : expected;
    });
    if (!replaced) return VideoOutcome::fileFailed;
  }
  for (size_t i = 1; i < n; ++i) windows[i]->dropBefore(positions[i]);
  windows[0]->dropBefore(std::max<int64_t>(0, start - 1));
  return VideoOutcome::done;
}

}  // namespace

VideoOutcome runVideoStack(const VideoStackSettings& settings, VideoStackReport& report, std::string& reason) {
  ReplacingFiles files;
  VideoOutcome outcome = runVideoStack(settings, files, report, reason);
  Failure failure;
  std::filesystem::path failed;
  if (leftOutput(settings, outcome, report) && !files.commit(failure, failed)) {
    reason = "cannot write " + failed.string() + ": " + englishText(failure);
    outcome = VideoOutcome::fileFailed;
  }
  return outcome;
}

VideoOutcome runVideoStack(const VideoStackSettings& settings, ReplacingFiles& files, VideoStackReport& report,
                           std::string& reason) {
  const auto started = std::chrono::steady_clock::now();
  // From the first moment: Ctrl-C while the captures open or are placed
  // ends the run as cleanly as later.
  InterruptCatcher catcher(settings.catchInterrupt);
  const size_t n = settings.inputs.size();
  report = VideoStackReport{};
  const int cores =
      settings.threads > 0 ? settings.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::optional<tbb::global_control> limit;
  if (settings.threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(cores));
  report.firstFrame = settings.firstFrame;

  // The first capture's frames tell the depth the stack runs at and what
  // the pipeline may run side by side within the memory budget.
  FrameLayout in;
  {
    std::string why;
    const std::unique_ptr<CaptureReader> probe = CaptureReader::open(settings.inputs[0], why, 1);
    if (!probe) {
      reason = settings.inputs[0] + ": " + why;
      return VideoOutcome::fileFailed;
    }
    in = probe->layout();
  }
  // The stack runs at the inputs' depth, or at 16 bits with --depth 16 (each
  // sample promoted first); --depth 8 reduces the result at the end.
  const int outBits = settings.depth ? settings.depth : in.bits;
  const FrameLayout work = outBits > in.bits ? layoutAtDepth(in, outBits) : in;
  const FrameLayout out = layoutAtDepth(in, outBits);
  if (out.format == AV_PIX_FMT_NONE || work.format == AV_PIX_FMT_NONE) {
    reason = "there is no " + std::to_string(outBits) + "-bit form of " + formatName(in.format);
    return VideoOutcome::fileFailed;
  }
  PipelineSizes sizes;
  sizes.captures = static_cast<int>(n);
  sizes.cores = cores;
  sizes.inputFrame = frameBytes(in);
  sizes.workFrame = frameBytes(work);
  sizes.outputFrame = frameBytes(out);
  if (!isPicturePattern(settings.output)) {
    sizes.encoderPacket = ffv1PacketBytes(frameBytes(out) / (out.bits > 8 ? 2 : 1));
    sizes.encoderState = kFfv1EncoderState;
  } else {
    sizes.encoderPacket = 2 * sizes.outputFrame;
  }
  sizes.minimumWindow = settings.sync.lookAhead + settings.sync.confirm + 2;
  const int64_t budget = settings.memory > 0 ? settings.memory : defaultVideoMemory(sizes);
  PipelinePlan plan;
  if (!planPipeline(sizes, budget, plan)) {
    reason = settings.inputs[0] + ": its " + std::to_string(in.width[0]) + "x" + std::to_string(in.height[0]) + " " +
             formatName(in.format) + " frames need at least " + std::to_string((plan.bytes >> 20) + 1) +
             " MiB to stack " + std::to_string(n) + " captures (--memory)";
    return VideoOutcome::fileFailed;
  }

  // Open every capture and check they can stack.
  std::vector<std::unique_ptr<CaptureReader>> readers;
  CaptureLimits limits;
  limits.decodedAhead = plan.decodedAhead;
  for (const std::string& path : settings.inputs) {
    std::string why;
    std::unique_ptr<CaptureReader> r = CaptureReader::open(path, why, plan.decoders, limits);
    if (!r) {
      reason = path + ": " + why;
      return VideoOutcome::fileFailed;
    }
    readers.push_back(std::move(r));
  }
  for (size_t i = 0; i < n; ++i) {
    const FrameLayout& other = readers[i]->layout();
    if (other.width[0] != in.width[0] || other.height[0] != in.height[0]) {
      reason = settings.inputs[i] + ": its frames are " + std::to_string(other.width[0]) + "x" +
               std::to_string(other.height[0]) + ", those of " + settings.inputs[0] + " " +
               std::to_string(in.width[0]) + "x" + std::to_string(in.height[0]);
      return VideoOutcome::fileFailed;
    }
    if (other.format != in.format) {
      reason = settings.inputs[i] + ": its frames are " + formatName(other.format) + ", those of " +
               settings.inputs[0] + " " + formatName(in.format);
      return VideoOutcome::fileFailed;
    }
  }
  for (size_t i = 1; i < n && !settings.mixedRates; ++i) {
    const AVRational rate = readers[i]->frameRate(), own = readers[0]->frameRate();
    if (av_cmp_q(rate, own) != 0) {
      reason = settings.inputs[i] + ": its frame rate is " + rateText(rate) + ", that of " + settings.inputs[0] + " " +
               rateText(own) + " (--mixed-rates by-frame stacks them frame by frame)";
      return VideoOutcome::fileFailed;
    }
  }
  const std::vector<uint16_t> promotion =
      work.bits != in.bits ? depthTable(in.bits, work.bits) : std::vector<uint16_t>{};
  const std::vector<uint16_t> reduction =
      out.bits != work.bits ? depthTable(work.bits, out.bits) : std::vector<uint16_t>{};
  report.output = settings.output;
  report.method = std::string(stack::methodName(settings.stack.method));
  report.threshold = static_cast<int>(static_cast<int64_t>(settings.stack.threshold) * ((1 << work.bits) - 1) / 255);
  report.align = std::string(stack::alignName(settings.stack.align));
  report.search = settings.stack.search;
  report.format = formatName(out.format);
  report.width = out.width[0];
  report.height = out.height[0];
  report.frameRate = readers[0]->frameRate();
  report.captures.resize(n);
  for (size_t i = 0; i < n; ++i) report.captures[i].path = settings.inputs[i];

  const SyncSettings& sync = settings.sync;
  const int64_t start = settings.firstFrame;
  WriterSettings ws;
  ws.path = settings.output;
  ws.layout = out;
  ws.source = readers[0]->codec();
  ws.timeBase = readers[0]->stream()->time_base;
  ws.frameRate = report.frameRate;
  ws.audioFrom = settings.inputs[0];
  ws.firstNumber = start + 1;
  ws.threads = settings.threads;
  ws.encoders = plan.encoders;
  std::string why;
  // The output must be able to hold the frames before any is decoded.
  if (!VideoWriter::check(ws, why)) {
    reason = settings.output + ": " + why;
    return VideoOutcome::fileFailed;
  }
  Places places;
  const VideoOutcome placed = placeCaptures(settings, readers, plan.window, report, places, reason);
  if (interruptRequested.load()) {
    reason = "interrupted; no output written";
    report.interrupted = true;
    return VideoOutcome::interrupted;
  }
  if (placed != VideoOutcome::done) return placed;
  std::vector<std::unique_ptr<FrameWindow>>& windows = places.windows;
  const std::vector<int64_t>& positions = places.positions;
  const std::vector<float>& floors = places.floors;
  const std::vector<bool>& unmatched = places.unmatched;
  const int tokens = plan.stacking;
  const CaptureReader& first = windows[0]->reader();
  const AVRational timeBase = first.stream()->time_base;
  const int64_t frameDuration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(report.frameRate), timeBase));

  std::unique_ptr<VideoWriter> writer = VideoWriter::open(ws, files, why);
  if (!writer) {
    reason = settings.output + ": " + why;
    return VideoOutcome::fileFailed;
  }

  if (start > 0) {
    const DecodedFrame* f = windows[0]->at(start);
    if (f && f->pts != AV_NOPTS_VALUE) writer->setAudioStart(f->pts);
  }

  std::vector<CaptureTracker> trackers;
  for (size_t i = 0; i < n; ++i) {
    trackers.emplace_back(static_cast<int>(i + 1), positions[i], floors[i], sync);
  }
  for (size_t i = 1; i < n; ++i) {
    if (unmatched[i]) {
      report.desyncs.push_back(Desync{start, static_cast<int>(i + 1), DesyncKind::stopped, 1});
      report.captures[i].stoppedAt = start;
    }
  }

  const int64_t hint = first.frameCountHint();
  int64_t total = hint > 0 ? std::max<int64_t>(0, hint - start) : 0;
  if (settings.frameCount >= 0) total = total > 0 ? std::min(total, settings.frameCount) : settings.frameCount;
  ProgressBar progress(settings.progress, total);

  const int64_t end =
      settings.frameCount >= 0 && settings.frameCount < INT64_MAX - start ? start + settings.frameCount : INT64_MAX;
  int64_t nextFrame = start;
  bool reachedEnd = false;
  std::atomic<bool> failed{false};
  std::string failure;
  std::vector<std::vector<int>> dxs(n), dys(n);
  std::vector<uint64_t> contributed(n, 0);
  std::vector<std::vector<double>> noises(n);
  std::vector<double> outputNoise;
  int64_t written = 0;
  int64_t nextPts = AV_NOPTS_VALUE;
  const uint64_t samplesPerFrame = [&] {
    uint64_t s = 0;
    for (int p = 0; p < out.planes; ++p) s += static_cast<uint64_t>(out.width[p]) * out.height[p];
    return s;
  }();

  const auto refSource = [&](int64_t r) -> const Thumbnail* {
    const DecodedFrame* f = r >= 0 ? windows[0]->at(r) : nullptr;
    return f ? &f->thumbnail : nullptr;
  };

  tbb::parallel_pipeline(
      static_cast<size_t>(tokens),
      tbb::make_filter<void, Job*>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control& fc) -> Job* {
        if (failed.load() || interruptRequested.load() || nextFrame >= end) {
          // A segment that ends with the first capture takes the rest of the audio.
          if (nextFrame >= end && !windows[0]->at(end)) reachedEnd = true;
          fc.stop();
          return nullptr;
        }
        const int64_t frame = nextFrame;
        const DecodedFrame* ref = windows[0]->at(frame);
        if (!ref) {
          const std::string broken = windows[0]->failure();
          if (!broken.empty()) {
            failure = settings.inputs[0] + ": " + broken;
            failed.store(true);
          }
          reachedEnd = true;
          fc.stop();
          return nullptr;
        }
        auto job = std::make_unique<Job>();
        job->frame = frame;
        job->pts = ref->pts != AV_NOPTS_VALUE ? ref->pts : frame * frameDuration;
        job->captures.push_back(0);
        job->inputs.push_back(refFrame(ref->frame.get()));
        for (size_t i = 1; i < n; ++i) {
          if (unmatched[i]) continue;
          FrameWindow& w = *windows[i];
          const auto capSource = [&w](int64_t c) -> const Thumbnail* {
            const DecodedFrame* f = c >= 0 ? w.at(c) : nullptr;
            return f ? &f->thumbnail : nullptr;
          };
          const size_t before = report.desyncs.size();
          const int64_t c = trackers[i].step(frame, refSource, capSource, report.desyncs);
          for (size_t k = before; k < report.desyncs.size(); ++k) {
            if (report.desyncs[k].kind == DesyncKind::stopped) report.captures[i].stoppedAt = report.desyncs[k].frame;
          }
          if (c >= 0) {
            job->captures.push_back(static_cast<int>(i));
            job->inputs.push_back(refFrame(w.at(c)->frame.get()));
          }
          w.dropBefore(trackers[i].position());
        }
        windows[0]->dropBefore(frame);
        job->measureNoise = (frame - start) % kNoiseEvery == 0;
        ++nextFrame;
        return job.release();
      }) & tbb::make_filter<Job*, Job*>(tbb::filter_mode::parallel, [&](Job* job) -> Job* {
        if (failed.load()) return job;
        job->output.reset(allocateFrame(work));
        if (!job->output) {
          failed.store(true);
          return job;
        }
        std::vector<const AVFrame*> frames;
        for (const FramePtr& f : job->inputs) frames.push_back(f.get());
        if (job->measureNoise) {
          for (const AVFrame* f : frames) job->inputNoise.push_back(noiseOf(*f, in));
        }
        // Promoted sample by sample before they stack.
        std::vector<FramePtr> promoted;
        if (!promotion.empty()) {
          for (const AVFrame*& f : frames) {
            promoted.emplace_back(allocateFrame(work));
            if (!promoted.back()) {
              failed.store(true);
              return job;
            }
            changeDepth(*promoted.back(), work, *f, in, promotion);
            f = promoted.back().get();
          }
        }
        FrameStackSettings s = settings.stack;
        s.threads = 1;
        job->stacked = stackFrame(*job->output, work, frames, work, s);
        av_frame_copy_props(job->output.get(), job->inputs[0].get());
        promoted.clear();
        job->inputs.clear();
        if (!reduction.empty()) {
          FramePtr reduced(allocateFrame(out));
          if (!reduced) {
            failed.store(true);
            return job;
          }
          changeDepth(*reduced, out, *job->output, work, reduction);
          av_frame_copy_props(reduced.get(), job->output.get());
          job->output = std::move(reduced);
        }
        if (job->measureNoise) job->outputNoise = noiseOf(*job->output, out);
        return job;
      }) & tbb::make_filter<Job*, void>(tbb::filter_mode::serial_in_order, [&](Job* raw) {
        std::unique_ptr<Job> job(raw);
        if (failed.load()) return;
        if (!job->output || job->stacked.error != stack::StackError::none) {
          if (failure.empty()) failure = "cannot stack frame " + std::to_string(job->frame);
          failed.store(true);
          return;
        }
        std::string writeFailure;
        if (!writer->write(*job->output, job->pts, frameDuration, writeFailure)) {
          failure = settings.output + ": " + writeFailure;
          failed.store(true);
          return;
        }
        for (size_t k = 0; k < job->captures.size(); ++k) {
          const size_t i = static_cast<size_t>(job->captures[k]);
          report.captures[i].framesUsed++;
          contributed[i] += job->stacked.contributed[k];
          dxs[i].push_back(job->stacked.shifts[k].dx);
          dys[i].push_back(job->stacked.shifts[k].dy);
          if (job->measureNoise) noises[i].push_back(job->inputNoise[k]);
        }
        if (job->measureNoise) outputNoise.push_back(job->outputNoise);
        ++written;
        nextPts = job->pts + frameDuration;
        progress.update(written);
      }));

  progress.update(written, true);
  progress.clear();
  // A capture other than the first that fails to decode ends its part there
  // like one that ran out; the desync table shows where.
  windows.clear();

  report.frames = written;
  for (size_t i = 0; i < n; ++i) {
    CaptureSummary& c = report.captures[i];
    c.share = written ? static_cast<double>(contributed[i]) / static_cast<double>(samplesPerFrame * written) : 0;
    c.noise = mean(noises[i]);
    c.shift = stack::Shift{medianOf(dxs[i]), medianOf(dys[i])};
  }
  report.noise = mean(outputNoise);
  report.interrupted = interruptRequested.load();

  if (failed.load()) {
    writer->discard();
    reason = failure.empty() ? "out of memory" : failure;
    return VideoOutcome::fileFailed;
  }
  if (report.interrupted && (!settings.keepPartial || written == 0)) {
    writer->discard();
    reason = "interrupted; no output written";
    return VideoOutcome::interrupted;
  }
  if (written == 0) {
    writer->discard();
    reason = "no frames to write";
    return VideoOutcome::fileFailed;
  }
  const int64_t audioEnd = reachedEnd && !report.interrupted ? AV_NOPTS_VALUE : nextPts;
  if (!writer->finish(audioEnd, why)) {
    reason = settings.output + ": " + why;
    return VideoOutcome::fileFailed;
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (report.interrupted) {
    reason = "interrupted; kept the " + std::to_string(written) + " frames written in " + settings.output;
    return VideoOutcome::interrupted;
  }
  return VideoOutcome::done;
}

}  // namespace quorvel::video
