// Stacks the captures of a made-up tape (make-test-captures --tape) as a
// stack that knew everything would: each scene frame from the capture frames
// that show it (DIR/truth.csv, snow left out), each capture moved by its
// machine's own offset (DIR/machines.csv). The frames go raw, in the
// captures' planar layout, to OUTPUT, to be measured against DIR/clean.mkv:
//   stack-with-truth DIR METHOD THRESHOLD OUTPUT [MOVES]
// MOVES: truth (the machines' offsets, the default), truth-rows (those, then
// the rows aligned as --align rows does), or none, shift or rows: the
// program's own registration on the truly synced frames, to measure it
// apart from the frame sync.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "csv_rows.h"
#include "stack/stack_choices.h"
#include "video/capture_reader.h"
#include "video/frame_stack.h"

using namespace quorvel;
using namespace quorvel::video;

namespace {

std::vector<std::vector<std::string>> csvRows(const std::string& path) {
  bool opened = false;
  return bench::csvRows(path, opened);
}

void writeFrame(std::FILE* out, const AVFrame& f, const FrameLayout& layout) {
  const int bytes = layout.bits > 8 ? 2 : 1;
  for (int p = 0; p < layout.planes; ++p) {
    for (int y = 0; y < layout.height[p]; ++y) {
      std::fwrite(f.data[p] + static_cast<ptrdiff_t>(y) * f.linesize[p], 1,
                  static_cast<size_t>(layout.width[p]) * bytes, out);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fputs("usage: stack-with-truth DIR METHOD THRESHOLD OUTPUT [truth|truth-rows|none|shift|rows]\n", stderr);
    return 2;
  }
  const std::string movesBy = argc == 6 ? argv[5] : "truth";
  const bool trueMoves = movesBy == "truth" || movesBy == "truth-rows";
  const auto align =
      stack::choiceNamed(stack::kAlignNames, trueMoves ? (movesBy == "truth" ? "none" : "rows") : movesBy);
  if (!align) {
    std::fprintf(stderr, "stack-with-truth: no moves %s\n", movesBy.c_str());
    return 2;
  }
  const std::string dir = argv[1];
  const auto method = stack::choiceNamed(stack::kMethodNames, argv[2]);
  if (!method) {
    std::fprintf(stderr, "stack-with-truth: no method %s\n", argv[2]);
    return 2;
  }
  // Per capture: its move against the first, and the frame showing each scene frame.
  std::vector<stack::Shift> moves;
  for (const auto& row : csvRows(dir + "/machines.csv")) {
    if (row.size() < 5) continue;
    moves.push_back({std::atoi(row[3].c_str()), std::atoi(row[4].c_str())});
  }
  if (moves.empty()) {
    std::fprintf(stderr, "stack-with-truth: no machines in %s/machines.csv\n", dir.c_str());
    return 3;
  }
  std::vector<std::map<int, int64_t>> frameOf(moves.size());
  int scenes = 0;
  for (const auto& row : csvRows(dir + "/truth.csv")) {
    if (row.size() < 3 || row[2].empty()) continue;
    const size_t capture = static_cast<size_t>(std::atoi(row[0].c_str()) - 1);
    const int scene = std::atoi(row[2].c_str());
    if (capture >= moves.size()) continue;
    frameOf[capture].emplace(scene, std::atoll(row[1].c_str()));
    if (capture == 0) scenes = std::max(scenes, scene + 1);
  }
  std::vector<std::unique_ptr<CaptureReader>> readers;
  for (size_t i = 0; i < moves.size(); ++i) {
    std::string reason;
    readers.push_back(CaptureReader::open(dir + "/capture" + std::to_string(i + 1) + ".mkv", reason));
    if (!readers.back()) {
      std::fprintf(stderr, "stack-with-truth: %s\n", reason.c_str());
      return 3;
    }
  }
  const FrameLayout layout = readers[0]->layout();
  std::FILE* out = std::fopen(argv[4], "wb");
  if (!out) {
    std::fprintf(stderr, "stack-with-truth: cannot write %s\n", argv[4]);
    return 3;
  }
  std::vector<DecodedFrame> current(moves.size());
  SureMoves sure(moves.size());
  for (int scene = 0; scene < scenes; ++scene) {
    std::vector<const AVFrame*> inputs;
    std::vector<int> captures;
    std::vector<stack::Shift> used;
    for (size_t i = 0; i < moves.size(); ++i) {
      const auto at = frameOf[i].find(scene);
      if (at == frameOf[i].end()) continue;
      std::string reason;
      while (readers[i]->position() <= at->second) {
        if (!readers[i]->next(current[i], reason)) break;
      }
      if (readers[i]->position() != at->second + 1 || !current[i].frame) continue;
      inputs.push_back(current[i].frame.get());
      captures.push_back(static_cast<int>(i));
      used.push_back(moves[i]);
    }
    if (inputs.empty()) {
      std::fprintf(stderr, "stack-with-truth: no capture shows scene frame %d\n", scene);
      return 3;
    }
    // The first capture's frame is the reference when it has one.
    const stack::Shift base = used[0];
    for (stack::Shift& m : used) m = {m.dx - base.dx, m.dy - base.dy};
    FramePtr stacked(allocateFrame(layout));
    FrameStackSettings settings;
    settings.method = *method;
    settings.threshold = std::atoi(argv[3]);
    settings.align = *align;
    settings.threads = 0;
    if (!trueMoves && *align != stack::Align::none) {
      std::vector<bool> unsure;
      used = sure.decide(captures, registerFrame(inputs, layout, settings.search, 0), unsure);
    }
    if (trueMoves || *align != stack::Align::none) settings.moves = used;
    const FrameStackResult result = stackFrame(*stacked, layout, inputs, layout, settings);
    if (result.error != stack::StackError::none) {
      std::fprintf(stderr, "stack-with-truth: cannot stack scene frame %d\n", scene);
      return 3;
    }
    writeFrame(out, *stacked, layout);
  }
  return std::fclose(out) == 0 ? 0 : 3;
}
