// Scores a frame map (`quorvel-cli stack --frame-map`) of the captures of a
// made-up tape (make-test-captures --tape) against the truth of every frame:
//
//   score-frame-map DIR MAP.csv [ORDER]
//
// ORDER names the capture of each input, as given on the command line
// (`3,1,2`: input 1 was capture3.mkv; 1,2,3 unless told). An output frame
// is right when every frame that built it shows one scene frame and none is
// snow. Prints the share of right frames, the wrong ones as runs by input
// (which scene the frame showed against the one the others showed), the
// scenes some capture shows that the output lacks or holds twice, and the
// frames where a capture that shows the scene gave none (a lost share of
// the stack, not a wrong frame). Exits 0, or 2 on a file it cannot read.
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "csv_rows.h"

namespace {

using quorvel::bench::csvRows;

// Scenes before the tape's start are negative: these lie far below them.
constexpr long kSnow = -1000000;  // truth.csv's empty scene
constexpr long kNone = -2000000;  // the frame map's reason for no frame

bool number(const std::string& text, long& out) {
  if (text.empty()) return false;
  size_t used = 0;
  try {
    out = std::stol(text, &used);
  } catch (...) {
    return false;
  }
  return used == text.size();
}

// A run of output frames where one input gave a wrong frame.
struct Run {
  long from = 0, to = 0;
  long scene = 0, wanted = 0;  // at its first frame
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: score-frame-map DIR MAP.csv [ORDER]\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<int> order;
  {
    std::stringstream fields(argc == 4 ? argv[3] : "1,2,3");
    std::string cell;
    long k = 0;
    while (std::getline(fields, cell, ',')) {
      if (!number(cell, k) || k < 1) {
        std::fprintf(stderr, "score-frame-map: ORDER: capture numbers 1, 2, ... separated by commas\n");
        return 2;
      }
      order.push_back(static_cast<int>(k));
    }
  }
  bool ok = false;
  // scenes[c][f]: the scene frame capture c + 1's frame f shows.
  std::vector<std::vector<long>> scenes;
  for (const std::vector<std::string>& row : csvRows(dir + "/truth.csv", ok)) {
    long c = 0, f = 0, s = kSnow;
    if (row.size() < 2 || !number(row[0], c) || !number(row[1], f) || c < 1) continue;
    if (row.size() > 2 && !row[2].empty() && !number(row[2], s)) continue;
    if (scenes.size() < static_cast<size_t>(c)) scenes.resize(static_cast<size_t>(c));
    std::vector<long>& of = scenes[static_cast<size_t>(c - 1)];
    if (of.size() <= static_cast<size_t>(f)) of.resize(static_cast<size_t>(f) + 1, kSnow);
    of[static_cast<size_t>(f)] = s;
  }
  if (!ok) {
    std::fprintf(stderr, "score-frame-map: cannot read %s/truth.csv\n", dir.c_str());
    return 2;
  }
  for (const int c : order) {
    if (static_cast<size_t>(c) > scenes.size()) {
      std::fprintf(stderr, "score-frame-map: no capture %d in the truth\n", c);
      return 2;
    }
  }
  const std::vector<std::vector<std::string>> map = csvRows(argv[2], ok);
  if (!ok) {
    std::fprintf(stderr, "score-frame-map: cannot read %s\n", argv[2]);
    return 2;
  }
  const size_t inputs = order.size();
  long frames = 0, right = 0, lacking = 0;
  std::map<long, int> outputs;  // scene -> output frames showing it
  std::vector<std::vector<Run>> wrong(inputs);
  std::vector<long> wrongFrames(inputs, 0), gaveNone(inputs, 0);
  for (const std::vector<std::string>& row : map) {
    long frame = 0;
    if (row.size() != inputs + 1 || !number(row[0], frame)) {
      std::fprintf(stderr, "score-frame-map: %s: a row without %zu inputs\n", argv[2], inputs);
      return 2;
    }
    ++frames;
    std::vector<long> shown(inputs, kNone);
    std::map<long, int> votes;
    for (size_t k = 0; k < inputs; ++k) {
      long f = 0;
      if (!number(row[k + 1], f)) continue;
      const std::vector<long>& of = scenes[static_cast<size_t>(order[k] - 1)];
      shown[k] = f >= 0 && static_cast<size_t>(f) < of.size() ? of[static_cast<size_t>(f)] : kSnow;
      ++votes[shown[k]];
    }
    // The scene the frame stands for: most inputs show it, the first input's on a tie.
    long scene = kNone;
    int most = 0;
    for (size_t k = 0; k < inputs; ++k) {
      if (shown[k] == kNone || shown[k] == kSnow) continue;
      if (votes[shown[k]] > most) {
        most = votes[shown[k]];
        scene = shown[k];
      }
    }
    bool good = scene != kNone;
    for (size_t k = 0; k < inputs; ++k) {
      if (shown[k] == kNone) {
        // A capture that shows the scene somewhere gave none.
        const std::vector<long>& of = scenes[static_cast<size_t>(order[k] - 1)];
        for (const long s : of) {
          if (s == scene && scene != kNone) {
            ++gaveNone[k];
            break;
          }
        }
        continue;
      }
      if (shown[k] == scene) continue;
      good = false;
      ++wrongFrames[k];
      std::vector<Run>& runs = wrong[k];
      if (!runs.empty() && runs.back().to + 1 == frame) {
        runs.back().to = frame;
      } else {
        runs.push_back(Run{frame, frame, shown[k], scene});
      }
    }
    if (scene == kNone) ++lacking;
    if (good) {
      ++right;
      ++outputs[scene];
    }
  }
  std::printf("right: %ld of %ld output frames (%.2f %%)\n", right, frames,
              frames ? 100.0 * static_cast<double>(right) / static_cast<double>(frames) : 0.0);
  if (lacking) std::printf("frames built of snow only or of nothing: %ld\n", lacking);
  for (size_t k = 0; k < inputs; ++k) {
    std::printf("input %zu (capture %d): %ld wrong, %ld frames it shows not given\n", k + 1, order[k], wrongFrames[k],
                gaveNone[k]);
    for (const Run& r : wrong[k]) {
      const std::string what = r.scene == kSnow ? std::string("snow") : "scene " + std::to_string(r.scene);
      std::printf("  at output %ld-%ld: %s for scene %ld\n", r.from, r.to, what.c_str(), r.wanted);
    }
  }
  // Scenes some capture shows: each should be one output frame.
  std::set<long> anywhere;
  for (const std::vector<long>& of : scenes) {
    for (const long s : of) {
      if (s >= 0) anywhere.insert(s);
    }
  }
  long missing = 0, twice = 0;
  for (const long s : anywhere) {
    const auto hit = outputs.find(s);
    if (hit == outputs.end()) ++missing;
    if (hit != outputs.end() && hit->second > 1) ++twice;
  }
  std::printf("scenes shown by some capture and not right in the output: %ld; in it twice: %ld\n", missing, twice);
  return 0;
}
