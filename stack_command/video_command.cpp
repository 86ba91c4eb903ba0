#include "stack_command/video_command.h"

#include <cstdio>

#include <malloc.h>
#include <unistd.h>

#include "pictures/picture_files.h"
#include "platform/exit_status.h"
#include "platform/program_name.h"
#include "stack_command/run_files.h"
#include "video/media_probe.h"
#include "video/video_stack.h"
#include "video/video_writer.h"

namespace quorvel::video {

bool wantsVideoStack(const std::vector<std::string>& inputs, const std::string& output) {
  if (isVideoOutput(output)) return true;
  // A picture file is a still by its first bytes, whatever FFmpeg would
  // make of it (an animated PNG, or a file refused as a picture).
  for (const std::string& input : inputs) {
    if (stack::formatOfFile(input) == stack::PictureFormat::unknown && isVideoInput(input)) return true;
  }
  return false;
}

namespace {

VideoStackSettings settingsOf(const stack::StackJob& job) {
  VideoStackSettings v;
  v.inputs = job.inputs;
  v.output = job.output;
  v.stack.method = job.method;
  v.stack.threshold = job.threshold;
  v.stack.align = job.align;
  v.stack.search = job.search;
  v.stack.detectDropouts = job.detectDropouts;
  v.stack.dropoutThreshold = job.dropoutThreshold;
  v.dropoutMap = job.dropoutMap;
  v.depth = job.depth;
  v.mixedRates = job.mixedRates;
  v.memory = job.memory;
  v.threads = job.threads;
  v.sync.search = job.syncSearch;
  v.offsets = job.offsets;
  v.firstFrame = job.firstFrame;
  v.frameCount = job.frameCount;
  v.keepPartial = job.keepPartial;
  return v;
}

}  // namespace

int runVideoStackCommand(const stack::StackJob& job) {
  // Frames and encoded packets are large and short-lived: they go back to
  // the system once freed, or the heap would keep every page any of them
  // touched (an FFV1 encoder's packet buffer is sized for the worst case).
  ::mallopt(M_MMAP_MAX, 65536);
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
  VideoStackSettings settings = settingsOf(job);
  const std::string& reportPath = job.report;
  for (const auto& [capture, offset] : settings.offsets) {
    if (capture > static_cast<int>(settings.inputs.size())) {
      std::fprintf(stderr, "%s: --offset %d=%lld: there is no input %d\n", programName(), capture,
                   static_cast<long long>(offset), capture);
      return kExitUsage;
    }
  }
  if (!isVideoOutput(settings.output)) {
    std::fprintf(stderr, "%s: video inputs need a .mkv output or a picture pattern (frames/%%06d.png)\n",
                 programName());
    return kExitUsage;
  }
  // The report's and the frame map's places are tried before the work;
  // they are saved with the video.
  stack::RunFiles files({reportPath, job.frameMap});
  std::string message;
  if (!files.openTexts(message)) {
    std::fprintf(stderr, "%s: %s; nothing written\n", programName(), message.c_str());
    return kExitFailed;
  }
  const bool terminal = ::isatty(STDERR_FILENO);
  if (terminal) settings.progress = stderr;
  VideoStackReport report;
  std::string reason;
  const VideoOutcome outcome = runVideoStack(settings, files.outputs(), report, reason);
  // Damage that stopped an input without failing the run (a later input's,
  // or the first's past the frames asked for) is told; the output stands.
  for (const CaptureSummary& c : report.captures) {
    if (!c.failure.empty() && outcome == VideoOutcome::done)
      std::fprintf(stderr, "%s: %s: %s; its frames from there on are left out\n", programName(), c.path.c_str(),
                   c.failure.c_str());
  }
  if (leftOutput(settings, outcome, report)) {
    const stack::RunTexts texts{reportPath.empty() ? std::string() : reportJson(report),
                                job.frameMap.empty() ? std::string() : frameMapCsv(report)};
    if (!files.commit(texts, message)) {
      std::fprintf(stderr, "%s: %s\n", programName(), message.c_str());
      return kExitFailed;
    }
    if (terminal) std::fputs(reportTable(report).c_str(), stderr);
  }
  switch (outcome) {
    case VideoOutcome::done: return kExitDone;
    case VideoOutcome::usage: std::fprintf(stderr, "%s: %s\n", programName(), reason.c_str()); return kExitUsage;
    case VideoOutcome::fileFailed:
      std::fprintf(stderr, "%s: %s; nothing written\n", programName(), reason.c_str());
      return kExitFailed;
    case VideoOutcome::interrupted:
      std::fprintf(stderr, "%s: %s\n", programName(), reason.c_str());
      return kExitCancelled;
  }
  return kExitFailed;
}

}  // namespace quorvel::video
