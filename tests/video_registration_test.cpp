// Registration of video frames: rows aligned to what all captures agree on,
// and moves kept where a frame has nothing to register by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "stack/plane_stack.h"
#include "support/temp_folder.h"
#include "support/video_frames.h"
#include "video/frame_stack.h"
#include "video/synthetic_capture.h"
#include "video/video_stack.h"

namespace quorvel::video {
namespace {

// The photograph's green channel as a grey frame.
std::vector<uint8_t> greenOf(const Surface& photo) {
  std::vector<uint8_t> g;
  for (int y = 0; y < photo.height(); ++y) {
    for (int x = 0; x < photo.width(); ++x) g.push_back(static_cast<uint8_t>((photo.row(y)[x] >> 8) & 0xFF));
  }
  return g;
}

// A grey frame of `scene` whose row y is moved right by jitter[y], with noise.
FramePtr jitteredFrame(const std::vector<uint8_t>& scene, const FrameLayout& layout, const std::vector<int>& jitter,
                       uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 3.0);
  FramePtr f(allocateFrame(layout));
  const int w = layout.width[0];
  for (int y = 0; y < layout.height[0]; ++y) {
    for (int x = 0; x < w; ++x) {
      const int sx = std::clamp(x - jitter[static_cast<size_t>(y)], 0, w - 1);
      const double v = scene[static_cast<size_t>(y * w + sx)] + noise(random);
      f->data[0][static_cast<ptrdiff_t>(y) * f->linesize[0] + x] =
          static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
    }
  }
  return f;
}

// The mean absolute difference from the scene, away from the edges.
double errorOf(const AVFrame& f, const std::vector<uint8_t>& scene, const FrameLayout& layout) {
  const int w = layout.width[0], h = layout.height[0];
  double sum = 0;
  int n = 0;
  for (int y = 4; y < h - 4; ++y) {
    for (int x = 8; x < w - 8; ++x, ++n) {
      sum += std::abs(f.data[0][static_cast<ptrdiff_t>(y) * f.linesize[0] + x] - scene[static_cast<size_t>(y * w + x)]);
    }
  }
  return sum / n;
}

TEST(VideoRegistrationTest, RowsAlignToTheConsensusNotToTheFirstCapture) {
  const Surface photo = samplePhoto("chelsea.bmp");
  const std::vector<uint8_t> scene = greenOf(photo);
  const FrameLayout layout = planarLayoutFor(AV_PIX_FMT_GRAY8, photo.width(), photo.height());
  const size_t h = static_cast<size_t>(photo.height());
  // Each machine's own wobble, in stretches of 8 lines; the three add up to
  // nothing on every line, so the tape's line lies where their mean does.
  std::mt19937 random(5);
  std::vector<std::vector<int>> jitter(3, std::vector<int>(h));
  for (size_t y = 0; y < h; ++y) {
    if (y % 8 == 0) {
      jitter[0][y] = static_cast<int>(random() % 3) - 1;
      jitter[1][y] = static_cast<int>(random() % 3) - 1;
    } else {
      jitter[0][y] = jitter[0][y - 1];
      jitter[1][y] = jitter[1][y - 1];
    }
    jitter[2][y] = -jitter[0][y] - jitter[1][y];
  }
  std::vector<FramePtr> wobbling, steady;
  for (uint32_t i = 0; i < 3; ++i) {
    wobbling.push_back(jitteredFrame(scene, layout, jitter[i], 10 + i));
    steady.push_back(jitteredFrame(scene, layout, std::vector<int>(h, 0), 10 + i));
  }
  const auto stacked = [&](const std::vector<FramePtr>& frames, stack::Align align) {
    std::vector<const AVFrame*> inputs;
    for (const FramePtr& f : frames) inputs.push_back(f.get());
    FramePtr out(allocateFrame(layout));
    FrameStackSettings s;
    s.align = align;
    s.search = 8;
    const FrameStackResult r = stackFrame(*out, layout, inputs, layout, s);
    EXPECT_EQ(r.error, stack::StackError::none);
    return errorOf(*out, scene, layout);
  };
  const double steadyError = stacked(steady, stack::Align::none);
  const double shiftError = stacked(wobbling, stack::Align::shift);
  const double rowsError = stacked(wobbling, stack::Align::rows);
  // The rows undo every machine's wobble, the first's too: the stack comes
  // near the one of steady captures, while one move per capture leaves the
  // lines blurred.
  EXPECT_LT(rowsError, steadyError * 1.1) << shiftError;
  EXPECT_GT(shiftError, steadyError * 1.3);
}

TEST(VideoRegistrationTest, UnsureMovesGiveWayToTheLastSureOneAgainstTheSameReference) {
  constexpr double kSure = stack::kSureSharpness, kUnsure = stack::kSureSharpness / 2;
  struct Frame {
    std::vector<int> captures;               // the first is the reference
    std::vector<stack::Registration> found;  // per capture, the first's ignored
    std::vector<stack::Shift> moves;         // expected
    std::vector<bool> unsure;                // expected
  };
  const Frame frames[] = {
      // Nothing sure yet: no move.
      {{0, 1, 2}, {{}, {{5, 5}, kUnsure}, {{-1, 1}, kSure}}, {{}, {0, 0}, {-1, 1}}, {false, true, false}},
      {{0, 1, 2}, {{}, {{2, 0}, kSure}, {{3, 3}, kUnsure}}, {{}, {2, 0}, {-1, 1}}, {false, false, true}},
      // Capture 1 away: capture 2's move against the reference is kept.
      {{0, 2}, {{}, {{7, 7}, 0.0}}, {{}, {-1, 1}}, {false, true}},
      // Another reference: what was sure against the first does not hold.
      {{1, 2}, {{}, {{4, 4}, kUnsure}}, {{}, {0, 0}}, {false, true}},
      {{1, 2}, {{}, {{-3, 1}, kSure}}, {{}, {-3, 1}}, {false, false}},
      {{0, 1, 2}, {{}, {{9, 9}, kUnsure}, {{9, 9}, kUnsure}}, {{}, {2, 0}, {-1, 1}}, {false, true, true}},
  };
  SureMoves sure(3);
  for (size_t n = 0; n < std::size(frames); ++n) {
    SCOPED_TRACE(n);
    std::vector<bool> unsure;
    EXPECT_EQ(sure.decide(frames[n].captures, frames[n].found, unsure), frames[n].moves);
    EXPECT_EQ(unsure, frames[n].unsure);
  }
}

// Two playbacks of a still scene that fades to black, the second from a
// machine that plays it 2 pixels to the right, brighter and with more gain.
TEST(VideoRegistrationTest, AFadeKeepsTheLastSureMove) {
  testing::TempFolder folder;
  const Surface photo = samplePhoto("chelsea.bmp");
  Shot fade;
  fade.picture = &photo;
  fade.frames = 30;
  fade.x = photo.width() / 2.0;
  fade.y = photo.height() / 2.0;
  fade.fadeTo = 0.0;
  std::vector<std::string> paths;
  for (uint32_t i = 0; i < 2; ++i) {
    SyntheticCapture c;
    c.path = (folder / ("capture" + std::to_string(i + 1) + ".mkv")).string();
    c.width = 192;
    c.height = 144;
    c.shots = {fade};
    c.scenes = sceneRun(0, fade.frames);
    c.seed = 60 + i;
    c.dropouts = 0.01;
    if (i == 1) {
      c.offsetX = 2;
      c.gain = 1.04;
      c.brightness = 3.0;
    }
    std::string reason;
    writeSyntheticCapture(c, photo, nullptr, reason);
    ASSERT_EQ(reason, "");
    paths.push_back(c.path);
  }
  VideoStackSettings s;
  s.inputs = paths;
  s.output = (folder / "out.mkv").string();
  s.catchInterrupt = false;
  s.stack.align = stack::Align::shift;
  VideoStackReport report;
  std::string reason;
  ASSERT_EQ(runVideoStack(s, report, reason), VideoOutcome::done) << reason;
  // Every frame stacked with the machine's own move, the black ones too.
  const std::vector<FramePtr> out = readAll(s.output);
  const std::vector<FramePtr> first = readAll(paths[0]), second = readAll(paths[1]);
  ASSERT_EQ(out.size(), static_cast<size_t>(fade.frames));
  const FrameLayout layout = planarLayoutFor(AV_PIX_FMT_YUV422P, 192, 144);
  const stack::Shift moves[] = {{0, 0}, {2, 0}};
  for (size_t n = 0; n < out.size(); ++n) {
    const AVFrame* inputs[] = {first[n].get(), second[n].get()};
    FramePtr expected(allocateFrame(layout));
    FrameStackSettings known;
    known.moves = moves;
    ASSERT_EQ(stackFrame(*expected, layout, inputs, layout, known).error, stack::StackError::none);
    EXPECT_TRUE(samePlanes(*out[n], *expected, layout)) << "frame " << n;
  }
  // The report tells where the move was kept: the fade's dark end only.
  const auto& unsure = report.captures[1].unsureMoves;
  ASSERT_FALSE(unsure.empty());
  EXPECT_GT(unsure.front().first, 10);
  EXPECT_EQ(unsure.back().second, fade.frames);
  EXPECT_TRUE(report.captures[0].unsureMoves.empty());
  EXPECT_EQ(report.captures[1].shift, (stack::Shift{2, 0}));
}

}  // namespace
}  // namespace quorvel::video
