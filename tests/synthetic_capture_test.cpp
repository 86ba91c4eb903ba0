// The synthetic captures the sync tests lean on: what each machine adds must
// be what it says, and the tape's timelines the truth the tests compare with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/bmp_file.h"
#include "raster/failure.h"
#include "support/temp_folder.h"
#include "video/synthetic_tape.h"

namespace quorvel::video {
namespace {

namespace fs = std::filesystem;

// Checks the synthetic captures at two levels. The machine effects are measured on the luma of
// frames that writeSyntheticCapture returns, against a frame played without the effect. The tape's
// scene lists are checked as plain numbers against tapeEvents, with nothing written. The last test
// joins both, comparing the first playback with the clean tape pixel by pixel.
Surface samplePhoto(const char* name) {
  Surface s;
  Failure reason;
  EXPECT_TRUE(readBmpFile(fs::path(QUORVEL_SAMPLES) / name, s, reason)) << englishText(reason);
  return s;
}

// Reads plane 0 as one byte per sample. Rows are stepped by linesize, not by the width, because a
// frame's rows may be padded.
int lumaAt(const AVFrame& f, int x, int y) { return f.data[0][static_cast<ptrdiff_t>(y) * f.linesize[0] + x]; }

// One clean frame of a still scene, as the machine `edit` plays it.
FramePtr playedFrame(const Surface& photo, const std::function<void(SyntheticCapture&)>& edit,
                     const testing::TempFolder& folder) {
  SyntheticCapture c;
  c.path = (folder / "c.mkv").string();
  c.panX = c.panY = 0;
  c.noise = 0;
  c.dropouts = 0;
  c.scenes = {0};
  // The edit runs last, so a machine can override the still, noiseless settings above.
  edit(c);
  std::string reason;
  std::vector<FramePtr> frames = writeSyntheticCapture(c, photo, nullptr, reason);
  EXPECT_EQ(reason, "");
  // A failed write gives null here, and EXPECT_EQ does not stop the test, so callers assert the
  // frame before they dereference it.
  return frames.empty() ? nullptr : std::move(frames[0]);
}

TEST(SyntheticCaptureTest, EachMachineAddsWhatItSays) {
  testing::TempFolder folder;
  const Surface photo = samplePhoto("chelsea.bmp");
  // The baseline for all that follows: expectations come from this frame rather than from the
  // photo, so whatever the writing itself does to the picture cancels out.
  const FramePtr plain = playedFrame(
      photo, [](SyntheticCapture&) {}, folder);
  ASSERT_TRUE(plain);
  struct Case {
    const char* name;
    std::function<void(SyntheticCapture&)> edit;
    std::function<int(int x, int y)> expected;  // the luma at (x, y), -1: not checked
  };
  // A shift by (3, 2) shows the plain pixel (0, 0) at (3, 2); the uncovered columns and rows on
  // the left and top hold 16, the luma of black.
  const Case cases[] = {
      {"moved right and down", [](SyntheticCapture& c) { c.offsetX = 3, c.offsetY = 2; },
       [&](int x, int y) { return x >= 3 && y >= 2 ? lumaAt(*plain, x - 3, y - 2) : 16; }},
      {"gain and brightness", [](SyntheticCapture& c) { c.gain = 1.1, c.brightness = -4; },
       [&](int x, int y) {
         // The gain stretches luma about black, 16, and the brightness is added afterwards: a
         // plain 116 becomes 16 + 110 - 4 = 122.
         const double v = 16 + 1.1 * (lumaAt(*plain, x, y) - 16) - 4;
         // The plain frame's own rounding is off by up to half a level.
         return static_cast<int>(std::nearbyint(std::clamp(v, 0.0, 255.0)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FramePtr played = playedFrame(photo, c.edit, folder);
    ASSERT_TRUE(played);
    // Deviating pixels are counted and judged once, so a wrong machine gives one failure instead
    // of thousands.
    int off = 0;
    for (int y = 0; y < 120; ++y) {
      for (int x = 0; x < 160; ++x) {
        if (std::abs(lumaAt(*played, x, y) - c.expected(x, y)) > 1) ++off;
      }
    }
    EXPECT_EQ(off, 0);
  }
  // Line jitter moves lines sideways by different amounts; the torn band
  // moves the bottom lines far.
  const FramePtr jittered = playedFrame(
      photo, [](SyntheticCapture& c) { c.lineJitter = 1.5; }, folder);
  const FramePtr torn = playedFrame(
      photo, [](SyntheticCapture& c) { c.headSwitchRows = 4; }, folder);
  const auto rowsDiffer = [&](const AVFrame& f, int from, int to) {
    int rows = 0;
    for (int y = from; y < to; ++y) {
      int diff = 0;
      for (int x = 20; x < 140; ++x) diff += std::abs(lumaAt(f, x, y) - lumaAt(*plain, x, y));
      // The sum runs over 120 columns, so a row counts as different only when it is off by more
      // than one level per pixel on average.
      if (diff > 120) ++rows;
    }
    return rows;
  };
  // Some jittered lines may move too little to count, so a quarter of the 120 is enough.
  EXPECT_GT(rowsDiffer(*jittered, 0, 120), 30);
  // The tear must stay within its 4 rows: 0 to 115 match the plain frame, and each of 116 to 119
  // differs.
  EXPECT_EQ(rowsDiffer(*torn, 0, 116), 0);
  EXPECT_EQ(rowsDiffer(*torn, 116, 120), 4);
}

TEST(SyntheticTapeTest, TheTimelinesHoldTheDesyncsTheyClaim) {
  TapePictures pictures;
  pictures.pan = samplePhoto("astronaut.bmp");
  pictures.still = samplePhoto("chelsea.bmp");
  pictures.other = samplePhoto("coffee.bmp");
  pictures.sky = skyPicture(600, 400);
  const std::vector<Shot> shots = tapeShots(pictures, 320, 700);
  int frames = 0;
  for (const Shot& s : shots) frames += s.frames;
  EXPECT_EQ(frames, 700);
  const std::vector<SyntheticCapture> captures = tapeCaptures("dir", 320, 240, 700, shots, TapePlayback{});
  // Takes the same 700 frames as the captures, so that its events refer to the same timeline.
  const TapeEvents e = tapeEvents(700);
  // Stops the test here unless there are three captures, since the checks below index 0 to 2.
  ASSERT_EQ(captures.size(), 3u);
  const auto count = [](const std::vector<int>& s, int scene) { return std::count(s.begin(), s.end(), scene); };
  EXPECT_EQ(captures[0].scenes.front(), 0);
  // The starts differ by design: against the first capture, the second begins 7 scenes earlier and
  // the third 12 later.
  EXPECT_EQ(captures[1].scenes.front(), -7);
  EXPECT_EQ(captures[2].scenes.front(), 12);
  EXPECT_EQ(count(captures[1].scenes, e.drop), 0);
  // The burst is three scenes in a row, all missing from the second capture.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(count(captures[1].scenes, e.burst + k), 0);
  EXPECT_EQ(count(captures[2].scenes, e.repeat), 2);
  // Snow is kept in the scene list as the marker kSnowFrame, so counting the marker counts the
  // snowy frames.
  EXPECT_EQ(count(captures[2].scenes, kSnowFrame), e.snowCount);
  EXPECT_EQ(count(captures[0].scenes, kSnowFrame), 0);
  EXPECT_NE(captures[1].gain, captures[2].gain);
  EXPECT_NE(captures[1].offsetX, captures[0].offsetX);
  TapePlayback same;
  same.machinesDiffer = false;
  // Here 1 means the first capture, the one at index 0.
  same.snowIn = 1;
  const std::vector<SyntheticCapture> alike = tapeCaptures("dir", 320, 240, 700, shots, same);
  EXPECT_EQ(alike[1].gain, 1.0);
  EXPECT_EQ(count(alike[0].scenes, kSnowFrame), e.snowCount);
}

TEST(SyntheticTapeTest, TheCleanTapeIsTheFirstPlaybackLessItsNoise) {
  testing::TempFolder folder;
  TapePictures pictures;
  pictures.pan = samplePhoto("astronaut.bmp");
  pictures.still = samplePhoto("chelsea.bmp");
  pictures.other = samplePhoto("coffee.bmp");
  pictures.sky = skyPicture(600, 400);
  constexpr int kWidth = 96, kHeight = 72, kFrames = 3;
  const std::vector<Shot> shots = tapeShots(pictures, kWidth, 700);
  TapePlayback playback;
  // Turning off the machine differences, snow, jitter and dropouts leaves noise as the difference
  // to measure above the torn lines.
  playback.machinesDiffer = false;
  playback.snowIn = 0;
  playback.lineJitter = 0;
  SyntheticCapture played = tapeCaptures(folder.path().string(), kWidth, kHeight, kFrames, shots, playback)[0];
  played.dropouts = 0;
  const SyntheticCapture clean = cleanTape(folder.path().string(), kWidth, kHeight, kFrames, shots);
  std::string reason;
  const std::vector<FramePtr> noisy = writeSyntheticCapture(played, pictures.pan, nullptr, reason);
  const std::vector<FramePtr> tape = writeSyntheticCapture(clean, pictures.pan, nullptr, reason);
  ASSERT_EQ(reason, "");
  ASSERT_EQ(noisy.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(tape.size(), static_cast<size_t>(kFrames));
  // Above the torn bottom lines the two differ by the capture noise alone
  // (3 levels: a mean difference of about 2.4).
  const auto meanDifference = [&](const AVFrame& a, const AVFrame& b) {
    double sum = 0;
    for (int y = 0; y < kHeight - played.headSwitchRows; ++y) {
      for (int x = 0; x < kWidth; ++x) sum += std::abs(lumaAt(a, x, y) - lumaAt(b, x, y));
    }
    return sum / (kWidth * (kHeight - played.headSwitchRows));
  };
  for (int f = 0; f < kFrames; ++f) {
    // The bounds bracket the expected 2.4: below 1.5 the noise would be missing or too weak, above
    // 3.5 something besides the noise would differ.
    EXPECT_GT(meanDifference(*noisy[f], *tape[f]), 1.5) << f;
    EXPECT_LT(meanDifference(*noisy[f], *tape[f]), 3.5) << f;
  }
}

}  // namespace
}  // namespace quorvel::video
