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
    j += ", \"noise\": " + number(in.noise) + ", \"contributed\": " + number(in.contributed) + "}";
    j += i + 1 < r.inputs.size() ? ",\n" : "\n";
  }
  j += "  ],\n";
  j += "  \"result\": {\"noise\": " + number(r.resultNoise) + "}\n";
  j += "}\n";
  return j;
}

std::string reportTable(const StackReport& r) {
  std::string t;
  char line[512];
  std::snprintf(line, sizeof line, "%-4s %6s %6s %11s %8s %7s  %s\n", "#", "dx", "dy", "rows moved", "noise", "used",
                "file");
  t += line;
  for (size_t i = 0; i < r.inputs.size(); ++i) {
    const InputReport& in = r.inputs[i];
    int moved = 0;
    for (const int d : in.rowDx) moved += d != 0;
    std::snprintf(line, sizeof line, "%-4zu %6d %6d %11d %8.2f %6.1f%%  %s\n", i + 1, in.shift.dx, in.shift.dy, moved,
                  in.noise, 100.0 * in.contributed, in.file.c_str());
    t += line;
  }
  std::snprintf(line, sizeof line, "result noise %.2f (%s, %d-bit, %s)\n", r.resultNoise, r.method.c_str(),
                r.outputDepth, r.output.c_str());
  t += line;
  return t;
}

}  // namespace quorvel::stack
