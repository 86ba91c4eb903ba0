// The video pipeline's plan: all the workers can use while the frames are
// small, fewer encoders and frames in flight as they grow, the frames
// placing keeps given up before the pipeline's own least, a refusal when
// one of each does not fit; placing's thumbnails counted, and a default
// budget that a long search does not raise.
#include <gtest/gtest.h>

#include "video/memory_plan.h"

namespace quorvel::video {
namespace {

PipelineSizes sizesOf(int captures, int cores, int width, int height, int bits) {
  PipelineSizes s;
  s.captures = captures;
  s.cores = cores;
  s.decoders = std::min(cores, 2);
  const int64_t samples = int64_t{width} * height * 2;  // 4:2:2
  s.inputFrame = s.workFrame = s.outputFrame = samples * (bits > 8 ? 2 : 1);
  s.encoderPacket = ffv1PacketBytes(width, height);
  s.encoderState = kFfv1EncoderState;
  s.placingFrames = 125;
  s.searchFrames = 75;
  const int64_t factor = (width + 127) / 128;  // a thumbnail about 128 floats wide
  s.thumbnail = (width / factor) * (height / factor) * 4;
  return s;
}

TEST(MemoryPlanTest, CountsFollowTheFrameSizeWithinTheBudget) {
  struct Case {
    const char* name;
    PipelineSizes sizes;
    int64_t budget;  // 0: the default for the sizes
    bool fits;
    int encoders;   // expected exactly when > 0
    bool keepsAll;  // every frame placing reads
  };
  const int64_t mib = int64_t{1} << 20;
  const Case cases[] = {
      {"SD in plenty", sizesOf(3, 15, 720, 576, 8), 4096 * mib, true, 2, true},
      {"SD", sizesOf(3, 15, 720, 576, 8), 0, true, 0, false},
      {"1080p 10-bit", sizesOf(3, 15, 1920, 1080, 10), 0, true, 1, false},
      {"4K 10-bit", sizesOf(3, 15, 3840, 2160, 10), 0, true, 1, false},
      {"4K 10-bit in 1 GiB", sizesOf(3, 15, 3840, 2160, 10), 1024 * mib, false, 0, false},
      {"8192 x 8192 claimed, in 2 GiB", sizesOf(2, 15, 8192, 8192, 8), 2048 * mib, false, 0, false},
      {"one core", sizesOf(2, 1, 720, 576, 8), 512 * mib, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t budget = c.budget > 0 ? c.budget : defaultVideoMemory(c.sizes);
    if (c.budget == 0) {
      EXPECT_GE(budget, 512 * mib);
      EXPECT_LE(budget, 4096 * mib);
    }
    PipelinePlan plan;
    EXPECT_EQ(planPipeline(c.sizes, budget, plan), c.fits) << plan.bytes;
    if (!c.fits) {
      EXPECT_GT(plan.bytes, budget);
      continue;
    }
    EXPECT_LE(plan.bytes, budget);
    EXPECT_GE(plan.window, c.sizes.minimumWindow);
    EXPECT_GE(plan.kept, plan.window);
    EXPECT_LE(plan.kept, std::max(plan.window, c.sizes.placingFrames));
    if (c.keepsAll) {
      EXPECT_EQ(plan.kept, c.sizes.placingFrames);
    }
    EXPECT_GE(plan.encoders, 1);
    EXPECT_GE(plan.stacking, 2);
    if (c.encoders > 0) {
      EXPECT_EQ(plan.encoders, c.encoders);
    }
    // Frames placing reads are given up only after a second encoder and
    // the frames stacked beyond four.
    if (plan.kept < c.sizes.placingFrames) {
      EXPECT_EQ(plan.encoders, 1);
      EXPECT_LE(plan.stacking, 4);
    }
    // A larger budget never gives fewer of anything.
    PipelinePlan more;
    ASSERT_TRUE(planPipeline(c.sizes, 2 * budget, more));
    EXPECT_GE(more.encoders, plan.encoders);
    EXPECT_GE(more.stacking, plan.stacking);
    EXPECT_GE(more.decodedAhead, plan.decodedAhead);
    EXPECT_GE(more.kept, plan.kept);
  }
}

// As many frames kept as fit: one frame of each capture more would not.
// A budget short of everything by a few frames gives up the second encoder
// first, which makes room for them.
TEST(MemoryPlanTest, KeepsAsManyPlacingFramesAsFit) {
  const PipelineSizes sizes = sizesOf(3, 15, 1920, 1080, 10);
  const int64_t frames = 3 * (sizes.inputFrame + sizes.thumbnail);  // one of each capture
  PipelinePlan all;
  ASSERT_TRUE(planPipeline(sizes, int64_t{64} << 30, all));
  ASSERT_EQ(all.kept, 125);
  ASSERT_EQ(all.encoders, 2);
  for (const int shortBy : {1, 40, 80, 100}) {
    SCOPED_TRACE(shortBy);
    const int64_t budget = all.bytes - shortBy * frames;
    PipelinePlan plan;
    ASSERT_TRUE(planPipeline(sizes, budget, plan));
    EXPECT_EQ(plan.encoders, 1);
    EXPECT_LE(plan.bytes, budget);
    if (shortBy * frames <= sizes.encoderPacket) {
      EXPECT_EQ(plan.kept, 125);
    } else {
      EXPECT_LT(plan.kept, 125);
      EXPECT_GT(plan.bytes + frames, budget);
    }
  }
}

// A long search reads many more frames (--sync-search 400: 430 of each
// capture against 80, 425 of them judged). The default budget follows the
// frame size: it grows by none of those frames, and placing keeps of them
// what fits beside their thumbnails, which are counted.
TEST(MemoryPlanTest, ALongSearchKeepsWhatFitsBesideItsThumbnails) {
  struct Case {
    const char* name;
    int width, height, bits;
    int64_t budget;  // 0: the default
    int fewerKept;   // at least, than were thumbnails of no size
  };
  const int64_t mib = int64_t{1} << 20;
  const Case cases[] = {
      {"SD", 720, 576, 8, 0, 40},
      {"SD in 512 MiB", 720, 576, 8, 512 * mib, 40},
      {"1080p 10-bit", 1920, 1080, 10, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineSizes usual = sizesOf(3, 15, c.width, c.height, c.bits);
    usual.placingFrames = 80;
    PipelineSizes wide = usual;
    wide.placingFrames = 430;
    wide.searchFrames = 425;
    // Not one frame of each capture more.
    EXPECT_LT(defaultVideoMemory(wide) - defaultVideoMemory(usual), 3 * usual.inputFrame);
    const int64_t budget = c.budget > 0 ? c.budget : defaultVideoMemory(wide);
    PipelinePlan plan;
    ASSERT_TRUE(planPipeline(wide, budget, plan));
    EXPECT_LE(plan.bytes, budget);
    EXPECT_LT(plan.kept, wide.placingFrames);
    // The same frames with thumbnails of no size: as many kept or more.
    PipelineSizes bare = wide;
    bare.thumbnail = 0;
    PipelinePlan more;
    ASSERT_TRUE(planPipeline(bare, budget, more));

    // About 300 MB of thumbnails on SD, 240 MB on 1080p.
    EXPECT_LE(plan.kept + c.fewerKept, more.kept);
  }
}

}  // namespace
}  // namespace quorvel::video
