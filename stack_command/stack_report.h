// What a stack did, as JSON for --report and as a short table for the terminal.
#pragma once

#include <string>
#include <vector>

#include "stack/plane_stack.h"

namespace quorvel::stack {

struct InputReport {
  std::string file;
  Shift shift;
  std::vector<int> rowDx;    // empty unless rows were aligned
  double noise = 0.0;        // estimateNoise, averaged over the channels, at the working depth
  double contributed = 0.0;  // share of the result's samples that took this input's value
};

struct StackReport {
  std::string output;
  std::string method;
  int threshold = 0;  // at the working depth
  std::string align;
  int search = 0;
  int width = 0;
  int height = 0;
  int channels = 0;
  int workingDepth = 8;
  int outputDepth = 8;
  std::vector<InputReport> inputs;
  double resultNoise = 0.0;  // of the result at the working depth
};

std::string reportJson(const StackReport& report);
std::string reportTable(const StackReport& report);

}  // namespace quorvel::stack
