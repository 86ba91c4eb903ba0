// What a stack did, as JSON for --report and as a short table for the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/stack_header.h"
#include "stack/plane_stack.h"

namespace quorvel::stack {

struct InputReport {
  std::string file;
  Shift shift;
  std::vector<int> rowDx;    // empty unless rows were aligned
  double noise = 0.0;        // estimateNoise, averaged over the channels, at the working depth
  double contributed = 0.0;  // share of the result's samples that took this input's value
  // With --dropouts detect: the samples and runs marked, and how many of
  // them no other capture could replace (filled from the lines around).
  uint64_t dropoutSamples = 0;
  uint64_t dropoutRuns = 0;
  uint64_t filled = 0;
};

// The header's threshold is at the working depth.
struct StackReport : StackHeader {
  int channels = 0;
  int workingDepth = 8;
  int outputDepth = 8;
  std::vector<InputReport> inputs;
  double resultNoise = 0.0;  // of the result at the working depth
  bool dropouts = false;     // --dropouts detect
  uint64_t filled = 0;       // result pixels filled from the lines around
  int reference = 0;         // 1-based when --reference was given
  std::string referenceWhy;
};

// What a stills job's report says before its inputs: the job's choices and
// the result's size and depths.
struct StackJob;
StackReport reportOfJob(const StackJob& job, int width, int height, int channels, int workingDepth, int outputDepth);

std::string reportJson(const StackReport& report);
std::string reportTable(const StackReport& report);

}  // namespace quorvel::stack
