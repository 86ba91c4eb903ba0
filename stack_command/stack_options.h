// The options of `quorvel-cli stack`, parsed once into a typed job that the
// stills and the video pipeline both take.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "stack/stack_choices.h"

namespace quorvel::stack {

struct StackJob {
  StackMethod method = StackMethod::mean;
  int threshold = 16;  // in 8-bit units
  Align align = Align::none;
  int search = 16;  // pixels each way
  int depth = 0;    // 0: the working depth (8 for BMP)
  int threads = 0;  // 0: every usable core
  std::string report;
  std::string output;
  std::vector<std::string> inputs;
  // Dropouts found in the captures and left out (stills).
  bool detectDropouts = false;
  int dropoutThreshold = 0;  // in 8-bit units of one channel; 0: from the measured noise
  std::string dropoutMap;    // a PNG of the marks, bit N-1 for capture N
  int reference = 1;         // 1-based; 0: chosen (--reference auto)
  bool referenceGiven = false;
  // Video captures only.
  std::map<int, int64_t> offsets;  // input (1-based, > 1) -> its frame showing the first's frame 0
  int64_t firstFrame = 0;          // --frames START:COUNT, on the first input after sync
  int64_t frameCount = -1;         // -1: to the end
  int syncSearch = 50;
  std::string frameMap;  // --frame-map FILE.csv
  bool keepPartial = false;
  int64_t memory = 0;       // bytes the video pipeline may hold; 0: its default
  bool mixedRates = false;  // captures of other frame rates stacked frame by frame
  bool verbose = false;     // FFmpeg's own messages on standard error
};

// Frame numbers and offsets given on the command line stay within this
// (some 1400 years at 25 frames a second), so that sums of them cannot overflow.
constexpr int64_t kMostFrames = int64_t{1} << 40;

// The command line's whole table of options, filling `job` as it parses;
// `job` must outlive the app.
std::unique_ptr<CLI::App> makeStackApp(StackJob& job);

// Parses the command line into `job`; false with the exit status when the
// run ends there (help shown, or a usage error told).
bool parseStackJob(int argc, char** argv, StackJob& job, int& status);

}  // namespace quorvel::stack
