#include "video/video_stack.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>

#include "platform/progress_bar.h"
#include "raster/row_bands.h"
#include "video/capture_reader.h"
#include "video/memory_plan.h"
#include "video/ordered_jobs.h"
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

// The thumbnails of a capture's frames from `from` on, in a row.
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

// What placing reads of a capture: the thumbnails of its frames from..end-1,
// the frames themselves kept for the run while its window keeps fewer than `keep`.
struct Glances {
  int64_t from = 0;
  int64_t end = 0;
  int64_t keep = 0;
  ThumbnailRun run;
};

// Reads the captures' glances side by side, a frame of each in turn, so
// that the decoders of all work at once; a capture's glances end early at
// its end or at damage. False when interrupted.
bool readSideBySide(std::vector<std::unique_ptr<FrameWindow>>& windows, std::vector<Glances>& glances) {
  for (Glances& g : glances) {
    g.run.from = std::max<int64_t>(0, g.from);
    g.run.thumbnails.clear();
  }
  std::vector<bool> going(glances.size(), true);
  for (bool any = true; any;) {
    any = false;
    for (size_t i = 0; i < glances.size(); ++i) {
      Glances& g = glances[i];
      const int64_t next = g.run.from + static_cast<int64_t>(g.run.thumbnails.size());
      if (!going[i] || next >= g.end) continue;
      if (interruptRequested.load()) return false;
      Thumbnail t;
      going[i] = windows[i]->glance(next, t, g.keep);
      if (going[i]) g.run.thumbnails.push_back(std::move(t));
      any = true;
    }
  }
  return true;
}

// One frame read ahead into the next window, in turn, that takes one; false
// when none does.
bool readAheadOnce(std::vector<std::unique_ptr<FrameWindow>>& windows, size_t& turn) {
  for (size_t k = 0; k < windows.size(); ++k) {
    if (windows[turn++ % windows.size()]->readAhead()) return true;
  }
  return false;
}

// A capture placed as a task of its own.
struct PlaceTask {
  size_t capture = 0;
  bool done = false;
};
struct PlaceLane {
  std::deque<PlaceTask*> queue;
  bool busy = false;
};

// Runs body(i) for captures 1 to n - 1 on the workers, while this thread
// reads ahead into the windows the frames the run takes first, so that the
// decoders work meanwhile. False when interrupted.
bool placeReadingAhead(std::vector<std::unique_ptr<FrameWindow>>& windows, const std::function<void(size_t)>& body) {
  const size_t others = windows.size() - 1;
  OrderedJobs<PlaceTask, PlaceLane> tasks;
  for (size_t k = 0; k < others; ++k) tasks.workers.push_back(std::make_unique<PlaceLane>());
  tasks.start([&body](PlaceLane&, PlaceTask& t) {
    if (!interruptRequested.load()) body(t.capture);
  });
  for (size_t k = 0; k < others; ++k) {
    auto t = std::make_unique<PlaceTask>();
    t->capture = k + 1;
    tasks.post(*tasks.workers[k], std::move(t));
  }
  size_t finished = 0, turn = 0;
  while (finished < others) {
    if (tasks.take(false)) {
      ++finished;
    } else if (interruptRequested.load() || !readAheadOnce(windows, turn)) {
      break;
    }
  }
  while (finished < others && tasks.take(true)) ++finished;
  return !interruptRequested.load();
}

// The dropout map's frames: grey, 8 bits up to 8 captures, 16 up to 16.
FrameLayout dropoutMapLayout(size_t captures, int width, int height) {
  return planarLayoutFor(captures <= 8 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_GRAY16, width, height);
}

struct Job {
  int64_t frame = 0;
  int64_t pts = 0;
  std::vector<int> captures;  // 0-based, which captures give a frame
  std::vector<FramePtr> inputs;
  // With alignment, first registered (every entry of `captures` against the
  // first), then given its moves in frame order (moves), then stacked.
  bool registered = false;
  std::vector<stack::Registration> found;
  std::vector<stack::Shift> moves;
  std::vector<bool> unsure;  // per entry: its move was kept, not found
  FramePtr output;
  FrameStackResult stacked;
  FramePtr map;  // the dropout map's frame, when one is written
  bool measureNoise = false;
  std::vector<double> inputNoise;  // per entry of `captures`
  double outputNoise = 0;
  bool done = false;  // stacked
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
  std::vector<CaptureStart> starts;                   // each capture's place at the first output frame
};

ThumbnailSource windowSource(FrameWindow& w) {
  return ThumbnailSource([&w](int64_t c) -> const Thumbnail* {
    // After Ctrl-C no frame is there: the search ends at once.
    return c >= 0 && !interruptRequested.load() ? w.thumbnailAt(c) : nullptr;
  });
}

// Where each capture stands: its start offset, gain and picture offset
// found on the first frames, and for a later segment its place near the
// segment's first frame. The captures are read side by side for the
// thumbnails alone, keeping up to the plan's `kept` frames of each for the
// run (those it may need first); a frame not kept is decoded again when the
// run comes to it. Then each capture is placed on a worker of its own while
// the decoders go on with the frames the run takes next.
VideoOutcome placeCaptures(const VideoStackSettings& settings, std::vector<std::unique_ptr<CaptureReader>>& readers,
                           const PipelinePlan& plan, VideoStackReport& report, Places& places, std::string& reason) {
  const size_t n = settings.inputs.size();
  const SyncSettings& sync = settings.sync;
  const int64_t start = settings.firstFrame;
  // The first capture's frames an offset is judged on: a capture starting
  // up to `search` frames later is judged on `window` frames of its own.
  const int refCount = sync.search + sync.window;
  std::vector<CaptureStart>& starts = places.starts;
  std::vector<std::unique_ptr<FrameWindow>>& windows = places.windows;
  starts.assign(n, CaptureStart{start, {}, 1.0f, 0.0f, true});
  const int64_t keep = plan.kept;
  // Each capture holds the frames the plan counts: those placing keeps (or
  // the window sync sees) and those decoded ahead. It reads ahead only
  // frames the run may take: a segment's from its place on, as far as it
  // goes and the window sync sees beyond (and the search further, for
  // another capture whose place is not known yet).
  const int64_t held = std::max(plan.kept, plan.window) + plan.decodedAhead;
  const auto readAheadFrom = [&](size_t i, int64_t place) {
    const int64_t reach = plan.window + int64_t{sync.lookAhead} + (i > 0 && start == 0 ? int64_t{sync.search} : 0);
    const int64_t count = settings.frameCount;
    const bool bounded = count >= 0 && place < INT64_MAX - reach && count < INT64_MAX - reach - place;
    windows[i]->bound(held, bounded ? place + count + reach : INT64_MAX);
  };
  for (size_t i = 0; i < n; ++i) {
    windows.push_back(std::make_unique<FrameWindow>(std::move(readers[i]), 0));
    if (start == 0) {
      readAheadFrom(i, 0);
    } else {
      windows.back()->bound(held, 0);
    }
  }
  // The frames from 0 on are kept only when the run starts there.
  std::vector<Glances> glances(n);
  const int64_t keepAtZero = start == 0 ? keep : 0;
  glances[0] = Glances{0, refCount, keepAtZero, {}};
  for (size_t i = 1; i < n; ++i) {
    const auto given = settings.offsets.find(static_cast<int>(i + 1));
    const FrameSpan span = given != settings.offsets.end() ? FrameSpan{given->second, given->second + sync.window}
                                                           : placementFrames(0, refCount, sync);
    glances[i] = Glances{span.from, span.end, keepAtZero, {}};
  }
  if (!readSideBySide(windows, glances)) return VideoOutcome::interrupted;
  const ThumbnailSource refAtZero = glances[0].run.source();
  if (!refAtZero(0)) {
    const std::string broken = windows[0]->failure();
    reason = settings.inputs[0] + ": " + (broken.empty() ? "no frames" : broken);
    return VideoOutcome::fileFailed;
  }
  // One capture a task: each reads only its own thumbnails and the first's.
  const auto forEachCapture = [&](const std::function<void(size_t)>& body) { return placeReadingAhead(windows, body); };
  // A capture that cannot be read there gives nothing, as one that is
  // damaged later stops giving.
  const bool placed = forEachCapture([&](size_t i) {
    CaptureSummary& summary = report.captures[i];
    const auto given = settings.offsets.find(static_cast<int>(i + 1));
    const ThumbnailSource cap = glances[i].run.source();
    CaptureStart& s = starts[i];
    if (given != settings.offsets.end()) {
      summary.offset = given->second;
      summary.offsetGiven = true;
      const Placement p = placementAt(refAtZero, 0, cap, given->second, sync);
      s = CaptureStart{given->second, p.shift, p.gain, p.level, true};
    } else {
      const Placement p = findPlacement(refAtZero, 0, refCount, cap, 0, sync);
      s = CaptureStart{p.frame, p.shift, p.gain, p.level, p.found};
      summary.offset = p.found ? p.frame : 0;
    }
    summary.pictureShift = s.shift;
  });
  if (!placed) return VideoOutcome::interrupted;
  // The first capture matches the others as they match it.
  std::vector<float> levels;
  for (size_t i = 1; i < n; ++i) {
    if (starts[i].matched) levels.push_back(starts[i].level);
  }
  if (!levels.empty()) {
    std::nth_element(levels.begin(), levels.begin() + static_cast<ptrdiff_t>(levels.size() / 2), levels.end());
    starts[0].level = levels[levels.size() / 2];
  }

  if (start > 0) {
    for (size_t i = 0; i < n; ++i) readAheadFrom(i, start + report.captures[i].offset);
    // Near the segment's first frame, each capture is looked for where its
    // offset puts it, its gain and picture offset known: within a few
    // frames first, and within the whole search only when the best place
    // there lies at the edge or matches worse than the start did.
    constexpr int kNear = 8;
    SyncSettings near = sync;
    near.search = std::min(sync.search, kNear);
    glances[0] = Glances{start - 1, start + sync.window, keep, {}};
    std::vector<char> wide(n, 0);  // not vector<bool>: the bands set theirs side by side
    for (int pass = 0; pass < 2; ++pass) {
      const SyncSettings& within = pass == 0 ? near : sync;
      bool any = pass == 0;
      for (size_t i = 1; i < n; ++i) {
        const bool looked = starts[i].matched && (pass == 0 || wide[i]);
        const FrameSpan span = placementFrames(start + report.captures[i].offset, sync.window, within);
        glances[i] = looked ? Glances{span.from, span.end, keep, {}} : Glances{};
        any = any || looked;
      }
      if (!any) break;
      if (!readSideBySide(windows, glances)) return VideoOutcome::interrupted;
      const ThumbnailSource refHere = glances[0].run.source();
      if (!refHere(start)) {
        const std::string broken = windows[0]->failure();
        if (!broken.empty()) {
          reason = settings.inputs[0] + ": " + broken;
          return VideoOutcome::fileFailed;
        }
        reason = "--frames starts after the last frame of " + settings.inputs[0];
        return VideoOutcome::usage;
      }
      const bool replaced = forEachCapture([&](size_t i) {
        if (!starts[i].matched || (pass == 1 && !wide[i])) return;
        const ThumbnailSource cap = glances[i].run.source();
        const int64_t expected = start + report.captures[i].offset;
        Placement machine;
        machine.shift = starts[i].shift;
        machine.gain = starts[i].gain;
        const Placement p = findPlacement(refHere, start, sync.window, cap, expected, within, &machine);
        if (pass == 0 && within.search < sync.search &&
            (!p.found || std::abs(p.frame - expected) >= within.search - 1 || p.level > 2 * starts[i].level + 1.0f)) {
          wide[i] = 1;
          return;
        }
        starts[i].matched = p.found;
        starts[i].position = p.found ? p.frame : expected;
      });
      if (!replaced) return VideoOutcome::interrupted;
    }
  }
  for (size_t i = 1; i < n; ++i) windows[i]->dropBefore(std::max<int64_t>(0, starts[i].position - 1));
  windows[0]->dropBefore(std::max<int64_t>(0, start - 1));
  return VideoOutcome::done;
}

// Probes every capture, side by side (probing decodes each one's first
// frames): `why` says why a capture that gave no reader could not be read.
void probeCaptures(const VideoStackSettings& settings, int64_t mostPixels,
                   std::vector<std::unique_ptr<CaptureReader>>& readers, std::vector<std::string>& why) {
  CaptureLimits limits;
  limits.framePixels = mostPixels;
  const size_t n = settings.inputs.size();
  readers.resize(n);
  why.assign(n, {});
  forEachBand(static_cast<int>(n), 1, 0, [&](int, int first, int end) {
    for (size_t i = static_cast<size_t>(first); i < static_cast<size_t>(end); ++i) {
      readers[i] = CaptureReader::probe(settings.inputs[i], why[i], limits);
    }
  });
}

// Starts the decoders the plan gives every probed capture and checks that
// they can stack: one size, one format.
VideoOutcome openCaptures(const VideoStackSettings& settings, const PipelinePlan& plan,
                          std::vector<std::unique_ptr<CaptureReader>>& readers, std::vector<std::string>& why,
                          std::string& reason) {
  const size_t n = settings.inputs.size();
  std::vector<char> started(n, 0);  // not vector<bool>: the bands set theirs side by side
  forEachBand(static_cast<int>(n), 1, 0, [&](int, int first, int end) {
    for (size_t i = static_cast<size_t>(first); i < static_cast<size_t>(end); ++i) {
      started[i] = readers[i] && readers[i]->start(plan.decoders, plan.decodedAhead, why[i]);
    }
  });
  for (size_t i = 0; i < n; ++i) {
    if (!started[i]) {
      reason = settings.inputs[i] + ": " + why[i];
      return VideoOutcome::fileFailed;
    }
  }
  const FrameLayout in = readers[0]->layout();
  for (size_t i = 1; i < readers.size(); ++i) {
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
  for (size_t i = 1; i < readers.size() && !settings.mixedRates; ++i) {
    const AVRational rate = readers[i]->frameRate(), own = readers[0]->frameRate();
    if (av_cmp_q(rate, own) != 0) {
      reason = settings.inputs[i] + ": its frame rate is " + rateText(rate) + ", that of " + settings.inputs[0] + " " +
               rateText(own) + " (--mixed-rates by-frame stacks them frame by frame)";
      return VideoOutcome::fileFailed;
    }
  }
  return VideoOutcome::done;
}

// The layouts of a run: the captures' (in), the stack's (work: at 16 bits
// with --depth 16, each sample promoted first) and the output's (--depth 8
// reduces the result at the end), with the tables that change the depth.
struct Depths {
  FrameLayout in, work, out;
  std::vector<uint16_t> promotion, reduction;
};

bool depthsOf(const VideoStackSettings& settings, const FrameLayout& in, Depths& d, std::string& reason) {
  const int outBits = settings.depth ? settings.depth : in.bits;
  d.in = in;
  d.work = outBits > in.bits ? layoutAtDepth(in, outBits) : in;
  d.out = layoutAtDepth(in, outBits);
  if (d.out.format == AV_PIX_FMT_NONE || d.work.format == AV_PIX_FMT_NONE) {
    reason = "there is no " + std::to_string(outBits) + "-bit form of " + formatName(in.format);
    return false;
  }
  if (d.work.bits != in.bits) d.promotion = depthTable(in.bits, d.work.bits);
  if (d.out.bits != d.work.bits) d.reduction = depthTable(d.work.bits, d.out.bits);
  return true;
}

// What the memory plan weighs for frames of these layouts, a capture's
// `decoders` and the `placing` frames of each capture placing reads.
PipelineSizes pipelineSizes(const VideoStackSettings& settings, const Depths& depths, int workers, int decoders,
                            int64_t placing) {
  PipelineSizes sizes;
  sizes.captures = static_cast<int>(settings.inputs.size());
  sizes.cores = workers;
  sizes.decoders = decoders;
  sizes.inputFrame = frameBytes(depths.in);
  sizes.workFrame = frameBytes(depths.work);
  sizes.outputFrame = frameBytes(depths.out);
  if (isPicturePattern(settings.output)) {
    sizes.encoderPacket = 2 * sizes.outputFrame;
  } else {
    sizes.encoderPacket = ffv1PacketBytes(depths.out.width[0], depths.out.height[0]);
    sizes.encoderState = kFfv1EncoderState;
  }
  sizes.minimumWindow = settings.sync.lookAhead + settings.sync.confirm + 2;
  sizes.placingFrames = static_cast<int>(std::clamp<int64_t>(placing, 0, INT32_MAX));
  sizes.searchFrames =
      static_cast<int>(std::min<int64_t>(sizes.placingFrames, int64_t{settings.sync.search} + settings.sync.window));
  sizes.thumbnail = thumbnailBytes(depths.in.width[0], depths.in.height[0]);
  return sizes;
}

// What the pipeline runs side by side: every decoder, encoder and frame in
// flight the workers can use, and the frames placing keeps for the run, as
// far as the budget (--memory, or the default for the frames) allows; false
// when one of each would not fit. `first` is the first capture, as opened
// to look at it.
bool planFor(const VideoStackSettings& settings, const Depths& depths, const CaptureReader& first, int workers,
             PipelinePlan& plan, std::string& reason) {
  const SyncSettings& sync = settings.sync;
  // Placing reads the first frames of each capture, as many as it has.
  const FrameSpan placing = placementFrames(0, sync.search + sync.window, sync);
  const int64_t frames = first.frameCountHint();
  const int64_t read = frames > 0 ? std::min(placing.end, frames) : placing.end;
  const PipelineSizes sizes = pipelineSizes(settings, depths, workers, first.usefulDecoders(workers), read);
  const int64_t budget = settings.memory > 0 ? settings.memory : defaultVideoMemory(sizes);
  if (planPipeline(sizes, budget, plan)) return true;
  const FrameLayout& in = depths.in;
  reason = settings.inputs[0] + ": its " + std::to_string(in.width[0]) + "x" + std::to_string(in.height[0]) + " " +
           formatName(in.format) + " frames need at least " + std::to_string((plan.bytes >> 20) + 1) +
           " MiB to stack " + std::to_string(settings.inputs.size()) + " captures (--memory)";
  return false;
}

// The most pixels a capture's frames may claim before one is decoded (FFmpeg
// decodes a frame to learn the format of some): more would not fit the
// largest budget even at one byte a pixel.
int64_t mostFramePixels(const VideoStackSettings& settings, int workers) {
  const FrameLayout gray = planarLayoutFor(AV_PIX_FMT_GRAY8, 8192, 8192);
  const Depths one{gray, gray, gray, {}, {}};
  const PipelineSizes sizes = pipelineSizes(settings, one, workers, 1, 0);
  PipelinePlan least;
  planPipeline(sizes, 0, least);
  const int64_t budget = settings.memory > 0 ? settings.memory : defaultVideoMemory(sizes);
  const double pixels = 8192.0 * 8192.0;
  return static_cast<int64_t>(static_cast<double>(budget) / static_cast<double>(least.bytes) * pixels);
}

// What the report says of the run before it starts.
void describeRun(const VideoStackSettings& settings, const Depths& depths, const CaptureReader& first,
                 VideoStackReport& report) {
  const FrameLayout& out = depths.out;
  report.firstFrame = settings.firstFrame;
  report.output = settings.output;
  report.method = std::string(stack::methodName(settings.stack.method));
  report.threshold =
      static_cast<int>(static_cast<int64_t>(settings.stack.threshold) * ((1 << depths.work.bits) - 1) / 255);
  report.align = std::string(stack::alignName(settings.stack.align));
  report.dropouts = settings.stack.detectDropouts;
  report.search = settings.stack.search;
  report.format = formatName(out.format);
  report.width = out.width[0];
  report.height = out.height[0];
  report.frameRate = first.frameRate();
  report.captures.resize(settings.inputs.size());
  for (size_t i = 0; i < settings.inputs.size(); ++i) report.captures[i].path = settings.inputs[i];
}

// A lane of the stacking stage; its jobs are frames.
struct StackLane {
  std::deque<Job*> queue;
  bool busy = false;
};

// The run's frames in order: each frame's captures picked by the frame
// sync, stacked side by side on the workers, then written in order. The
// sync and the writing are this thread's; `tokens` frames at most are on
// their way between.
class FramePipeline {
 public:
  FramePipeline(const VideoStackSettings& settings, Places& places, const Depths& depths, VideoWriter& writer,
                VideoWriter* mapWriter, VideoStackReport& report)
      : settings_(settings), windows_(places.windows), in_(depths.in), out_(depths.out), writer_(writer),
        mapWriter_(mapWriter), report_(report), n_(settings.inputs.size()), start_(settings.firstFrame),
        end_(settings.frameCount >= 0 && settings.frameCount < INT64_MAX - start_ ? start_ + settings.frameCount
                                                                                  : INT64_MAX),
        sync_(sources(places.windows), places.starts, start_, settings.sync), dxs_(n_), dys_(n_), sureMoves_(n_),
        contributed_(n_, 0), noises_(n_), depths_(depths) {
    const CaptureReader& first = windows_[0]->reader();
    frameDuration_ = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(report.frameRate), first.stream()->time_base));
    // Output frames follow on from the first capture's first frame.
    const DecodedFrame* f = windows_[0]->at(start_);
    firstPts_ = f && f->pts != AV_NOPTS_VALUE ? f->pts : start_ * frameDuration_;
  }

  // Runs every frame, drawing the progress on `progress` (of `total`
  // frames when known).
  void run(int tokens, ProgressBar& progress, int64_t total) {
    total_ = total;
    OrderedJobs<Job, StackLane> stacking;
    for (int k = 0; k < tokens; ++k) stacking.workers.push_back(std::make_unique<StackLane>());
    const bool registering = settings_.stack.align != stack::Align::none;
    stacking.start([this, registering](StackLane&, Job& job) {
      if (registering && !job.registered) {
        registerJob(job);
      } else {
        stack(job);
      }
    });
    size_t lane = 0;
    bool more = true;
    for (;;) {
      while (more && stacking.inFlight().size() < static_cast<size_t>(tokens)) {
        std::unique_ptr<Job> job = nextJob();
        more = job != nullptr;
        if (more) stacking.post(*stacking.workers[lane++ % stacking.workers.size()], std::move(job));
      }
      std::unique_ptr<Job> done = stacking.take(true);
      if (!done) break;
      if (registering && !done->registered) {
        // Registered: its moves follow from the frames before it, so it is
        // stacked after them; it goes back in line behind those under way.
        done->moves = sureMoves_.decide(done->captures, done->found, done->unsure);
        done->registered = true;
        done->done = false;
        stacking.post(*stacking.workers[lane++ % stacking.workers.size()], std::move(done));
        continue;
      }
      write(*done);
      progress.show(written_, total_);
    }
  }

  // Fills in what the report says of the frames written.
  void summarize() {
    sync_.finish();
    for (size_t i = 0; i < n_; ++i) {
      CaptureSummary& c = report_.captures[i];
      c.leaves = sync_.leaves(i);
      for (const Leave& l : c.leaves) {
        if (l.to >= 0) continue;
        c.stoppedAt = l.from;
        // A capture that never came back: its desync says why it left.
        for (Desync& d : report_.desyncs) {
          if (d.capture == static_cast<int>(i + 1) && d.frame == l.from && d.kind == DesyncKind::lost) d.kind = l.why;
        }
      }
    }
    uint64_t samplesPerFrame = 0;
    for (int p = 0; p < out_.planes; ++p) samplesPerFrame += static_cast<uint64_t>(out_.width[p]) * out_.height[p];
    report_.frames = written_;
    for (size_t i = 0; i < n_; ++i) {
      CaptureSummary& c = report_.captures[i];
      c.share = written_ ? static_cast<double>(contributed_[i]) / static_cast<double>(samplesPerFrame * written_) : 0;
      c.noise = mean(noises_[i]);
      c.shift = stack::Shift{medianOf(dxs_[i]), medianOf(dys_[i])};
    }
    report_.noise = mean(outputNoise_);
    report_.interrupted = interruptRequested.load();
  }

  bool failed() const { return failed_.load(); }
  const std::string& failure() const { return failure_; }
  int64_t written() const { return written_; }
  // Where the audio copy ends: at the last frame written, or all the rest
  // when the first capture ran out here.
  int64_t audioEnd() const { return reachedEnd_ && !report_.interrupted ? AV_NOPTS_VALUE : nextPts_; }

 private:
  static std::vector<ThumbnailSource> sources(std::vector<std::unique_ptr<FrameWindow>>& windows) {
    std::vector<ThumbnailSource> out;
    for (const std::unique_ptr<FrameWindow>& w : windows) out.push_back(windowSource(*w));
    return out;
  }

  // The frame sync's step: the next frame's captures, or null at the end.
  // A segment ends after the first capture's frame end - 1 and any frames
  // it dropped that follow that one.
  std::unique_ptr<Job> nextJob() {
    if (failed_.load() || interruptRequested.load()) return nullptr;
    const bool past = sync_.position(0) >= end_;
    SyncedFrame synced;
    const size_t desyncsBefore = report_.desyncs.size();
    const bool more = sync_.next(synced, report_.desyncs);
    if (past && (!more || synced.absent[0] != Absence::dropped)) {
      report_.desyncs.resize(desyncsBefore);
      // A segment that ends with the first capture takes the rest of the audio.
      if (!windows_[0]->at(end_)) reachedEnd_ = true;
      return nullptr;
    }
    if (!more) {
      const std::string broken = windows_[0]->failure();
      if (!broken.empty()) {
        failure_ = settings_.inputs[0] + ": " + broken;
        failed_.store(true);
      }
      reachedEnd_ = true;
      return nullptr;
    }
    auto job = std::make_unique<Job>();
    job->frame = synced.frame;
    job->pts = firstPts_ + (synced.frame - start_) * frameDuration_;
    for (size_t i = 0; i < n_; ++i) {
      if (synced.sources[i] < 0) continue;
      const DecodedFrame* f = windows_[i]->at(synced.sources[i]);
      if (!f) continue;
      job->captures.push_back(static_cast<int>(i));
      job->inputs.push_back(refFrame(f->frame.get()));
    }
    for (size_t i = 0; i < n_; ++i) windows_[i]->dropBefore(sync_.keepFrom(i));
    report_.frameMap.push_back(std::move(synced));
    job->measureNoise = (job->frame - start_) % kNoiseEvery == 0;
    return job;
  }

  // On a worker: every capture's frame registered to the first's.
  void registerJob(Job& job) const {
    if (failed_.load()) return;
    std::vector<const AVFrame*> frames;
    for (const FramePtr& f : job.inputs) frames.push_back(f.get());
    job.found = registerFrame(frames, in_, settings_.stack.search, 1);
  }

  // On a worker: one frame stacked (its samples promoted first, the result
  // reduced after, when the depth changes), with its noise now and then.
  void stack(Job& job) const {
    if (failed_.load()) return;
    const FrameLayout& work = depths_.work;
    job.output.reset(allocateFrame(work));
    if (!job.output) return;
    std::vector<const AVFrame*> frames;
    for (const FramePtr& f : job.inputs) frames.push_back(f.get());
    if (job.measureNoise) {
      for (const AVFrame* f : frames) job.inputNoise.push_back(noiseOf(*f, in_));
    }
    std::vector<FramePtr> promoted;
    if (!depths_.promotion.empty()) {
      for (const AVFrame*& f : frames) {
        promoted.emplace_back(allocateFrame(work));
        if (!promoted.back()) {
          job.output.reset();
          return;
        }
        changeDepth(*promoted.back(), work, *f, in_, depths_.promotion);
        f = promoted.back().get();
      }
    }
    FrameStackSettings s = settings_.stack;
    s.threads = 1;
    if (job.registered) s.moves = job.moves;
    s.interlaced = job.inputs[0]->interlaced_frame != 0;
    job.stacked = stackFrame(*job.output, work, frames, work, s);
    av_frame_copy_props(job.output.get(), job.inputs[0].get());
    if (mapWriter_ && !(job.map = mapFrame(job))) {
      job.output.reset();
      return;
    }
    promoted.clear();
    job.inputs.clear();
    if (!depths_.reduction.empty()) {
      FramePtr reduced(allocateFrame(out_));
      if (!reduced) {
        job.output.reset();
        return;
      }
      changeDepth(*reduced, out_, *job.output, work, depths_.reduction);
      av_frame_copy_props(reduced.get(), job.output.get());
      job.output = std::move(reduced);
    }
    if (job.measureNoise) job.outputNoise = noiseOf(*job.output, out_);
  }

  // The frame's dropout map: bit i set where capture i + 1 was marked; null when out of memory.
  FramePtr mapFrame(const Job& job) const {
    const FrameLayout layout = dropoutMapLayout(n_, out_.width[0], out_.height[0]);
    FramePtr map(allocateFrame(layout));
    if (!map) return map;
    const bool wide = layout.bits > 8;
    for (int y = 0; y < layout.height[0]; ++y) {
      std::memset(map->data[0] + static_cast<ptrdiff_t>(y) * map->linesize[0], 0,
                  static_cast<size_t>(layout.width[0]) * (wide ? 2 : 1));
    }
    for (size_t k = 0; k < job.captures.size() && k < static_cast<size_t>(job.stacked.marks.inputs()); ++k) {
      const unsigned bit = 1u << job.captures[k];
      for (const stack::DropoutRun& r : job.stacked.marks.runs(static_cast<int>(k))) {
        uint8_t* row = map->data[0] + static_cast<ptrdiff_t>(r.y) * map->linesize[0];
        for (int x = r.x0; x < r.x1; ++x) {
          if (wide) {
            reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(reinterpret_cast<uint16_t*>(row)[x] | bit);
          } else {
            row[x] = static_cast<uint8_t>(row[x] | bit);
          }
        }
      }
    }
    av_frame_copy_props(map.get(), job.output.get());
    return map;
  }

  // In frame order: the stacked frame to the writer, its part to the report.
  void write(Job& job) {
    if (failed_.load()) return;
    if (!job.output || job.stacked.error != stack::StackError::none) {
      failure_ = job.output ? "cannot stack frame " + std::to_string(job.frame) : "out of memory";
      failed_.store(true);
      return;
    }
    std::string writeFailure;
    if (!writer_.write(*job.output, job.pts, frameDuration_, writeFailure)) {
      failure_ = settings_.output + ": " + writeFailure;
      failed_.store(true);
      return;
    }
    if (mapWriter_ && !mapWriter_->write(*job.map, job.pts, frameDuration_, writeFailure)) {
      failure_ = settings_.dropoutMap + ": " + writeFailure;
      failed_.store(true);
      return;
    }
    for (size_t k = 0; k < job.captures.size(); ++k) {
      const size_t i = static_cast<size_t>(job.captures[k]);
      report_.captures[i].framesUsed++;
      contributed_[i] += job.stacked.contributed[k];
      if (k < job.unsure.size() && job.unsure[k]) {
        auto& unsure = report_.captures[i].unsureMoves;
        if (!unsure.empty() && unsure.back().second == job.frame) {
          unsure.back().second = job.frame + 1;
        } else {
          unsure.emplace_back(job.frame, job.frame + 1);
        }
      }
      dxs_[i].push_back(job.stacked.shifts[k].dx);
      dys_[i].push_back(job.stacked.shifts[k].dy);
      if (job.measureNoise) noises_[i].push_back(job.inputNoise[k]);
      if (settings_.stack.detectDropouts) {
        report_.captures[i].dropoutSamples += job.stacked.dropoutSamples[k];
        report_.captures[i].dropoutRuns += job.stacked.dropoutRuns[k];
        report_.captures[i].filled += job.stacked.filled[k];
      }
    }
    report_.filled += job.stacked.filledPixels;
    if (job.measureNoise) outputNoise_.push_back(job.outputNoise);
    ++written_;
    nextPts_ = job.pts + frameDuration_;
  }

  const VideoStackSettings& settings_;
  std::vector<std::unique_ptr<FrameWindow>>& windows_;
  const FrameLayout& in_;
  const FrameLayout& out_;
  VideoWriter& writer_;
  VideoWriter* mapWriter_ = nullptr;
  VideoStackReport& report_;
  const size_t n_;
  const int64_t start_;
  const int64_t end_;
  int64_t frameDuration_ = 1;
  int64_t firstPts_ = 0;
  TapeSync sync_;
  bool reachedEnd_ = false;
  std::atomic<bool> failed_{false};
  std::string failure_;
  std::vector<std::vector<int>> dxs_, dys_;
  SureMoves sureMoves_;  // decided in frame order
  std::vector<uint64_t> contributed_;
  std::vector<std::vector<double>> noises_;
  std::vector<double> outputNoise_;
  int64_t written_ = 0;
  int64_t total_ = 0;
  int64_t nextPts_ = AV_NOPTS_VALUE;
  const Depths& depths_;
};

// The writer's settings for the run's output, in the first capture's timing.
WriterSettings writerSettings(const VideoStackSettings& settings, const FrameLayout& out, const CaptureReader& first,
                              const VideoStackReport& report, const PipelinePlan& plan) {
  WriterSettings ws;
  ws.path = settings.output;
  ws.layout = out;
  ws.source = first.codec();
  ws.timeBase = first.stream()->time_base;
  ws.frameRate = report.frameRate;
  ws.audioFrom = settings.inputs[0];
  ws.firstNumber = settings.firstFrame + 1;
  ws.threads = settings.threads;
  ws.encoders = plan.encoders;
  return ws;
}

// The frames the progress bar counts to: those the first capture says it
// has from the start on, or those asked for; 0 when unknown.
int64_t framesToGo(const VideoStackSettings& settings, const CaptureReader& first) {
  const int64_t hint = first.frameCountHint();
  int64_t total = hint > 0 ? std::max<int64_t>(0, hint - settings.firstFrame) : 0;
  if (settings.frameCount >= 0) total = total > 0 ? std::min(total, settings.frameCount) : settings.frameCount;
  return total;
}

// The output closed under its name, or given up, and what the run comes to.
VideoOutcome finishOutput(const VideoStackSettings& settings, const FramePipeline& pipeline, VideoWriter& writer,
                          VideoWriter* map, const VideoStackReport& report, std::string& reason) {
  const int64_t written = pipeline.written();
  if (pipeline.failed() || (report.interrupted && (!settings.keepPartial || written == 0)) || written == 0) {
    if (map) map->discard();
  }
  if (pipeline.failed()) {
    writer.discard();
    reason = pipeline.failure().empty() ? "out of memory" : pipeline.failure();
    return VideoOutcome::fileFailed;
  }
  if (report.interrupted && (!settings.keepPartial || written == 0)) {
    writer.discard();
    reason = "interrupted; no output written";
    return VideoOutcome::interrupted;
  }
  if (written == 0) {
    writer.discard();
    reason = "no frames to write";
    return VideoOutcome::fileFailed;
  }
  std::string why;
  if (!writer.finish(pipeline.audioEnd(), why)) {
    reason = settings.output + ": " + why;
    return VideoOutcome::fileFailed;
  }
  if (map && !map->finish(pipeline.audioEnd(), why)) {
    reason = settings.dropoutMap + ": " + why;
    return VideoOutcome::fileFailed;
  }
  if (report.interrupted) {
    reason = "interrupted; kept the " + std::to_string(written) + " frames written in " + settings.output;
    return VideoOutcome::interrupted;
  }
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
  report = VideoStackReport{};
  const int workers = workerCount(settings.threads);

  // The first capture's frames tell the depths, and what the pipeline may
  // run side by side within the memory budget.
  const int64_t mostPixels = mostFramePixels(settings, workers);
  Depths depths;
  PipelinePlan plan;
  std::vector<std::unique_ptr<CaptureReader>> readers;
  std::vector<std::string> unreadable;
  probeCaptures(settings, mostPixels, readers, unreadable);
  if (!readers[0]) {
    reason = settings.inputs[0] + ": " + unreadable[0];
    return VideoOutcome::fileFailed;
  }
  if (!depthsOf(settings, readers[0]->layout(), depths, reason)) return VideoOutcome::fileFailed;
  if (!planFor(settings, depths, *readers[0], workers, plan, reason)) return VideoOutcome::fileFailed;
  if (const VideoOutcome opened = openCaptures(settings, plan, readers, unreadable, reason);
      opened != VideoOutcome::done) {
    return opened;
  }
  describeRun(settings, depths, *readers[0], report);
  // The output must be able to hold the frames before any is decoded.
  const WriterSettings ws = writerSettings(settings, depths.out, *readers[0], report, plan);
  std::string why;
  if (!VideoWriter::check(ws, why)) {
    reason = settings.output + ": " + why;
    return VideoOutcome::fileFailed;
  }
  WriterSettings mapSettings = ws;
  mapSettings.path = settings.dropoutMap;
  mapSettings.layout = dropoutMapLayout(settings.inputs.size(), depths.out.width[0], depths.out.height[0]);
  mapSettings.audioFrom.clear();
  const bool withMap = settings.stack.detectDropouts && !settings.dropoutMap.empty();
  if (withMap && !VideoWriter::check(mapSettings, why)) {
    reason = settings.dropoutMap + ": " + why;
    return VideoOutcome::fileFailed;
  }

  Places places;
  const VideoOutcome placed = placeCaptures(settings, readers, plan, report, places, reason);
  if (interruptRequested.load()) {
    reason = "interrupted; no output written";
    report.interrupted = true;
    return VideoOutcome::interrupted;
  }
  if (placed != VideoOutcome::done) return placed;
  FrameWindow& first = *places.windows[0];
  std::unique_ptr<VideoWriter> writer = VideoWriter::open(ws, files, why);
  if (!writer) {
    reason = settings.output + ": " + why;
    return VideoOutcome::fileFailed;
  }
  if (settings.firstFrame > 0) {
    const DecodedFrame* f = first.at(settings.firstFrame);
    if (f && f->pts != AV_NOPTS_VALUE) writer->setAudioStart(f->pts);
  }
  std::unique_ptr<VideoWriter> map;
  if (withMap && !(map = VideoWriter::open(mapSettings, files, why))) {
    writer->discard();
    reason = settings.dropoutMap + ": " + why;
    return VideoOutcome::fileFailed;
  }

  FramePipeline pipeline(settings, places, depths, *writer, map.get(), report);
  ProgressBar progress(settings.progress != nullptr, settings.progress ? settings.progress : stderr, {"frames", "fps"});
  pipeline.run(plan.stacking, progress, framesToGo(settings, first.reader()));
  progress.finish();
  // A capture other than the first that fails to decode ends its part there
  // like one that ran out; the desync table shows where, the report why.
  for (size_t i = 0; i < places.windows.size(); ++i) report.captures[i].failure = places.windows[i]->failure();
  places.windows.clear();
  pipeline.summarize();
  const VideoOutcome outcome = finishOutput(settings, pipeline, *writer, map.get(), report, reason);
  if (outcome == VideoOutcome::fileFailed) return outcome;
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return outcome;
}

}  // namespace quorvel::video
