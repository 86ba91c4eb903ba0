#include "video/video_report.h"

#include <cstdio>
#include <sstream>

#include "report/json_text.h"

namespace quorvel::video {

using stack::jsonQuoted;

std::string reportJson(const VideoStackReport& r) {
  std::ostringstream o;
  o << "{\n  \"output\": " << jsonQuoted(r.output) << ",\n  \"method\": " << jsonQuoted(r.method)
    << ",\n  \"threshold\": " << r.threshold << ",\n  \"align\": " << jsonQuoted(r.align)
    << ",\n  \"search\": " << r.search << ",\n  \"width\": " << r.width << ",\n  \"height\": " << r.height
    << ",\n  \"format\": " << jsonQuoted(r.format) << ",\n  \"frame_rate\": \"" << r.frameRate.num << "/"
    << r.frameRate.den << "\",\n  \"first_frame\": " << r.firstFrame << ",\n  \"frames\": " << r.frames
    << ",\n  \"interrupted\": " << (r.interrupted ? "true" : "false") << ",\n  \"inputs\": [\n";
  for (size_t i = 0; i < r.captures.size(); ++i) {
    const CaptureSummary& c = r.captures[i];
    o << "    {\"file\": " << jsonQuoted(c.path) << ", \"offset\": " << c.offset
      << ", \"offset_given\": " << (c.offsetGiven ? "true" : "false") << ", \"frames_used\": " << c.framesUsed
      << ", \"stopped_at\": ";
    if (c.stoppedAt >= 0) {
      o << c.stoppedAt;
    } else {
      o << "null";
    }
    o << ", \"dx\": " << c.shift.dx << ", \"dy\": " << c.shift.dy << ", \"noise\": " << c.noise
      << ", \"contributed\": " << c.share;
    if (r.dropouts) {
      o << ", \"dropouts\": {\"samples\": " << c.dropoutSamples << ", \"runs\": " << c.dropoutRuns
        << ", \"filled\": " << c.filled << "}";
    }
    o << "}" << (i + 1 < r.captures.size() ? "," : "") << "\n";
  }
  o << "  ],\n  \"desyncs\": [\n";
  for (size_t i = 0; i < r.desyncs.size(); ++i) {
    const Desync& d = r.desyncs[i];
    o << "    {\"frame\": " << d.frame << ", \"input\": " << d.capture << ", \"kind\": \"" << desyncName(d.kind)
      << "\", \"count\": " << d.count << "}" << (i + 1 < r.desyncs.size() ? "," : "") << "\n";
  }
  o << "  ],\n  \"result\": {\"noise\": " << r.noise;
  if (r.dropouts) o << ", \"filled\": " << r.filled;
  o << "}\n}\n";
  return o.str();
}

std::string reportTable(const VideoStackReport& r) {
  std::ostringstream o;
  char line[512];
  std::snprintf(line, sizeof line, "%-5s %-32s %7s %8s %9s %7s %6s%s\n", "input", "file", "offset", "frames", "stopped",
                "share", "noise", r.dropouts ? "   dropouts (runs)" : "");
  o << line;
  for (size_t i = 0; i < r.captures.size(); ++i) {
    const CaptureSummary& c = r.captures[i];
    const std::string stopped = c.stoppedAt >= 0 ? std::to_string(c.stoppedAt) : "-";
    std::string dropouts;
    if (r.dropouts) {
      char column[64];
      std::snprintf(column, sizeof column, " %10llu %6s", static_cast<unsigned long long>(c.dropoutSamples),
                    ("(" + std::to_string(c.dropoutRuns) + ")").c_str());
      dropouts = column;
    }
    std::snprintf(line, sizeof line, "%-5zu %-32s %7lld %8lld %9s %6.1f%% %6.2f%s\n", i + 1, c.path.c_str(),
                  static_cast<long long>(c.offset), static_cast<long long>(c.framesUsed), stopped.c_str(),
                  100.0 * c.share, c.noise, dropouts.c_str());
    o << line;
  }
  std::snprintf(line, sizeof line, "result: %lld frames %s, noise %.2f", static_cast<long long>(r.frames),
                r.format.c_str(), r.noise);
  o << line;
  if (r.dropouts) o << ", " << r.filled << " pixels filled";
  o << "\n";
  if (r.desyncs.empty()) {
    o << "no desyncs\n";
  } else {
    std::snprintf(line, sizeof line, "%8s %5s  %s\n", "frame", "input", "desync");
    o << line;
    for (const Desync& d : r.desyncs) {
      std::snprintf(line, sizeof line, "%8lld %5d  %s%s\n", static_cast<long long>(d.frame), d.capture,
                    desyncName(d.kind), d.count > 1 ? (" x" + std::to_string(d.count)).c_str() : "");
      o << line;
    }
  }
  return o.str();
}

}  // namespace quorvel::video
