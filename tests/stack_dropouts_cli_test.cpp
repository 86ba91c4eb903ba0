// `quorvel-cli stack --dropouts detect` on the sample captures with known
// dropouts: what it finds against their true masks, the map, the report, the
// reference it picks, and its refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pictures/picture_files.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace quorvel::stack {
namespace {

namespace fs = std::filesystem;
const fs::path kDropouts = fs::path(QUORVEL_SAMPLES) / "dropouts";

// Puts the program and its subcommand in front, so callers pass just what follows "stack". The
// vector is taken by value, so the caller's own list stays as it was.
testing::ProcessResult stackRun(std::vector<std::string> args) {
  args.insert(args.begin(), {QUORVEL_CLI, "stack"});
  return testing::runProcess(args);
}

Picture get(const fs::path& path) {
  Picture p;
  std::string reason;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
  // After a failed read the test goes on with whatever the picture then holds.
  EXPECT_TRUE(readPicture(path, p, reason)) << path << ": " << reason;
  return p;
}

// The integer after `key` in the report, from `from` on.
int numberAfter(const std::string& text, const std::string& key, size_t& from) {
  // The position is a cursor shared with the caller. It is left just past the key, so the next
  // call searches on from there, and keys must be asked for in the order the report writes them. A
  // missing key leaves it at npos, and later searches with the same cursor then fail too.
  from = text.find(key, from);
  EXPECT_NE(from, std::string::npos) << key;
  if (from == std::string::npos) return 0;
  from += key.size();
  return std::stoi(text.substr(from));
}

TEST(StackDropoutsCli, SampleCapturesAreFoundByTheirTrueMasks) {
  struct Case {
    std::vector<int> captures;
    double found, wrong;  // at least this share of the visible dropout pixels, at most this of the clean ones
  };
  const Case cases[] = {
      {{1}, 0.90, 0.005},       {{1, 2}, 0.95, 0.002},          {{2, 3}, 0.95, 0.002},
      {{3, 4, 5}, 0.95, 0.002}, {{1, 2, 3, 4, 5}, 0.95, 0.002},
  };
  // The cases share one folder and the same file names, so each run writes over the map and report
  // of the one before. The status is asserted before either is read, so a failed run cannot be
  // judged by the previous case's files.
  testing::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.captures));
    std::vector<std::string> args = {"--dropouts",
                                     "detect",
                                     "--align",
                                     "shift",
                                     "--dropout-map",
                                     (folder / "map.png").string(),
                                     "--report",
                                     (folder / "report.json").string(),
                                     "-o",
                                     (folder / "out.png").string()};
    for (const int i : c.captures) args.push_back((kDropouts / ("capture-" + std::to_string(i) + ".bmp")).string());
    const auto r = stackRun(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture map = get(folder / "map.png");
    ASSERT_EQ(map.depth(), 8);
    const std::string report = testing::slurp((folder / "report.json").string());
    // Kept outside the loop over captures, so that each turn reads on from the entry of the
    // capture before it.
    size_t at = 0;
    // k is the place on the command line, which also gives the bit in the map, while captures[k]
    // is the number in the file names. For {2, 3}, k = 0 stands for capture-2.bmp and mask-2.png.
    for (size_t k = 0; k < c.captures.size(); ++k) {
      SCOPED_TRACE(c.captures[k]);
      // Declarators are initialised from left to right, so dx is read first and moves the cursor
      // on to dy.
      const int dx = numberAfter(report, "\"dx\": ", at), dy = numberAfter(report, "\"dy\": ", at);
      const int samples = numberAfter(report, "\"samples\": ", at);
      const Picture mask = get(kDropouts / ("mask-" + std::to_string(c.captures[k]) + ".png"));
      // The map is in the first capture's places; the mask in its own capture's.
      double visible = 0, found = 0, clean = 0, wrong = 0;
      long marked = 0;
      for (int y = 0; y < map.height(); ++y) {
        for (int x = 0; x < map.width(); ++x) {
          // Each map pixel holds one bit per capture. A value of 5 (binary 101) marks the first
          // and third inputs there and leaves the second unmarked.
          const bool mark = (map.plane(0).sample(x, y) >> k) & 1;
          // Counted before the bounds check below, so that marks whose place falls outside the
          // mask still enter the total compared with the report's samples.
          marked += mark;
          // With dx = -3 and dy = 2, map pixel (10, 10) is looked up at (7, 12) in the mask.
          // Places moved off the mask have no truth to compare with and are skipped.
          const int sx = x + dx, sy = y + dy;
          if (sx < 0 || sy < 0 || sx >= mask.width() || sy >= mask.height()) continue;
          const int truth = mask.plane(0).sample(sx, sy);
          // Mask values other than 255 and 0 count neither as visible nor as clean, so a mark
          // there is neither rewarded nor held against the detector.
          if (truth == 255) {
            ++visible;
            found += mark;
          } else if (truth == 0) {
            ++clean;
            wrong += mark;
          }
        }
      }
      // Guards the division below and makes sure the share found rests on enough pixels. The
      // counters are doubles, so both ratios keep their fractions.
      ASSERT_GT(visible, 300);
      EXPECT_GE(found / visible, c.found) << found << " of " << visible;
      EXPECT_LE(wrong / clean, c.wrong) << wrong << " of " << clean;
      EXPECT_EQ(samples, marked);
    }
  }
}

TEST(StackDropoutsCli, OneCaptureIsFilledWhereItLostTheSignal) {
  testing::TempFolder folder;
  const fs::path one = kDropouts / "capture-1.bmp";
  const auto r = stackRun({"--dropouts", "detect", "--report", (folder / "r.json").string(), "-o",
                           (folder / "out.bmp").string(), one.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture in = get(one), out = get(folder / "out.bmp"), mask = get(kDropouts / "mask-1.png");
  // Off the dropouts the capture passes unchanged; on the visible ones the fill is far nearer its lines around.
  long changedClean = 0, stillWhite = 0, visible = 0;
  // The first and last rows are left out because the loop reads the rows above and below.
  for (int y = 1; y + 1 < in.height(); ++y) {
    for (int x = 0; x < in.width(); ++x) {
      const int truth = mask.plane(0).sample(x, y);
      int before = 0, after = 0, around = 0;
      for (int c = 0; c < 3; ++c) {
        before += in.plane(c).sample(x, y);
        after += out.plane(c).sample(x, y);
        around += (in.plane(c).sample(x, y - 1) + in.plane(c).sample(x, y + 1)) / 2;
      }
      if (truth == 0 && before != after) ++changedClean;
      if (truth == 255) {
        ++visible;
        // Counts a dropout pixel as unrepaired if more than half its distance to the neighbouring
        // lines remains, on sums of the three planes. With around 300 and before 720 the distance
        // is 420, so after = 500 (200 away) passes and after = 520 (220 away) is counted.
        stillWhite += std::abs(after - around) > std::abs(before - around) / 2;
      }
    }
  }
  EXPECT_LE(changedClean, in.width() * in.height() / 200);
  EXPECT_LE(stillWhite, visible / 10);
  const std::string report = testing::slurp((folder / "r.json").string());
  size_t at = 0;
  const int samples = numberAfter(report, "\"samples\": ", at), filled = numberAfter(report, "\"filled\": ", at);
  EXPECT_EQ(filled, samples);  // one capture: every dropout is filled
  // The cursor now stands past the first "filled", so this reads a second one further on in the
  // report, which must give the same count.
  EXPECT_EQ(numberAfter(report, "\"filled\": ", at), samples);
}

TEST(StackDropoutsCli, AutoReferenceIsTheCleanerCaptureAndTheMapKeepsTheCommandLinesOrder) {
  testing::TempFolder folder;
  // Capture 1 has the most dropouts of the set; a copy of capture 4 (fewer) given second is the reference.
  const auto r = stackRun({"--dropouts", "detect", "--reference", "auto", "--align", "shift", "--report",
                           (folder / "r.json").string(), "--dropout-map", (folder / "map.png").string(), "-o",
                           (folder / "out.png").string(), (kDropouts / "capture-1.bmp").string(),
                           (kDropouts / "capture-4.bmp").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string report = testing::slurp((folder / "r.json").string());
  // The reference is numbered from 1 in command line order, so 2 is the second input,
  // capture-4.bmp.
  EXPECT_NE(report.find("\"reference\": 2"), std::string::npos) << report.substr(0, 600);
  EXPECT_NE(report.find("fewest dropout samples"), std::string::npos);
  // In capture 4's places capture 1 lies at (-3, +2): the report names capture 1 first with that move.
  size_t at = 0;
  EXPECT_EQ(numberAfter(report, "\"dx\": ", at), -3);
  EXPECT_EQ(numberAfter(report, "\"dy\": ", at), 2);
  const int samples1 = numberAfter(report, "\"samples\": ", at);
  const Picture map = get(folder / "map.png");
  long bit0 = 0;
  // Bit 0 must still belong to capture 1, the first input, although the second one is the
  // reference.
  for (int y = 0; y < map.height(); ++y) {
    for (int x = 0; x < map.width(); ++x) bit0 += map.plane(0).sample(x, y) & 1;
  }
  EXPECT_EQ(bit0, samples1);
}

TEST(StackDropoutsCli, Refusals) {
  testing::TempFolder folder;
  const std::string a = (kDropouts / "capture-1.bmp").string(), b = (kDropouts / "capture-2.bmp").string();
  const std::string out = (folder / "out.png").string(), map = (folder / "map.png").string();
  std::vector<std::string> many = {"--dropouts", "detect", "--dropout-map", map, "-o", out};
  // Seventeen inputs, one more than the limit, made by repeating the two captures in turn.
  for (int i = 0; i < 17; ++i) many.push_back(i % 2 ? a : b);
  struct Case {
    std::vector<std::string> args;
    // Text that must appear somewhere in the error output, so the rest of the message may change
    // freely.
    std::string named;
  };
  const Case cases[] = {
      {{"-o", out, a}, "one alone with --dropouts detect"},
      {{"--dropouts", "maybe", "-o", out, a, b}, "--dropouts"},
      {{"--dropout-map", map, "-o", out, a, b}, "--dropout-map needs --dropouts detect"},
      {{"--dropout-threshold", "20", "-o", out, a, b}, "--dropout-threshold needs --dropouts detect"},
      {{"--dropouts", "detect", "--dropout-threshold", "800", "-o", out, a, b}, "--dropout-threshold"},
      {{"--dropouts", "detect", "--dropout-map", (folder / "map.bmp").string(), "-o", out, a, b}, "end in .png"},
      {many, "at most 16 captures, not 17"},
      {{"--reference", "3", "-o", out, a, b}, "--reference 3: there are only 2 inputs"},
      {{"--reference", "first", "-o", out, a, b}, "--reference takes N"},
      {{"--dropouts", "detect", "--dropout-map", (folder / "map.mkv").string(), "-o", out, a, b},
       "--dropout-map of still pictures is one .png picture"},
      {{"--reference", "2", "-o", (folder / "out.mkv").string(), a, b}, "--reference takes still pictures only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Taken afresh for each case. The output and map paths lie in this folder, so comparing its
    // state after the run shows that a refusal left nothing behind.
    const auto before = folder.state();
    const auto r = stackRun(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_EQ(folder.state(), before);
  }
}

}  // namespace
}  // namespace quorvel::stack
