// Reading captures: seeking lands on the very frame reading from the start
// gives, in every container and codec the captures come in.
#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "support/video_frames.h"
#include "video/synthetic_capture.h"

namespace quorvel::video {
namespace {

// A small FFV1 capture of frames of the sample photo, in a folder of its
// own, with its frames as reading from the start gives them.
struct SmallCapture {
  testing::TempFolder folder;
  SyntheticCapture capture;
  std::vector<FramePtr> all;
  FrameLayout layout = planarLayoutFor(AV_PIX_FMT_YUV422P, 48, 32);

  explicit SmallCapture(int frames) {
    capture.path = (folder / "c.mkv").string();
    capture.width = 48;
    capture.height = 32;
    capture.format = AV_PIX_FMT_YUV422P;
    capture.codec = AV_CODEC_ID_FFV1;
    capture.scenes = timeline(0, frames - 1);
    std::string reason;
    writeSyntheticCapture(capture, samplePhoto("chelsea.bmp"), nullptr, reason);
    EXPECT_EQ(reason, "");
    all = readAll(capture.path);
  }
};

TEST(CaptureReaderTest, SeekingGivesTheFrameReadingWouldGive) {
  struct Case {
    const char* name;
    AVPixelFormat format;
    AVCodecID codec;
    const char* file;
  };
  // FFV1 here has a keyframe every 12 frames: a seek decodes from the one before.
  const Case cases[] = {
      {"FFV1 in Matroska", AV_PIX_FMT_YUV422P, AV_CODEC_ID_FFV1, "c.mkv"},
      {"10-bit rawvideo in NUT", AV_PIX_FMT_YUV422P10LE, AV_CODEC_ID_RAWVIDEO, "c.nut"},
      {"HuffYUV in AVI", AV_PIX_FMT_YUV422P, AV_CODEC_ID_HUFFYUV, "c.avi"},
      {"numbered pictures", AV_PIX_FMT_GBRP, AV_CODEC_ID_NONE, "%03d.png"},
  };
  const Surface photo = samplePhoto("chelsea.bmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    SyntheticCapture capture;
    capture.path = (folder / c.file).string();
    capture.width = 48;
    capture.height = 32;
    capture.format = c.format;
    capture.codec = c.codec;
    capture.scenes = timeline(0, 29);
    std::string reason;
    writeSyntheticCapture(capture, photo, nullptr, reason);
    ASSERT_EQ(reason, "");
    const std::vector<FramePtr> all = readAll(capture.path);
    ASSERT_EQ(all.size(), 30u);
    const FrameLayout layout = planarLayoutFor(c.format, 48, 32);

    // One decoder, and decoders side by side.
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      std::unique_ptr<CaptureReader> reader = CaptureReader::open(capture.path, reason, threads);
      ASSERT_TRUE(reader) << reason;
      // Forward, onto and beside keyframes, back again, to the first and the last.
      for (const int64_t target : {5, 12, 13, 23, 11, 0, 29}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(reader->seek(target, reason)) << reason;
        EXPECT_EQ(reader->position(), target);
        DecodedFrame f;
        ASSERT_TRUE(reader->next(f, reason)) << reason;
        EXPECT_TRUE(samePlanes(*f.frame, *all[static_cast<size_t>(target)], layout));
        if (target + 1 < 30) {
          ASSERT_TRUE(reader->next(f, reason)) << reason;
          EXPECT_TRUE(samePlanes(*f.frame, *all[static_cast<size_t>(target + 1)], layout));
        }
      }
      // From a frame near the end on to the last, every frame once.
      ASSERT_TRUE(reader->seek(26, reason)) << reason;
      for (size_t k = 26; k < all.size(); ++k) {
        DecodedFrame f;
        ASSERT_TRUE(reader->next(f, reason)) << k << " " << reason;
        EXPECT_TRUE(samePlanes(*f.frame, *all[k], layout)) << k;
      }
      // Past the end: no frame, and no failure either.
      EXPECT_FALSE(reader->seek(30, reason));
      EXPECT_EQ(reason, "");
      DecodedFrame f;
      EXPECT_FALSE(reader->next(f, reason));
    }
  }
}

// Frames decoded ahead while the captures are placed: no more than the
// bound, never past the end given or the capture's, in their order.
TEST(CaptureReaderTest, ReadingAheadStopsAtTheBoundAndGivesTheFramesReadingWould) {
  const SmallCapture small(30);
  ASSERT_EQ(small.all.size(), 30u);
  std::string reason;
  struct Case {
    const char* name;
    int64_t bound, aheadEnd;
    int read;  // frames read ahead after the first 4 kept
  };
  const Case cases[] = {
      {"the bound leaves one on its way", 8, INT64_MAX, 3},
      {"up to the end given", 100, 10, 6},
      {"up to the capture's end", 100, INT64_MAX, 26},
      {"none past the bound", 4, INT64_MAX, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      std::unique_ptr<CaptureReader> reader = CaptureReader::open(small.capture.path, reason, threads);
      ASSERT_TRUE(reader) << reason;
      FrameWindow window(std::move(reader), 0);
      window.bound(c.bound, c.aheadEnd);
      Thumbnail t;
      for (int64_t i = 0; i < 4; ++i) ASSERT_TRUE(window.glance(i, t, 4));
      int read = 0;
      while (read <= 30 && window.readAhead()) ++read;
      EXPECT_EQ(read, c.read);
      // The frames read ahead, and those read after, are the capture's own in order.
      for (int64_t i = 0; i < 30; ++i) {
        const DecodedFrame* f = window.at(i);
        ASSERT_TRUE(f) << i;
        EXPECT_TRUE(samePlanes(*f->frame, *small.all[static_cast<size_t>(i)], small.layout)) << i;
        window.dropBefore(i);
      }
      EXPECT_FALSE(window.at(30));
      EXPECT_EQ(window.failure(), "");
    }
  }
}

// A capture that loses the tape looks a few frames back for where it comes
// back: the frames the run had already passed give their thumbnails without
// being decoded again, and a frame is read again only when it is asked for
// itself.
TEST(CaptureReaderTest, FramesPassedAndAskedForAgainAreReadAgainOnlyForTheirPictures) {
  const SmallCapture small(40);
  ASSERT_EQ(small.all.size(), 40u);
  std::string reason;
  std::unique_ptr<CaptureReader> reader = CaptureReader::open(small.capture.path, reason);
  ASSERT_TRUE(reader) << reason;
  FrameWindow window(std::move(reader), 0);
  // The run passes frames 0..29, keeping what sync sees.
  std::vector<Thumbnail> thumbnails;
  for (int64_t i = 0; i < 32; ++i) {
    const DecodedFrame* f = window.at(i);
    ASSERT_TRUE(f) << i;
    thumbnails.push_back(f->thumbnail);
    if (i < 30) window.dropBefore(i);
  }
  const int64_t reading = window.reader().position();
  window.dropBefore(22);
  struct Case {
    const char* name;
    int64_t frame;
    bool thumbnailOnly;
    bool readAgain;
  };
  const Case cases[] = {
      {"a thumbnail of a frame passed", 25, true, false}, {"the first asked for again", 22, true, false},
      {"a frame still kept", 30, false, false},           {"below those asked for again", 21, true, false},
      {"the picture of a frame passed", 24, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto index = static_cast<size_t>(c.frame);
    if (c.frame < 22) {
      EXPECT_EQ(window.thumbnailAt(c.frame), nullptr);
      EXPECT_EQ(window.at(c.frame), nullptr);
    } else if (c.thumbnailOnly) {
      const Thumbnail* t = window.thumbnailAt(c.frame);
      ASSERT_TRUE(t);
      EXPECT_EQ(t->values, thumbnails[index].values);
    } else {
      const DecodedFrame* f = window.at(c.frame);
      ASSERT_TRUE(f);
      EXPECT_TRUE(samePlanes(*f->frame, *small.all[index], small.layout));
      EXPECT_EQ(f->thumbnail.values, thumbnails[index].values);
    }
    EXPECT_EQ(window.reader().position() != reading, c.readAgain);
  }
  // Read again from the first asked for on, the frames go on in order.
  for (int64_t i = 22; i < 40; ++i) {
    const DecodedFrame* f = window.at(i);
    ASSERT_TRUE(f) << i;
    EXPECT_TRUE(samePlanes(*f->frame, *small.all[static_cast<size_t>(i)], small.layout)) << i;
  }
  EXPECT_EQ(window.failure(), "");
}

// A Matroska file that does not tell the frame rate, whose frames are
// larger than FFmpeg reads to measure it, is still read at its own rate,
// and seeks land on their frames.
TEST(CaptureReaderTest, FramesLargerThanProbedKeepTheirRate) {
  testing::TempFolder folder;
  SyntheticCapture capture;
  capture.path = (folder / "large.mkv").string();
  capture.width = 1920;
  capture.height = 1440;
  capture.format = AV_PIX_FMT_YUV422P10LE;
  capture.noise = 40;  // FFV1 packs it into little less than its 11 MB a frame
  capture.scenes = timeline(0, 1);
  std::string reason;
  writeSyntheticCapture(capture, samplePhoto("chelsea.bmp"), nullptr, reason);
  ASSERT_EQ(reason, "");
  const std::vector<FramePtr> all = readAll(capture.path);
  ASSERT_EQ(all.size(), 2u);
  std::unique_ptr<CaptureReader> reader = CaptureReader::open(capture.path, reason);
  ASSERT_TRUE(reader) << reason;
  EXPECT_EQ(av_cmp_q(reader->frameRate(), AVRational{25, 1}), 0)
      << reader->frameRate().num << "/" << reader->frameRate().den;
  ASSERT_TRUE(reader->seek(1, reason)) << reason;
  DecodedFrame f;
  ASSERT_TRUE(reader->next(f, reason)) << reason;
  EXPECT_TRUE(samePlanes(*f.frame, *all[1], planarLayoutFor(capture.format, capture.width, capture.height)));
}

TEST(CaptureReaderTest, PackedFormatsAreTakenOnlyWhereTheirSamplesLieWithinTheirLines) {
  // A packed format is read component by component as its descriptor
  // places them; uyyvyy411's descriptor steps its luma past the line's
  // end, so its frames were read beyond their buffer.
  struct Case {
    AVPixelFormat format;
    int width;
    AVPixelFormat planar;  // none: refused
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUYV422, 93, AV_PIX_FMT_YUV422P}, {AV_PIX_FMT_UYVY422, 94, AV_PIX_FMT_YUV422P},
      {AV_PIX_FMT_RGB24, 93, AV_PIX_FMT_GBRP},      {AV_PIX_FMT_UYYVYY411, 93, AV_PIX_FMT_NONE},
      {AV_PIX_FMT_UYYVYY411, 48, AV_PIX_FMT_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(formatName(c.format) + " " + std::to_string(c.width) + " wide");
    EXPECT_EQ(planarLayoutFor(c.format, c.width, 2).format, c.planar);
  }
}

}  // namespace
}  // namespace quorvel::video
