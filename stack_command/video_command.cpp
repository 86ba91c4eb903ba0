#include "stack_command/video_command.h"

#include <charconv>
#include <cstdio>

#include <unistd.h>

#include "raster/failure.h"
#include "stack_command/run_files.h"
#include "video/media_probe.h"
#include "video/video_writer.h"

namespace quorvel::video {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;
constexpr int kExitFile = 3;
constexpr int kExitInterrupted = 4;

bool parseInteger(std::string_view text, int64_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

bool wantsVideoStack(const std::vector<std::string>& inputs, const std::string& output) {
  if (isVideoOutput(output)) return true;
  for (const std::string& input : inputs) {
    if (isVideoInput(input)) return true;
  }
  return false;
}

bool parseOffsetOption(std::string_view text, std::map<int, int64_t>& offsets, std::string& error) {
  const size_t eq = text.find('=');
  int64_t capture = 0, offset = 0;
  if (eq == std::string_view::npos || !parseInteger(text.substr(0, eq), capture) ||
      !parseInteger(text.substr(eq + 1), offset) || capture < 2) {
    error = "--offset takes N=K: input N (2 or more) shows the first input's frame 0 at its frame K";
    return false;
  }
  offsets[static_cast<int>(capture)] = offset;
  return true;
}

bool parseFramesOption(std::string_view text, int64_t& start, int64_t& count, std::string& error) {
  const size_t colon = text.find(':');
  count = -1;
  const bool ok = parseInteger(text.substr(0, colon), start) && start >= 0 &&
                  (colon == std::string_view::npos || colon + 1 == text.size() ||
                   (parseInteger(text.substr(colon + 1), count) && count > 0));
  if (!ok) error = "--frames takes START:COUNT (frames of the first input, from 0; COUNT > 0)";
  return ok;
}

int runVideoStackCommand(VideoStackSettings settings, const std::string& reportPath) {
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
  // The report's place is tried before the work; it is saved with the video.
  stack::RunFiles files(reportPath);
  std::string message;
  if (!files.openReport(message)) {
    std::fprintf(stderr, "quorvel-cli: %s; nothing written\n", message.c_str());
    return kExitFile;
  }
  const bool terminal = ::isatty(STDERR_FILENO);
  if (terminal) settings.progress = stderr;
  VideoStackReport report;
  std::string reason;
  const VideoOutcome outcome = runVideoStack(settings, files.outputs(), report, reason);
  if (leftOutput(settings, outcome, report)) {
    if (!files.commit(reportPath.empty() ? std::string() : reportJson(report), message)) {
      std::fprintf(stderr, "quorvel-cli: %s\n", message.c_str());
      return kExitFile;
    }
    if (terminal) std::fputs(reportTable(report).c_str(), stderr);
  }
  switch (outcome) {
    case VideoOutcome::done: return kExitDone;
    case VideoOutcome::usage: std::fprintf(stderr, "quorvel-cli: %s\n", reason.c_str()); return kExitUsage;
    case VideoOutcome::fileFailed:
      std::fprintf(stderr, "quorvel-cli: %s; nothing written\n", reason.c_str());
      return kExitFile;
    case VideoOutcome::interrupted: std::fprintf(stderr, "quorvel-cli: %s\n", reason.c_str()); return kExitInterrupted;
  }
  return kExitFile;
}

}  // namespace quorvel::video
