#include "stack_command/stack_report.h"

#include <cstdio>

#include "report/json_text.h"

namespace quorvel::stack {
namespace {

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

}  // namespace

std::string reportJson(const StackReport& r) {
  std::string j = "{\n";
  j += "  \"output\": " + jsonQuoted(r.output) + ",\n";
  j += "  \"method\": " + jsonQuoted(r.method) + ",\n";
  j += "  \"threshold\": " + std::to_string(r.threshold) + ",\n";
  j += "  \"align\": " + jsonQuoted(r.align) + ",\n";
  j += "  \"search\": " + std::to_string(r.search) + ",\n";
  j += "  \"width\": " + std::to_string(r.width) + ",\n";
  j += "  \"height\": " + std::to_string(r.height) + ",\n";
  j += "  \"channels\": " + std::to_string(r.channels) + ",\n";
  j += "  \"working_depth\": " + std::to_string(r.workingDepth) + ",\n";
  j += "  \"output_depth\": " + std::to_string(r.outputDepth) + ",\n";
  if (r.reference > 0) {
    j += "  \"reference\": " + std::to_string(r.reference) + ",\n";
    j += "  \"reference_reason\": " + jsonQuoted(r.referenceWhy) + ",\n";
  }
  j += "  \"inputs\": [\n";
  for (size_t i = 0; i < r.inputs.size(); ++i) {
    const InputReport& in = r.inputs[i];
    j += "    {\"file\": " + jsonQuoted(in.file) + ", \"dx\": " + std::to_string(in.shift.dx) +
         ", \"dy\": " + std::to_string(in.shift.dy);
    if (!in.rowDx.empty()) {
      j += ", \"row_dx\": [";
      for (size_t y = 0; y < in.rowDx.size(); ++y) {
        if (y) j += ',';
        j += std::to_string(in.rowDx[y]);
      }
      j += "]";
    }
    j += ", \"noise\": " + number(in.noise) + ", \"contributed\": " + number(in.contributed);
    if (r.dropouts) {
      j += ", \"dropouts\": {\"samples\": " + std::to_string(in.dropoutSamples) +
           ", \"runs\": " + std::to_string(in.dropoutRuns) + ", \"filled\": " + std::to_string(in.filled) + "}";
    }
    j += "}";
    j += i + 1 < r.inputs.size() ? ",\n" : "\n";
  }
  j += "  ],\n";
  j += "  \"result\": {\"noise\": " + number(r.resultNoise);
  if (r.dropouts) j += ", \"filled\": " + std::to_string(r.filled);
  j += "}\n";
  j += "}\n";
  return j;
}

std::string reportTable(const StackReport& r) {
  std::string t;
  char line[512];
  // With dropouts found, a column of the samples marked in each input (and its runs).
  const char* dropoutHead = r.dropouts ? "   dropouts (runs)" : "";
  std::snprintf(line, sizeof line, "%-4s %6s %6s %11s %8s %7s%s  %s\n", "#", "dx", "dy", "rows moved", "noise", "used",
                dropoutHead, "file");
  t += line;
  for (size_t i = 0; i < r.inputs.size(); ++i) {
    const InputReport& in = r.inputs[i];
    int moved = 0;
    for (const int d : in.rowDx) moved += d != 0;
    char dropouts[64] = "";
    if (r.dropouts) {
      std::snprintf(dropouts, sizeof dropouts, " %10llu %6s", static_cast<unsigned long long>(in.dropoutSamples),
                    ("(" + std::to_string(in.dropoutRuns) + ")").c_str());
    }
    std::snprintf(line, sizeof line, "%-4zu %6d %6d %11d %8.2f %6.1f%%%s  %s\n", i + 1, in.shift.dx, in.shift.dy, moved,
                  in.noise, 100.0 * in.contributed, dropouts, in.file.c_str());
    t += line;
  }
  if (r.reference > 0) {
    std::snprintf(line, sizeof line, "reference %d: %s\n", r.reference, r.referenceWhy.c_str());
    t += line;
  }
  std::snprintf(line, sizeof line, "result noise %.2f (%s, %d-bit, %s)", r.resultNoise, r.method.c_str(), r.outputDepth,
                r.output.c_str());
  t += line;
  if (r.dropouts) t += ", " + std::to_string(r.filled) + " pixels filled";
  t += "\n";
  return t;
}

}  // namespace quorvel::stack
