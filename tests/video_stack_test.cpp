// Stacking video captures: frame sync against known offsets and desyncs,
// exact stacks of the synced frames, segments, audio, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/bmp_file.h"
#include "raster/failure.h"
#include "stack/plane_stack.h"
#include "support/process.h"
#include "support/temp_folder.h"
#include "support/video_frames.h"
#include "video/capture_reader.h"
#include "video/synthetic_capture.h"
#include "video/video_stack.h"

namespace quorvel::video {
namespace {

namespace fs = std::filesystem;

// What a file holds: its video frames decoded, and its audio packets with
// their times in seconds.
struct Contents {
  std::vector<FramePtr> frames;
  // One string of undecoded packet bytes each, so comparing two of these vectors checks the
  // number, order and exact content of the packets. Entry k belongs to entry k of audioTimes.
  std::vector<std::string> audio;
  std::vector<double> audioTimes;
  std::vector<double> videoTimes;  // of the video packets, in seconds
};

// Reads the whole file once: packets of the best video stream go through its decoder, audio
// packets are kept as they are. A format name forces that demuxer, which the segment list needs;
// without one FFmpeg probes the file. If the file can't be opened, the test is marked failed and
// the result is empty.
Contents contentsOf(const std::string& path, const char* format = nullptr) {
  Contents out;
  AVFormatContext* raw = nullptr;
  AVDictionary* options = nullptr;
  // The concat demuxer refuses absolute paths in its list unless safe is 0. Other demuxers don't
  // know the option and leave it in the dictionary, which is freed below either way.
  av_dict_set(&options, "safe", "0", 0);
  EXPECT_EQ(avformat_open_input(&raw, path.c_str(), format ? av_find_input_format(format) : nullptr, &options), 0);
  av_dict_free(&options);
  // avformat_open_input leaves the pointer null when it fails, so there is nothing to close yet.
  // From the next line on, the wrapper owns the context.
  if (!raw) return out;
  FormatInput input(raw);
  avformat_find_stream_info(raw, nullptr);
  const AVCodec* decoder = nullptr;
  const int video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  EXPECT_GE(video, 0);
  CodecContext codec(avcodec_alloc_context3(decoder));
  avcodec_parameters_to_context(codec.get(), raw->streams[video]->codecpar);
  avcodec_open2(codec.get(), decoder, nullptr);
  PacketPtr packet(av_packet_alloc());
  // Takes out every frame the decoder has ready. A negative result means either that it wants more
  // input or that it has ended, and both finish the loop. Each frame gets its own allocation
  // because the vector keeps it.
  const auto receive = [&] {
    for (;;) {
      FramePtr f(av_frame_alloc());
      if (avcodec_receive_frame(codec.get(), f.get()) < 0) return;
      out.frames.push_back(std::move(f));
    }
  };
  while (av_read_frame(raw, packet.get()) >= 0) {
    const AVStream* st = raw->streams[packet->stream_index];
    if (packet->stream_index == video) {
      // Times are taken from the packets, in file order, and not from the decoded frames. A pts
      // counts in units of the stream's time base, so the product is in seconds and files with
      // different time bases can be compared.
      out.videoTimes.push_back(static_cast<double>(packet->pts) * av_q2d(st->time_base));
      avcodec_send_packet(codec.get(), packet.get());
      receive();
    } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      out.audio.emplace_back(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
      out.audioTimes.push_back(static_cast<double>(packet->pts) * av_q2d(st->time_base));
    }
    av_packet_unref(packet.get());
  }
  // A null packet tells the decoder that the input has ended, so that it hands over frames it
  // still holds back. Without it, files read through a delaying decoder would seem to lose their
  // last frames.
  avcodec_send_packet(codec.get(), nullptr);
  receive();
  return out;
}

// Three captures of one pan: the first from scene 0; the second started 3
// frames earlier and drops scene 20; the third started 2 frames later and
// shows scene 25 twice. Every capture has its own noise and dropouts.
class VideoStackTest : public ::testing::Test {
 protected:
  // Writes the captures once for all tests of the fixture, since they only read them. The scene
  // lists and the frames returned by the writer are kept beside the files, so that expectedMedians
  // can work out results without reading the captures back.
  static void SetUpTestSuite() {
    folder_ = new testing::TempFolder;
    photo_ = new Surface(samplePhoto("chelsea.bmp"));
    // The last two arguments name the dropped and the repeated scene. The third capture drops
    // none, so it passes INT32_MIN, a number no scene has. Scene 0 is entry 3 of the second list,
    // while the third list begins at scene 2; hence the offsets 3 and -2 expected below.
    const std::vector<std::vector<int>> timelines = {timeline(0, 39), timeline(-3, 44, 20),
                                                     timeline(2, 44, INT32_MIN, 25)};
    scenes_ = new std::vector<std::vector<int>>(timelines);
    frames_ = new std::vector<std::vector<FramePtr>>;
    for (size_t i = 0; i < timelines.size(); ++i) {
      SyntheticCapture c;
      c.path = capture(i);
      c.scenes = timelines[i];
      c.seed = static_cast<uint32_t>(11 + i);
      // Only the first capture has sound, which is the one whose audio the output is expected to
      // carry.
      c.audio = i == 0;
      std::string reason;
      frames_->push_back(writeSyntheticCapture(c, *photo_, nullptr, reason));
      ASSERT_EQ(reason, "");
    }
  }
  static void TearDownTestSuite() {
    delete frames_;
    delete scenes_;
    delete photo_;
    delete folder_;
  }
  // The index counts from 0 but the file names count from 1: capture(0) is capture1.mkv. The
  // desync reports and the keys of the offsets setting also count from 1.
  static std::string capture(size_t i) { return (*folder_ / ("capture" + std::to_string(i + 1) + ".mkv")).string(); }

  // Settings for stacking the three shared captures into the test's own folder. GoogleTest builds
  // a new fixture object for each test, so work_ differs between tests while folder_ stays the
  // same.
  VideoStackSettings settings(const std::string& output) const {
    VideoStackSettings s;
    for (size_t i = 0; i < 3; ++i) s.inputs.push_back(capture(i));
    s.output = (work_ / output).string();
    s.catchInterrupt = false;
    return s;
  }

  // The median of each scene frame's first showing in every capture that has it.
  std::vector<FramePtr> expectedMedians(int frames) const {
    const FrameLayout layout = planarLayoutFor(AV_PIX_FMT_YUV422P, 160, 120);
    std::vector<FramePtr> out;
    for (int n = 0; n < frames; ++n) {
      std::vector<const AVFrame*> inputs;
      for (size_t i = 0; i < scenes_->size(); ++i) {
        const auto& s = (*scenes_)[i];
        // std::find stops at the first match, so the second showing of scene 25 is never used. A
        // capture without the scene adds nothing: scenes 0 and 1 come from captures 1 and 2, scene
        // 20 from captures 1 and 3. The position found also indexes the capture's frames, one for
        // each scene entry.
        const auto at = std::find(s.begin(), s.end(), n);
        if (at != s.end()) inputs.push_back((*frames_)[i][static_cast<size_t>(at - s.begin())].get());
      }
      FramePtr f(allocateFrame(layout));
      // Each plane is stacked separately with its own width, height and line size, as the chroma
      // planes of 4:2:2 are half as wide as luma: 80 samples against 160 here.
      for (int p = 0; p < layout.planes; ++p) {
        std::vector<stack::PlaneView> views;
        for (const AVFrame* in : inputs) {
          views.push_back(stack::planeView8(in->data[p], layout.width[p], layout.height[p], in->linesize[p]));
        }
        stack::StackOptions o;
        o.method = stack::StackMethod::median;
        stack::PlaneTarget t{f->data[p],       stack::SampleType::u8, 8, layout.width[p],
                             layout.height[p], f->linesize[p],        1};
        EXPECT_EQ(stack::stackPlanes(t, views, o), stack::StackError::none);
      }
      out.push_back(std::move(f));
    }
    return out;
  }

  // Not static, unlike the members below: output of one test can't be seen by the next.
  testing::TempFolder work_;
  // Plain pointers, created in SetUpTestSuite and deleted in TearDownTestSuite, so the shared data
  // lives exactly as long as the suite's run. Tests must treat it as read-only.
  static testing::TempFolder* folder_;
  static Surface* photo_;
  static std::vector<std::vector<int>>* scenes_;
  static std::vector<std::vector<FramePtr>>* frames_;
};

testing::TempFolder* VideoStackTest::folder_ = nullptr;
Surface* VideoStackTest::photo_ = nullptr;
std::vector<std::vector<int>>* VideoStackTest::scenes_ = nullptr;
std::vector<std::vector<FramePtr>>* VideoStackTest::frames_ = nullptr;

TEST_F(VideoStackTest, SyncFindsTheOffsetsAndEveryDesync) {
  VideoStackSettings s = settings("out.mkv");
  s.stack.method = stack::StackMethod::median;
  VideoStackReport report;
  std::string reason;
  ASSERT_EQ(runVideoStack(s, report, reason), VideoOutcome::done) << reason;
  // The first capture sets the length: it ends at scene 39, and the scenes up to 44 in the other
  // two add no frames.
  EXPECT_EQ(report.frames, 40);
  ASSERT_EQ(report.captures.size(), 3u);
  // The offset is the capture's frame index that shows the stack's frame 0. The second capture
  // spends its first three frames on scenes -3 to -1, so it is 3; the third would need two more
  // frames in front, so it is -2.
  EXPECT_EQ(report.captures[1].offset, 3);
  EXPECT_EQ(report.captures[2].offset, -2);
  ASSERT_EQ(report.desyncs.size(), 2u) << reportTable(report);
  EXPECT_EQ(report.desyncs[0].frame, 20);
  EXPECT_EQ(report.desyncs[0].capture, 2);
  EXPECT_EQ(report.desyncs[0].kind, DesyncKind::dropped);
  // The repeat is reported at 26, not 25. The first showing of scene 25 is where it should be; the
  // second one stands where scene 26 was due.
  EXPECT_EQ(report.desyncs[1].frame, 26);
  EXPECT_EQ(report.desyncs[1].capture, 3);
  EXPECT_EQ(report.desyncs[1].kind, DesyncKind::repeated);
  // The second capture lacks only scene 20 among the 40 frames, giving 39. The third lacks scenes
  // 0 and 1, giving 38, and its extra showing of scene 25 is not counted.
  EXPECT_EQ(report.captures[1].framesUsed, 39);
  EXPECT_EQ(report.captures[2].framesUsed, 38);

  const std::vector<FramePtr> written = readAll(s.output);
  const std::vector<FramePtr> expected = expectedMedians(40);
  ASSERT_EQ(written.size(), expected.size());
  const FrameLayout layout = planarLayoutFor(AV_PIX_FMT_YUV422P, 160, 120);
  for (size_t n = 0; n < written.size(); ++n) {
    EXPECT_TRUE(samePlanes(*written[n], *expected[n], layout)) << "frame " << n;
  }
}

TEST_F(VideoStackTest, SegmentsJoinedGiveTheWholeRun) {
  VideoStackSettings whole = settings("whole.mkv");
  whole.stack.method = stack::StackMethod::smartMean;
  VideoStackReport report;
  std::string reason;
  ASSERT_EQ(runVideoStack(whole, report, reason), VideoOutcome::done) << reason;

  // Segment borders before, between and after the two desyncs; the last
  // one ends with the first capture and takes the rest of the audio. The
  // list tells each segment's length, as the README's recipe does: a
  // segment's times go on from the tape's, and a Matroska file's duration
  // counts from time 0.
  std::ofstream list(work_ / "segments.txt");
  // Pairs of first frame and frame count. Each must start where the previous one ends, and the
  // counts must add up to the 40 frames of the whole run: 13 + 10 + 4 + 13. The dropped scene 20
  // falls in the second segment, and the repeat at 26 is the last frame of the third.
  const std::vector<std::pair<int, int>> segments = {{0, 13}, {13, 10}, {23, 4}, {27, 13}};
  for (size_t k = 0; k < segments.size(); ++k) {
    VideoStackSettings s = settings("segment" + std::to_string(k) + ".mkv");
    s.stack.method = stack::StackMethod::smartMean;
    s.firstFrame = segments[k].first;
    s.frameCount = segments[k].second;
    ASSERT_EQ(runVideoStack(s, report, reason), VideoOutcome::done) << reason;
    list << "file '" << s.output << "'\n";
    // The captures run at 25 frames a second, so 13 frames give 0.52, 10 give 0.4 and 4 give 0.16
    // seconds. The last segment needs no length, since no file has to be placed after it.
    if (k + 1 < segments.size()) list << "duration " << segments[k].second / 25.0 << "\n";
  }
  // The list must be flushed to disk before the concat demuxer reads it below.
  list.close();

  const Contents one = contentsOf(whole.output);
  const Contents joined = contentsOf((work_ / "segments.txt").string(), "concat");
  ASSERT_EQ(joined.frames.size(), one.frames.size());
  const FrameLayout layout = planarLayoutFor(AV_PIX_FMT_YUV422P, 160, 120);
  for (size_t n = 0; n < one.frames.size(); ++n) {
    EXPECT_TRUE(samePlanes(*joined.frames[n], *one.frames[n], layout)) << "frame " << n;
  }
  // Equal packet lists mean that no sound packet was lost, doubled or moved at a segment border.
  EXPECT_EQ(joined.audio, one.audio);
  // The whole run's times, frames and sound alike.
  ASSERT_EQ(joined.videoTimes.size(), one.videoTimes.size());
  for (size_t n = 0; n < one.videoTimes.size(); ++n) EXPECT_NEAR(joined.videoTimes[n], one.videoTimes[n], 0.0005) << n;
  ASSERT_EQ(joined.audioTimes.size(), one.audioTimes.size());
  for (size_t n = 0; n < one.audioTimes.size(); ++n) EXPECT_NEAR(joined.audioTimes[n], one.audioTimes[n], 0.0005) << n;
}

// A capture that dropped eighteen frames before a segment's first frame
// stands farther from where its start offset puts it than a segment first
// looks: it is still found at its frame, and the segment gives the frames
// of the whole run.
TEST(VideoSegmentTest, FindsACaptureThatDriftedFarFromItsOffset) {
  testing::TempFolder folder;
  const Surface photo = samplePhoto("chelsea.bmp");
  std::vector<int> drifting;
  // Three frames dropped every ten from scene 80 to 138, after the frames
  // the start offset is found on.
  for (int scene = 0; scene < 180; ++scene) {
    // Drops scenes 80 to 82, 90 to 92 and so on up to 130 to 132: six groups of three, 18 in all.
    // From scene 133 on, a scene therefore stands 18 entries earlier than its number.
    if (scene < 80 || scene > 138 || (scene - 80) % 10 >= 3) drifting.push_back(scene);
  }
  VideoStackSettings whole;
  const std::vector<std::vector<int>> timelines = {timeline(0, 159), drifting, timeline(0, 159)};
  for (size_t i = 0; i < timelines.size(); ++i) {
    SyntheticCapture c;
    c.path = (folder / ("c" + std::to_string(i) + ".mkv")).string();
    c.scenes = timelines[i];
    c.seed = static_cast<uint32_t>(60 + i);
    std::string reason;
    writeSyntheticCapture(c, photo, nullptr, reason);
    ASSERT_EQ(reason, "");
    whole.inputs.push_back(c.path);
  }
  whole.catchInterrupt = false;
  whole.stack.method = stack::StackMethod::median;
  whole.output = (folder / "whole.mkv").string();
  VideoStackReport report;
  std::string reason;
  ASSERT_EQ(runVideoStack(whole, report, reason), VideoOutcome::done) << reason;
  // Copying the settings keeps the inputs and the method the same, so any difference in the frames
  // can come only from starting in the middle.
  VideoStackSettings part = whole;
  part.output = (folder / "part.mkv").string();
  // Scene 145 lies after the last drop, so the full drift of 18 frames is present from the
  // segment's first frame.
  part.firstFrame = 145;
  part.frameCount = 10;
  ASSERT_EQ(runVideoStack(part, report, reason), VideoOutcome::done) << reason;
  ASSERT_FALSE(report.frameMap.empty());
  const auto shown = std::find(drifting.begin(), drifting.end(), 145);
  // Scene 145 is entry 145 - 18 = 127 of the drifting capture, although its start offset alone
  // would point to 145. Row 0 of the map is the segment's first frame, not frame 0 of the tape.
  EXPECT_EQ(report.frameMap[0].sources[1], shown - drifting.begin()) << reportTable(report);
  const std::vector<FramePtr> all = readAll(whole.output);
  const std::vector<FramePtr> piece = readAll(part.output);
  ASSERT_EQ(all.size(), 160u);
  ASSERT_EQ(piece.size(), 10u);
  const FrameLayout layout = planarLayoutFor(AV_PIX_FMT_YUV422P, 160, 120);
  // The segment's frame n is frame 145 + n of the whole run.
  for (size_t n = 0; n < piece.size(); ++n) EXPECT_TRUE(samePlanes(*piece[n], *all[145 + n], layout)) << n;
}

TEST_F(VideoStackTest, CopiesTheFirstCapturesAudioWithItsTimes) {
  const VideoStackSettings s = settings("out.mkv");
  VideoStackReport report;
  std::string reason;
  ASSERT_EQ(runVideoStack(s, report, reason), VideoOutcome::done) << reason;
  const Contents in = contentsOf(capture(0));
  const Contents out = contentsOf(s.output);
  // The first capture holds one audio packet for each of its 40 frames, which is why packet
  // numbers can be used as frame numbers below.
  ASSERT_EQ(in.audio.size(), 40u);
  EXPECT_EQ(out.audio, in.audio);
  ASSERT_EQ(out.audioTimes.size(), in.audioTimes.size());
  for (size_t k = 0; k < in.audioTimes.size(); ++k) EXPECT_NEAR(out.audioTimes[k], in.audioTimes[k], 0.0005) << k;

  // A segment carries the audio of its own frames, at the same times.
  VideoStackSettings part = settings("part.mkv");
  part.firstFrame = 10;
  part.frameCount = 5;
  ASSERT_EQ(runVideoStack(part, report, reason), VideoOutcome::done) << reason;
  const Contents piece = contentsOf(part.output);
  ASSERT_EQ(piece.audio.size(), 5u);
  EXPECT_EQ(piece.audio.front(), in.audio[10]);
  // Frame 10 at 25 frames a second is 0.4 seconds into the tape. The segment keeps that time and
  // doesn't start again from 0.
  EXPECT_NEAR(piece.audioTimes.front(), 0.4, 0.0005);
}

TEST_F(VideoStackTest, ACaptureThatStopsMatchingStopsContributing) {
  // A fourth capture leaves the tape for another programme at scene 30.
  SyntheticCapture c;
  c.path = (work_ / "other.mkv").string();
  c.scenes = timeline(0, 44);
  c.seed = 99;
  // Up to scene 29 this capture shows the same pan as the others, so it can be synced first and
  // has to be given up later.
  c.otherSceneFrom = 30;
  const Surface coffee = samplePhoto("coffee.bmp");
  std::string reason;
  writeSyntheticCapture(c, *photo_, &coffee, reason);
  ASSERT_EQ(reason, "");
  VideoStackSettings s = settings("out.mkv");
  s.inputs.push_back(c.path);
  VideoStackReport report;
  ASSERT_EQ(runVideoStack(s, report, reason), VideoOutcome::done) << reason;
  EXPECT_EQ(report.captures[3].stoppedAt, 30);
  // Frames 0 to 29 were used before the capture was given up at 30.
  EXPECT_EQ(report.captures[3].framesUsed, 30);
  // The two desyncs of the shared captures are still reported. The new one comes last because 30
  // lies after frames 20 and 26.
  ASSERT_EQ(report.desyncs.size(), 3u) << reportTable(report);
  EXPECT_EQ(report.desyncs[2].capture, 4);
  EXPECT_EQ(report.desyncs[2].kind, DesyncKind::otherProgramme);
}

// A still scene gives the sync nothing to go by: it must report no desync
// for the noise and dropouts alone.
TEST(VideoSyncTest, AStillSceneShowsNoDesyncs) {
  testing::TempFolder folder;
  const Surface photo = samplePhoto("chelsea.bmp");
  VideoStackSettings s;
  for (int k = 0; k < 3; ++k) {
    SyntheticCapture c;
    c.path = (folder / ("c" + std::to_string(k) + ".mkv")).string();
    // Without any pan, all 60 scenes show the same picture, so frames differ only by each
    // capture's noise and dropouts.
    c.panX = 0;
    c.panY = 0;
    c.noise = 6;
    c.dropouts = 0.05;
    c.scenes = timeline(0, 59);
    c.seed = static_cast<uint32_t>(k + 40);
    std::string reason;
    writeSyntheticCapture(c, photo, nullptr, reason);
    ASSERT_EQ(reason, "");
    s.inputs.push_back(c.path);
  }
  s.output = (folder / "out.mkv").string();
  s.catchInterrupt = false;
  VideoStackReport report;
  std::string reason;
  ASSERT_EQ(runVideoStack(s, report, reason), VideoOutcome::done) << reason;
  EXPECT_TRUE(report.desyncs.empty()) << reportTable(report);
  EXPECT_EQ(report.frames, 60);
}

TEST_F(VideoStackTest, OffsetsGivenByHandAreKept) {
  VideoStackSettings s = settings("out.mkv");
  s.stack.method = stack::StackMethod::median;
  // The keys are capture numbers from 1, so key 2 sets captures[1]. The values are the ones the
  // sync finds by itself, so the expected medians stay the same and the two desyncs must still be
  // found along the way.
  s.offsets[2] = 3;
  s.offsets[3] = -2;
  VideoStackReport report;
  std::string reason;
  ASSERT_EQ(runVideoStack(s, report, reason), VideoOutcome::done) << reason;
  EXPECT_TRUE(report.captures[1].offsetGiven);
  EXPECT_EQ(report.captures[2].offset, -2);
  EXPECT_EQ(report.desyncs.size(), 2u) << reportTable(report);
  const std::vector<FramePtr> written = readAll(s.output);
  const std::vector<FramePtr> expected = expectedMedians(40);
  ASSERT_EQ(written.size(), expected.size());
  const FrameLayout layout = planarLayoutFor(AV_PIX_FMT_YUV422P, 160, 120);
  for (size_t n = 0; n < written.size(); ++n) EXPECT_TRUE(samePlanes(*written[n], *expected[n], layout)) << n;
}

// The mean of captures without desyncs, plane by plane in their own format,
// or in its 16-bit form with the 8-bit values taken as v * 257; HuffYUV in
// AVI as well as FFV1 in Matroska.
TEST(VideoFormatsTest, StacksInTheCapturesOwnFormat) {
  struct Case {
    AVPixelFormat format;
    bool depth16;
    AVPixelFormat written;
    // Defaults for the cases that don't name a codec and extension; only the HuffYUV case sets its
    // own.
    AVCodecID codec = AV_CODEC_ID_FFV1;
    const char* extension = ".mkv";
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUV422P10LE, false, AV_PIX_FMT_YUV422P10LE},
      {AV_PIX_FMT_GBRP, false, AV_PIX_FMT_GBRP},
      {AV_PIX_FMT_YUV420P, false, AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUV422P, true, AV_PIX_FMT_YUV422P16LE},
      {AV_PIX_FMT_YUV422P, false, AV_PIX_FMT_YUV422P, AV_CODEC_ID_HUFFYUV, ".avi"},
  };
  const Surface photo = samplePhoto("chelsea.bmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(formatName(c.format) + c.extension);
    testing::TempFolder folder;
    VideoStackSettings s;
    std::vector<std::vector<FramePtr>> frames;
    for (int k = 0; k < 3; ++k) {
      SyntheticCapture capture;
      capture.path = (folder / ("c" + std::to_string(k) + c.extension)).string();
      capture.width = 64;
      capture.height = 48;
      capture.format = c.format;
      capture.codec = c.codec;
      capture.scenes = timeline(0, 7);
      capture.seed = static_cast<uint32_t>(k + 1);
      std::string reason;
      frames.push_back(writeSyntheticCapture(capture, photo, nullptr, reason));
      ASSERT_EQ(reason, "");
      s.inputs.push_back(capture.path);
    }
    s.output = (folder / "out.mkv").string();
    // With depth 0 the output keeps the captures' format; 16 asks for the 16-bit form, as in the
    // case that expects YUV422P16LE.
    s.depth = c.depth16 ? 16 : 0;
    s.catchInterrupt = false;
    VideoStackReport report;
    std::string reason;
    ASSERT_EQ(runVideoStack(s, report, reason), VideoOutcome::done) << reason;
    EXPECT_EQ(report.format, formatName(c.written));

    const FrameLayout in = planarLayoutFor(c.format, 64, 48);
    const FrameLayout out = planarLayoutFor(c.written, 64, 48);
    const std::vector<FramePtr> written = readAll(s.output);
    ASSERT_EQ(written.size(), 8u);
    for (size_t n = 0; n < written.size(); ++n) {
      FramePtr expected(allocateFrame(out));
      for (int p = 0; p < in.planes; ++p) {
        std::vector<stack::PlaneView> views;
        for (const auto& capture : frames) {
          const AVFrame& f = *capture[n];
          // FFmpeg gives line sizes in bytes, but the 16-bit view counts in samples of two bytes,
          // hence the halving. The target below needs the same conversion.
          views.push_back(in.bits > 8 ? stack::planeView16(reinterpret_cast<const uint16_t*>(f.data[p]), in.bits,
                                                           in.width[p], in.height[p], f.linesize[p] / 2)
                                      : stack::planeView8(f.data[p], in.width[p], in.height[p], f.linesize[p]));
        }
        // Input and output width are decided separately: the 16-bit case reads 8-bit planes and
        // writes 16-bit ones, where 255 becomes 255 * 257 = 65535. Ten-bit samples also take the
        // 16-bit type.
        const bool wide = out.bits > 8;
        const stack::PlaneTarget t{
            expected->data[p], wide ? stack::SampleType::u16 : stack::SampleType::u8,    out.bits, out.width[p],
            out.height[p],     wide ? expected->linesize[p] / 2 : expected->linesize[p], 1};
        // Default options here match the run above, which leaves its method unset. All captures
        // share one timeline, so frame n of each shows the same scene and no sync is needed to
        // pair them.
        ASSERT_EQ(stack::stackPlanes(t, views, stack::StackOptions{}), stack::StackError::none);
      }
      EXPECT_TRUE(samePlanes(*written[n], *expected, out)) << "frame " << n;
    }
  }
}

// Numbered pictures in, numbered pictures out, and the same frames as Matroska.
TEST(VideoPatternTest, PicturePatternsWorkAsInputAndOutput) {
  testing::TempFolder folder;
  const Surface photo = samplePhoto("chelsea.bmp");
  std::vector<std::string> inputs;
  for (int k = 0; k < 3; ++k) {
    const fs::path dir = folder / ("p" + std::to_string(k));
    fs::create_directory(dir);
    SyntheticCapture capture;
    capture.path = (dir / "%03d.png").string();
    capture.width = 64;
    capture.height = 48;
    capture.format = AV_PIX_FMT_GBRP;
    capture.scenes = timeline(0, 9);
    capture.seed = static_cast<uint32_t>(k + 5);
    std::string reason;
    writeSyntheticCapture(capture, photo, nullptr, reason);
    ASSERT_EQ(reason, "");
    inputs.push_back(capture.path);
  }
  // Checks that numbering starts at 1, so ten pictures end at 010 for the inputs and at 000010 for
  // the output.
  ASSERT_TRUE(fs::exists(folder / "p0" / "001.png"));
  fs::create_directory(folder / "out");
  const std::string pattern = (folder / "out" / "%06d.png").string();
  const std::string mkv = (folder / "out.mkv").string();
  // The same stack is run twice with only the output changed, so the pictures and the Matroska
  // frames must be equal sample by sample.
  for (const std::string& output : {pattern, mkv}) {
    std::vector<std::string> args = {QUORVEL_CLI, "stack", "--method", "median", "-o", output};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const auto r = testing::runProcess(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_TRUE(fs::exists(folder / "out" / "000001.png"));
  EXPECT_TRUE(fs::exists(folder / "out" / "000010.png"));
  const std::vector<FramePtr> pictures = readAll(pattern);
  const std::vector<FramePtr> frames = readAll(mkv);
  ASSERT_EQ(pictures.size(), 10u);
  ASSERT_EQ(frames.size(), 10u);
  const FrameLayout layout = planarLayoutFor(AV_PIX_FMT_GBRP, 64, 48);
  for (size_t n = 0; n < frames.size(); ++n) EXPECT_TRUE(samePlanes(*pictures[n], *frames[n], layout)) << n;
}

// Refused inputs: exit 3 naming the file, no output and no temporary file,
// an existing output untouched.
TEST_F(VideoStackTest, RefusalsLeaveNoOutput) {
  struct Case {
    const char* name;
    const char* file;
    const char* says;
  };
  const Case cases[] = {
      {"another size", "small.mkv", "64x48"},
      {"another format", "rgb.mkv", "gbrp"},
      {"not a video", "notes.mkv", "not a video"},
      {"an unknown codec", "odd.avi", "unsupported codec"},
  };
  std::string reason;
  SyntheticCapture small;
  small.path = (*folder_ / "small.mkv").string();
  small.width = 64;
  small.height = 48;
  small.scenes = timeline(0, 9);
  writeSyntheticCapture(small, *photo_, nullptr, reason);
  SyntheticCapture rgb;
  rgb.path = (*folder_ / "rgb.mkv").string();
  rgb.format = AV_PIX_FMT_GBRP;
  rgb.scenes = timeline(0, 9);
  writeSyntheticCapture(rgb, *photo_, nullptr, reason);
  // Goes back to YUV422P so that the file is not refused for its pixel format before its codec is
  // looked at.
  SyntheticCapture odd = rgb;
  odd.path = (*folder_ / "odd.avi").string();
  odd.format = AV_PIX_FMT_YUV422P;
  writeSyntheticCapture(odd, *photo_, nullptr, reason);
  ASSERT_EQ(reason, "");
  // Overwrites the codec tag in the finished AVI with one that no decoder answers to. The
  // container itself still opens.
  ASSERT_TRUE(patchBytes(odd.path, "FFV1", "QV99"));
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // program is started.
  std::ofstream(*folder_ / "notes.mkv") << "shopping list\n";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins with the old output in place, so a change made in one case can't hide in
    // the next.
    work_.set({{"out.mkv", "old"}});
    const std::string bad = (*folder_ / c.file).string();
    const auto r = testing::runProcess({QUORVEL_CLI, "stack", "-o", (work_ / "out.mkv").string(), capture(0), bad});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Compares the whole folder, so it catches a leftover temporary file as well as a changed or
    // missing output.
    EXPECT_EQ(work_.state(), (testing::FolderState{{"out.mkv", "old"}}));
  }
}

// Videos are told by their content: a capture under a picture's name still
// goes the video way, even to a picture pattern.
TEST_F(VideoStackTest, InputsAreProbedNotJudgedByName) {
  const fs::path misnamed = work_ / "tape.bmp";
  fs::copy_file(capture(1), misnamed);
  fs::create_directory(work_ / "frames");
  const auto r = testing::runProcess(
      {QUORVEL_CLI, "stack", "-o", (work_ / "frames" / "%03d.tif").string(), capture(0), misnamed.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readAll((work_ / "frames" / "%03d.tif").string()).size(), 40u);
}

// Runs the twin and stops it with Ctrl-C once `ready` holds.
int interruptedRun(const std::vector<std::string>& args, const std::function<bool()>& ready) {
  std::vector<char*> argv;
  // posix_spawn wants pointers to non-const characters. They point into args, which must stay
  // unchanged until the program has been started.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // WNOHANG makes waitpid return 0 while the program is still running. Until it has been waited
  // for, its process id can't be given to another process, so the signal below can't reach a
  // stranger.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (ready()) {
      ::kill(pid, SIGINT);
      waitpid(pid, &status, 0);
      break;
    }
    ::usleep(1000);
  }
  // A program killed by SIGINT itself has no exit status and gives -1, so it can't be mistaken for
  // one that caught the signal and exited with 4.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(VideoStackTest, CtrlCRemovesThePartialOutputOrKeepsAValidShorterFile) {
  SyntheticCapture c;
  c.path = (*folder_ / "long.mkv").string();
  c.width = 320;
  c.height = 240;
  c.panX = 1;
  // 200 larger frames make the run long enough to be stopped in the middle.
  c.scenes = timeline(0, 199);
  std::string reason;
  writeSyntheticCapture(c, *photo_, nullptr, reason);
  ASSERT_EQ(reason, "");
  // Once the partial file holds some frames.
  const auto framesWritten = [&] {
    for (const auto& e : fs::directory_iterator(work_.path())) {
      // Waits for more than a million bytes, not just for the file to appear, so that whole frames
      // are likely to be in it when the signal comes.
      if (e.path().filename().string().starts_with("out.mkv.partial-") && e.file_size() > 1000000) return true;
    }
    return false;
  };
  const std::string out = (work_ / "out.mkv").string();
  EXPECT_EQ(interruptedRun({QUORVEL_CLI, "stack", "-o", out, c.path, c.path, c.path}, framesWritten), 4);
  // Nothing may remain after the first run. This also matters for the second: a partial file left
  // behind would make framesWritten true before any new frame was written.
  EXPECT_TRUE(work_.state().empty());

  EXPECT_EQ(interruptedRun({QUORVEL_CLI, "stack", "--keep-partial", "-o", out, c.path, c.path, c.path}, framesWritten),
            4);
  const Contents kept = contentsOf(out);
  // Decoding the kept file shows that it can be read; fewer than 200 frames shows that the run
  // really was cut short.
  EXPECT_GT(kept.frames.size(), 0u);
  EXPECT_LT(kept.frames.size(), 200u);
  // Only out.mkv may be left, so the partial file must be gone under its temporary name.
  EXPECT_EQ(work_.state().size(), 1u);
}

}  // namespace
}  // namespace quorvel::video
