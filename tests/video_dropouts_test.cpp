// Dropouts in video captures: found frame by frame, left out of the stack of
// two and filled in one capture alone, and counted in the report.
#include <gtest/gtest.h>

#include <cmath>

#include "support/process.h"
#include "support/temp_folder.h"
#include "support/video_frames.h"
#include "video/synthetic_capture.h"
#include "video/video_stack.h"

namespace quorvel::video {
namespace {

// Mean squared difference of the first planes of two frame lists (8-bit yuv422p).
double lumaError(const std::vector<FramePtr>& a, const std::vector<FramePtr>& b, int width, int height) {
  double sum = 0;
  size_t count = 0;
  for (size_t f = 0; f < std::min(a.size(), b.size()); ++f) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const double d = a[f]->data[0][y * a[f]->linesize[0] + x] - b[f]->data[0][y * b[f]->linesize[0] + x];
        sum += d * d;
        ++count;
      }
    }
  }
  return count ? sum / static_cast<double>(count) : 0;
}

TEST(VideoDropoutsTest, FoundPerFrameLeftOutAndFilled) {
  testing::TempFolder folder;
  const Surface photo = samplePhoto("chelsea.bmp");
  // Two captures with streaks on 5 % of their rows, and the scene without noise or streaks.
  std::vector<std::string> paths;
  for (uint32_t seed : {3u, 4u, 5u}) {
    SyntheticCapture c;
    c.path = (folder / ("capture" + std::to_string(seed) + ".mkv")).string();
    c.scenes = sceneRun(0, 6);
    c.seed = seed;
    c.dropouts = seed == 5 ? 0.0 : 0.05;
    c.noise = seed == 5 ? 0.0 : 2.0;
    std::string reason;
    writeSyntheticCapture(c, photo, nullptr, reason);
    ASSERT_EQ(reason, "");
    paths.push_back(c.path);
  }
  const std::vector<FramePtr> clean = readAll(paths[2]);
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    bool detect;
  };
  const Case cases[] = {
      {"one capture", {paths[0]}, false},
      {"one capture", {paths[0]}, true},
      {"two captures", {paths[0], paths[1]}, false},
      {"two captures", {paths[0], paths[1]}, true},
  };
  double error[4] = {};
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(std::string(c.name) + (c.detect ? ", detected" : ""));
    VideoStackSettings s;
    s.inputs = c.inputs;
    s.output = (folder / ("out" + std::to_string(k) + ".mkv")).string();
    s.catchInterrupt = false;
    s.stack.detectDropouts = c.detect;
    if (c.detect) s.dropoutMap = (folder / ("map" + std::to_string(k) + ".mkv")).string();
    VideoStackReport report;
    std::string reason;
    if (c.inputs.size() == 1 && !c.detect) {
      // The command line never asks for this; the stack of one is its copy.
      error[k] = lumaError(readAll(c.inputs[0]), clean, 160, 120);
      continue;
    }
    ASSERT_EQ(runVideoStack(s, report, reason), VideoOutcome::done) << reason;
    EXPECT_EQ(report.frames, 6);
    error[k] = lumaError(readAll(s.output), clean, 160, 120);
    EXPECT_EQ(report.dropouts, c.detect);
    if (!c.detect) continue;
    for (const CaptureSummary& capture : report.captures) {
      // About 6 rows of 160 x 120 frames, 20 to 73 samples a streak, in each of 6 frames.
      EXPECT_GT(capture.dropoutRuns, 15u);
      EXPECT_GT(capture.dropoutSamples, 15u * 20u);
    }
    if (c.inputs.size() == 1) {
      EXPECT_EQ(report.filled, report.captures[0].dropoutSamples);
    } else {
      EXPECT_LT(report.filled, report.captures[0].dropoutSamples / 10);
    }
    // The map: a grey frame a frame, bit i where capture i + 1 was marked, as many as the report counts.
    const std::vector<FramePtr> map = readAll(s.dropoutMap);
    ASSERT_EQ(map.size(), 6u);
    std::vector<uint64_t> bits(c.inputs.size(), 0);
    for (const FramePtr& f : map) {
      ASSERT_EQ(f->format, AV_PIX_FMT_GRAY8);
      for (int y = 0; y < f->height; ++y) {
        for (int x = 0; x < f->width; ++x) {
          for (size_t i = 0; i < bits.size(); ++i) bits[i] += (f->data[0][y * f->linesize[0] + x] >> i) & 1;
        }
      }
    }
    for (size_t i = 0; i < bits.size(); ++i) EXPECT_EQ(bits[i], report.captures[i].dropoutSamples);
  }
  // The streaks are the most of a capture's error; found, they are gone.
  EXPECT_LT(error[1], error[0] / 4) << error[1] << " " << error[0];
  EXPECT_LT(error[3], error[2] / 4) << error[3] << " " << error[2];
}

TEST(VideoDropoutsTest, TheCommandLineWritesAMapPatternAndTheReport) {
  testing::TempFolder folder;
  const Surface photo = samplePhoto("chelsea.bmp");
  SyntheticCapture c;
  c.path = (folder / "capture.mkv").string();
  c.scenes = sceneRun(0, 4);
  c.dropouts = 0.05;
  std::string reason;
  writeSyntheticCapture(c, photo, nullptr, reason);
  ASSERT_EQ(reason, "");
  std::filesystem::create_directory(folder / "maps");
  const std::string report = (folder / "r.json").string();
  const auto r = testing::runProcess({QUORVEL_CLI, "stack", "--dropouts", "detect", "--dropout-map",
                                      (folder / "maps" / "%03d.png").string(), "--report", report, "-o",
                                      (folder / "out.mkv").string(), c.path});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"001.png", "002.png", "003.png", "004.png"}) {
    EXPECT_TRUE(std::filesystem::exists(folder / "maps" / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "maps" / "005.png"));
  EXPECT_EQ(readAll((folder / "out.mkv").string()).size(), 4u);
  const std::string text = testing::slurp(report);
  EXPECT_NE(text.find("\"dropouts\": {\"samples\": "), std::string::npos) << text;
  EXPECT_NE(text.find("\"filled\": "), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvel::video
