#include "stack_command/video_command.h"

#include <cstdio>

#include <unistd.h>

#include "pictures/picture_files.h"
#include "platform/exit_status.h"
#include "platform/replacing_file.h"
#include "raster/failure.h"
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
  v.depth16 = job.depth == 16;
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
  VideoStackSettings settings = settingsOf(job);
  const std::string& reportPath = job.report;
  for (const auto& [capture, offset] : settings.offsets) {
    if (capture > static_cast<int>(settings.inputs.size())) {
      std::fprintf(stderr, "quorvel-cli: --offset %d=%lld: there is no input %d\n", capture,
                   static_cast<long long>(offset), capture);
      return kExitUsage;
    }
  }
  if (!isVideoOutput(settings.output)) {
    std::fprintf(stderr, "quorvel-cli: video inputs need a .mkv output or a picture pattern (frames/%%06d.png)\n");
    return kExitUsage;
  }
  // The report waits under a temporary name until the video is written.
  ReplacingFile reportFile;
  Failure failure;
  if (!reportPath.empty() && !reportFile.open(reportPath, failure)) {
    std::fprintf(stderr, "quorvel-cli: %s: cannot write: %s; nothing written\n", reportPath.c_str(),
                 englishText(failure).c_str());
    return kExitFailed;
  }
  const bool terminal = ::isatty(STDERR_FILENO);
  if (terminal) settings.progress = stderr;
  VideoStackReport report;
  std::string reason;
  const VideoOutcome outcome = runVideoStack(settings, report, reason);
  const bool wrote = outcome == VideoOutcome::done ||
                     (outcome == VideoOutcome::interrupted && settings.keepPartial && report.frames > 0);
  if (wrote && terminal) std::fputs(reportTable(report).c_str(), stderr);
  if (wrote && !reportPath.empty()) {
    const std::string json = reportJson(report);
    if (!reportFile.write(reinterpret_cast<const uint8_t*>(json.data()), json.size(), failure) ||
        !reportFile.commit(failure)) {
      std::fprintf(stderr, "quorvel-cli: %s: cannot write (the video was saved): %s\n", reportPath.c_str(),
                   englishText(failure).c_str());
      return kExitFailed;
    }
  }
  switch (outcome) {
    case VideoOutcome::done: return kExitDone;
    case VideoOutcome::usage: std::fprintf(stderr, "quorvel-cli: %s\n", reason.c_str()); return kExitUsage;
    case VideoOutcome::fileFailed:
      std::fprintf(stderr, "quorvel-cli: %s; nothing written\n", reason.c_str());
      return kExitFailed;
    case VideoOutcome::interrupted: std::fprintf(stderr, "quorvel-cli: %s\n", reason.c_str()); return kExitCancelled;
  }
  return kExitFailed;
}

}  // namespace quorvel::video
