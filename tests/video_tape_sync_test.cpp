// Frame sync on three playbacks of one made-up tape by machines that differ
// in gain, brightness and the picture's place, with line jitter, head
// switching, a late and an early start, drops, a repeat and snow: the frame
// map against the truth of every frame, in any order of the inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/bmp_file.h"
#include "raster/failure.h"
#include "support/temp_folder.h"
#include "video/synthetic_tape.h"
#include "video/video_stack.h"

namespace quorvel::video {
namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 350;

Surface samplePhoto(const char* name) {
  Surface s;
  Failure reason;
  EXPECT_TRUE(readBmpFile(fs::path(QUORVEL_SAMPLES) / name, s, reason)) << englishText(reason);
  return s;
}

struct Tape {
  testing::TempFolder folder;
  TapePictures pictures;
  std::vector<Shot> shots;
  std::vector<SyntheticCapture> captures;
};

// A tape of `frames` scene frames; with `kept`, each capture ends after that many frames.
std::unique_ptr<Tape> makeTape(const TapePlayback& playback, int width, int height, int frames = kFrames,
                               size_t kept = SIZE_MAX) {
  auto tape = std::make_unique<Tape>();
  tape->pictures.pan = samplePhoto("astronaut.bmp");
  tape->pictures.still = samplePhoto("chelsea.bmp");
  tape->pictures.other = samplePhoto("coffee.bmp");
  tape->pictures.sky = skyPicture(600, 400);
  tape->shots = tapeShots(tape->pictures, width, frames);
  tape->captures = tapeCaptures(tape->folder.path().string(), width, height, frames, tape->shots, playback);
  for (SyntheticCapture& c : tape->captures) c.scenes.resize(std::min(c.scenes.size(), kept));
  std::vector<std::string> reasons(tape->captures.size());
  std::vector<std::thread> threads;
  for (size_t k = 0; k < tape->captures.size(); ++k) {
    threads.emplace_back([&, k] { writeSyntheticCapture(tape->captures[k], tape->pictures.pan, nullptr, reasons[k]); });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& reason : reasons) EXPECT_EQ(reason, "");
  return tape;
}

struct StackRun {
  VideoStackReport report;
  std::vector<size_t> order;  // input k is capture order[k]
};

StackRun runInOrder(const Tape& tape, std::vector<size_t> order) {
  StackRun run;
  run.order = std::move(order);
  VideoStackSettings s;
  for (const size_t c : run.order) s.inputs.push_back(tape.captures[c].path);
  s.output = (tape.folder / ("out" + std::to_string(run.order[0]) + ".mkv")).string();
  s.catchInterrupt = false;
  std::string reason;
  EXPECT_EQ(runVideoStack(s, run.report, reason), VideoOutcome::done) << reason;
  return run;
}

// Checks the frame map against the truth: every scene frame some capture
// shows is one output frame, built from every capture's frame of that scene
// (its first showing), snow never in it.
void checkFrameMap(const Tape& tape, const StackRun& run, int frames = kFrames) {
  const std::vector<SyntheticCapture>& caps = tape.captures;
  std::map<int, int64_t> outputOf;  // scene -> output frame
  for (const SyncedFrame& f : run.report.frameMap) {
    std::map<int, int> shown;
    for (size_t k = 0; k < f.sources.size(); ++k) {
      if (f.sources[k] < 0) continue;
      const int scene = caps[run.order[k]].scenes[static_cast<size_t>(f.sources[k])];
      ASSERT_NE(scene, kSnowFrame) << "output frame " << f.frame << " input " << k + 1;
      ++shown[scene];
    }
    ASSERT_FALSE(shown.empty()) << "output frame " << f.frame;
    const int scene =
        std::max_element(shown.begin(), shown.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    EXPECT_EQ(outputOf.count(scene), 0u) << "scene " << scene << " twice";
    outputOf[scene] = f.frame;
  }
  for (size_t k = 0; k < run.order.size(); ++k) {
    const std::vector<int>& scenes = caps[run.order[k]].scenes;
    std::map<int, size_t> first;
    for (size_t f = 0; f < scenes.size(); ++f) first.emplace(scenes[f], f);
    for (const auto& [scene, frame] : first) {
      if (scene == kSnowFrame || !outputOf.count(scene)) continue;
      const SyncedFrame& f = run.report.frameMap[static_cast<size_t>(outputOf[scene])];
      EXPECT_EQ(f.sources[k], static_cast<int64_t>(frame)) << "input " << k + 1 << " scene " << scene;
    }
  }
  // Every scene of the first capture's run is in the output.
  const std::vector<int>& lead = caps[run.order[0]].scenes;
  for (int s = std::max(0, lead.front()); s < frames && s <= lead.back(); ++s) {
    bool someone = false;
    for (const SyntheticCapture& c : caps) someone = someone || std::count(c.scenes.begin(), c.scenes.end(), s);
    if (someone) {
      EXPECT_EQ(outputOf.count(s), 1u) << "scene " << s;
    }
  }
}

TEST(TapeSyncOnPlaybacksTest, TheFrameMapFollowsTheTapeInAnyInputOrder) {
  // At SD size: on a smaller picture the scene moves more cells a frame,
  // which hides what slow scenes do to the sync.
  const std::unique_ptr<Tape> tape = makeTape(TapePlayback{}, 720, 576);
  const TapeEvents e = tapeEvents(kFrames);
  for (const std::vector<size_t>& order : {std::vector<size_t>{0, 1, 2}, {2, 0, 1}, {1, 2, 0}}) {
    SCOPED_TRACE("order " + std::to_string(order[0] + 1) + std::to_string(order[1] + 1) + std::to_string(order[2] + 1));
    const StackRun run = runInOrder(*tape, order);
    // Offsets against the first input, from where each capture starts: -7, 0, 12.
    const int startOf[3] = {0, -7, 12};
    for (size_t k = 1; k < 3; ++k) {
      EXPECT_EQ(run.report.captures[k].offset, startOf[order[0]] - startOf[order[k]]) << "input " << k + 1;
    }
    checkFrameMap(*tape, run);
    // The snow: out at once, back at its end, in the output's frames of those scenes.
    const size_t snowy = static_cast<size_t>(std::find(order.begin(), order.end(), size_t{2}) - order.begin());
    if (snowy == 0) continue;  // the first's own timeline: checked in the test below
    // Away once for the snow (and maybe at the end, when it ends before the first).
    std::vector<Leave> leaves = run.report.captures[snowy].leaves;
    std::erase_if(leaves, [](const Leave& l) { return l.why == DesyncKind::ended; });
    ASSERT_EQ(leaves.size(), 1u);
    std::map<int64_t, int> sceneOf;
    for (const SyncedFrame& f : run.report.frameMap) {
      for (size_t k = 0; k < 3; ++k) {
        if (f.sources[k] >= 0 && run.order[k] != 2) {
          sceneOf[f.frame] = tape->captures[run.order[k]].scenes[static_cast<size_t>(f.sources[k])];
        }
      }
    }
    EXPECT_LE(sceneOf[leaves[0].from] - e.snowFrom, 2);
    EXPECT_GE(sceneOf[leaves[0].from], e.snowFrom);
    EXPECT_LE(sceneOf[leaves[0].to] - (e.snowFrom + e.snowCount), 5);
    EXPECT_EQ(leaves[0].why, DesyncKind::lost);
  }
}

TEST(TapeSyncOnPlaybacksTest, StartOffsetsHoldWhereThePictureOffsetIsAboutAFrameOfThePan) {
  // On a small picture the first pan moves about as far a frame as the
  // machines' picture offsets: only the cut after it and the still scene
  // tell a frame off from an offset. On the shorter tape it moves further
  // a frame, and the blurred search lands a few frames off. The captures'
  // first 100 frames in every order of the inputs; on the longer tape, up
  // to the still scene, their frame map too.
  struct Case {
    int tapeFrames;
    bool frameMap;
  };
  for (const Case& c : {Case{700, true}, Case{350, false}}) {
    SCOPED_TRACE("tape of " + std::to_string(c.tapeFrames) + " frames");
    TapePlayback playback;
    playback.snowIn = 0;
    const std::unique_ptr<Tape> tape = makeTape(playback, 360, 288, c.tapeFrames, 100);
    const int startOf[3] = {0, -7, 12};
    const std::vector<std::vector<size_t>> orders = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const std::vector<size_t>& order : orders) {
      SCOPED_TRACE("order " + std::to_string(order[0] + 1) + std::to_string(order[1] + 1) +
                   std::to_string(order[2] + 1));
      const StackRun run = runInOrder(*tape, order);
      for (size_t k = 1; k < 3; ++k) {
        EXPECT_EQ(run.report.captures[k].offset, startOf[order[0]] - startOf[order[k]]) << "input " << k + 1;
      }
      if (c.frameMap) checkFrameMap(*tape, run, c.tapeFrames);
    }
  }
}

TEST(TapeSyncOnPlaybacksTest, SnowInTheFirstCaptureLeavesTheOthersInStep) {
  TapePlayback playback;
  playback.snowIn = 1;
  const std::unique_ptr<Tape> tape = makeTape(playback, 480, 360);
  const TapeEvents e = tapeEvents(kFrames);
  const StackRun run = runInOrder(*tape, {0, 1, 2});
  checkFrameMap(*tape, run);
  std::vector<Leave> leaves = run.report.captures[0].leaves;
  std::erase_if(leaves, [](const Leave& l) { return l.why == DesyncKind::ended; });
  ASSERT_EQ(leaves.size(), 1u);
  // The first capture's frame numbers are the output's until its snow.
  EXPECT_LE(leaves[0].from - e.snowFrom, 2);
  EXPECT_GE(leaves[0].from, e.snowFrom);
  EXPECT_LE(leaves[0].to - (e.snowFrom + e.snowCount), 5);
  EXPECT_GE(leaves[0].to, e.snowFrom + e.snowCount);
  for (size_t k = 1; k < 3; ++k) {
    for (const Leave& l : run.report.captures[k].leaves) EXPECT_EQ(l.why, DesyncKind::ended) << reportTable(run.report);
  }
}

}  // namespace
}  // namespace quorvel::video
