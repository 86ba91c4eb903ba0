// Video captures as people and careless tools make them: other depths,
// words above their depth, odd sizes, other frame rates, names that look
// like URLs, option values at the edges, frames of one pixel or of 16000².
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "stack/plane_stack.h"
#include "support/nobody.h"
#include "support/process.h"
#include "support/temp_folder.h"
#include "support/video_frames.h"
#include "video/frame_stack.h"
#include "video/sample_depth.h"
#include "video/synthetic_capture.h"
#include "video/video_stack.h"
#include "video/video_writer.h"

namespace quorvel::video {
namespace {

namespace fs = std::filesystem;

// Three captures of one pan, each with its own noise, made after `model`.
std::vector<std::vector<FramePtr>> writeThree(const SyntheticCapture& model, const fs::path& folder,
                                              const std::string& extension, std::vector<std::string>& paths) {
  static const Surface photo = samplePhoto("chelsea.bmp");
  std::vector<std::vector<FramePtr>> frames;
  for (int k = 0; k < 3; ++k) {
    SyntheticCapture c = model;
    // A picture pattern goes into a folder of its own.
    c.path = isPicturePattern(extension) ? (folder / ("p" + std::to_string(k)) / extension).string()
                                         : (folder / ("c" + std::to_string(k) + extension)).string();
    c.seed = static_cast<uint32_t>(k + 21);
    std::string reason;
    frames.push_back(writeSyntheticCapture(c, photo, nullptr, reason));
    EXPECT_EQ(reason, "");
    paths.push_back(c.path);
  }
  return frames;
}

stack::PlaneView viewOf(const AVFrame& f, const FrameLayout& l, int p) {
  return l.bits > 8 ? stack::planeView16(reinterpret_cast<const uint16_t*>(f.data[p]), l.bits, l.width[p], l.height[p],
                                         f.linesize[p] / 2)
                    : stack::planeView8(f.data[p], l.width[p], l.height[p], f.linesize[p]);
}

// Sample (x, y) of plane p.
int sampleAt(const AVFrame& f, const FrameLayout& l, int p, int x, int y) {
  const uint8_t* row = f.data[p] + static_cast<ptrdiff_t>(y) * f.linesize[p];
  return l.bits > 8 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
}

std::vector<std::string> stackArgs(std::vector<std::string> options, const std::string& output,
                                   const std::vector<std::string>& inputs) {
  std::vector<std::string> args = {QUORVEL_CLI, "stack"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("-o");
  args.push_back(output);
  args.insert(args.end(), inputs.begin(), inputs.end());
  return args;
}

// Every value of every depth, against the rounding of the exact quotient.
TEST(SampleDepthTest, EveryValueGoesToTheNearestStepOfTheOtherDepth) {
  for (const auto& [from, to] : std::vector<std::pair<int, int>>{
           {8, 16}, {9, 16}, {10, 16}, {12, 16}, {15, 16}, {10, 8}, {12, 8}, {16, 8}, {9, 8}}) {
    SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
    const std::vector<uint16_t> table = depthTable(from, to);
    const double inMax = (1 << from) - 1, outMax = (1 << to) - 1;
    ASSERT_EQ(table.size(), static_cast<size_t>(1) << from);
    for (size_t v = 0; v < table.size(); ++v) {
      ASSERT_EQ(table[v], std::nearbyint(static_cast<double>(v) * outMax / inMax)) << v;
    }
    if (from == 8) {
      for (size_t v = 0; v < 256; ++v) ASSERT_EQ(table[v], v * 257) << "bit replication at " << v;
    }
  }
}

// --depth 16 promotes each sample before the stack; --depth 8 reduces the
// stack of the captures' own depth. The median of three stands for either.
TEST(VideoDepthTest, DeeperAndShallowerOutputsAreExact) {
  struct Case {
    AVPixelFormat format;
    int depth;
    AVPixelFormat written;
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUV422P10LE, 16, AV_PIX_FMT_YUV422P16LE}, {AV_PIX_FMT_GRAY10LE, 16, AV_PIX_FMT_GRAY16LE},
      {AV_PIX_FMT_GBRP10LE, 16, AV_PIX_FMT_GBRP16LE},       {AV_PIX_FMT_YUV422P12LE, 16, AV_PIX_FMT_YUV422P16LE},
      {AV_PIX_FMT_YUV422P10LE, 8, AV_PIX_FMT_YUV422P},      {AV_PIX_FMT_GBRP10LE, 8, AV_PIX_FMT_GBRP},
      {AV_PIX_FMT_YUV422P16LE, 8, AV_PIX_FMT_YUV422P},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(formatName(c.format) + " at " + std::to_string(c.depth));
    testing::TempFolder folder;
    SyntheticCapture model;
    model.width = 40;
    model.height = 30;
    model.format = c.format;
    model.scenes = timeline(0, 5);
    VideoStackSettings s;
    const auto frames = writeThree(model, folder.path(), ".mkv", s.inputs);
    s.output = (folder / "out.mkv").string();
    s.depth = c.depth;
    s.stack.method = stack::StackMethod::median;
    s.catchInterrupt = false;
    VideoStackReport report;
    std::string reason;
    ASSERT_EQ(runVideoStack(s, report, reason), VideoOutcome::done) << reason;
    EXPECT_EQ(report.format, formatName(c.written));

    const FrameLayout in = planarLayoutFor(c.format, 40, 30);
    const FrameLayout out = planarLayoutFor(c.written, 40, 30);
    const double inMax = (1 << in.bits) - 1, outMax = (1 << out.bits) - 1;
    const std::vector<FramePtr> written = readAll(s.output);
    ASSERT_EQ(written.size(), 6u);
    for (size_t n = 0; n < written.size(); ++n) {
      FramePtr median(allocateFrame(in));
      for (int p = 0; p < in.planes; ++p) {
        std::vector<stack::PlaneView> views;
        for (const auto& capture : frames) views.push_back(viewOf(*capture[n], in, p));
        stack::StackOptions o;
        o.method = stack::StackMethod::median;
        const stack::PlaneTarget t{
            median->data[p], in.bits > 8 ? stack::SampleType::u16 : stack::SampleType::u8, in.bits, in.width[p],
            in.height[p],    in.bits > 8 ? median->linesize[p] / 2 : median->linesize[p],  1};
        ASSERT_EQ(stack::stackPlanes(t, views, o), stack::StackError::none);
        for (int y = 0; y < in.height[p]; ++y) {
          for (int x = 0; x < in.width[p]; ++x) {
            const double v = sampleAt(*median, in, p, x, y);
            ASSERT_EQ(sampleAt(*written[n], out, p, x, y), std::nearbyint(v * outMax / inMax))
                << "frame " << n << " plane " << p << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

// What the output cannot hold is refused before anything is decoded or
// written: no picture of the pattern, no temporary file.
TEST(VideoDepthTest, AnOutputThatCannotHoldTheFramesIsRefusedFirst) {
  struct Case {
    AVPixelFormat format;
    const char* depth;
    const char* says;
  };
  const Case cases[] = {
      {AV_PIX_FMT_YUV422P10LE, "16", "cannot hold yuv422p16le"},
      {AV_PIX_FMT_YUV422P, "8", "cannot hold yuv422p"},
      {AV_PIX_FMT_GBRP10LE, "16", "cannot hold gbrp16le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(formatName(c.format));
    testing::TempFolder folder;
    SyntheticCapture model;
    model.width = 32;
    model.height = 24;
    model.format = c.format;
    model.scenes = timeline(0, 3);
    std::vector<std::string> inputs;
    writeThree(model, folder.path(), ".mkv", inputs);
    fs::create_directory(folder / "bmp");
    const auto r = testing::runProcess(stackArgs({"--depth", c.depth}, (folder / "bmp" / "%03d.bmp").string(), inputs));
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(folder / "bmp"));
  }
}

// Words with bits above the declared depth (FFmpeg passes rawvideo through
// as it is) are read masked: the stack is that of the clean captures.
TEST(VideoInputsTest, RawvideoWordsAboveTheirDepthAreMasked) {
  testing::TempFolder folder;
  SyntheticCapture model;
  model.width = 40;
  model.height = 30;
  model.format = AV_PIX_FMT_YUV422P10LE;
  model.codec = AV_CODEC_ID_RAWVIDEO;
  model.scenes = timeline(0, 5);
  std::vector<std::string> clean, dirty;
  writeThree(model, folder.path(), ".nut", clean);
  fs::create_directory(folder / "dirty");
  model.highBits = 0xfc00;
  writeThree(model, folder / "dirty", ".nut", dirty);
  const std::string cleanOut = (folder / "clean.mkv").string(), dirtyOut = (folder / "dirty.mkv").string();
  const auto a = testing::runProcess(
      stackArgs({"--method", "smart-mean", "--report", (folder / "r.json").string()}, cleanOut, clean));
  const auto b = testing::runProcess(
      stackArgs({"--method", "smart-mean", "--report", (folder / "r2.json").string()}, dirtyOut, dirty));
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  const std::vector<FramePtr> x = readAll(cleanOut), y = readAll(dirtyOut);
  ASSERT_EQ(x.size(), 6u);
  ASSERT_EQ(y.size(), 6u);
  const FrameLayout layout = planarLayoutFor(AV_PIX_FMT_YUV422P10LE, 40, 30);
  for (size_t n = 0; n < x.size(); ++n) EXPECT_TRUE(samePlanes(*x[n], *y[n], layout)) << n;
}

// A chroma plane moves by the luma move over the format's subsampling, also
// where the luma width is odd (165 columns over 83).
TEST(VideoInputsTest, ChromaMovesByTheFormatsSubsamplingAtOddSizes) {
  for (const AVPixelFormat format : {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P}) {
    SCOPED_TRACE(formatName(format));
    const FrameLayout layout = planarLayoutFor(format, 165, 59);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    // B shows A's picture moved 4 luma pixels right and 2 down; its chroma
    // moves by 4 >> log2_chroma_w and 2 >> log2_chroma_h.
    FramePtr a(allocateFrame(layout)), b(allocateFrame(layout));
    const int dx[3] = {4, 4 >> d->log2_chroma_w, 4 >> d->log2_chroma_w};
    const int dy[3] = {2, 2 >> d->log2_chroma_h, 2 >> d->log2_chroma_h};
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < layout.height[p]; ++y) {
        for (int x = 0; x < layout.width[p]; ++x) {
          const auto pattern = [&](int u, int v) {
            return static_cast<uint8_t>((u * 37 + v * 91 + (u * v) % 53) & 255);
          };
          a->data[p][y * a->linesize[p] + x] = pattern(x, y);
          b->data[p][y * b->linesize[p] + x] = pattern(x - dx[p], y - dy[p]);
        }
      }
    }
    FramePtr out(allocateFrame(layout));
    FrameStackSettings s;
    s.align = stack::Align::shift;
    const AVFrame* inputs[] = {a.get(), b.get()};
    const FrameStackResult r = stackFrame(*out, layout, inputs, layout, s);
    ASSERT_EQ(r.error, stack::StackError::none);
    ASSERT_EQ(r.shifts[1].dx, 4);
    ASSERT_EQ(r.shifts[1].dy, 2);
    // Where both cover it, the mean of a picture and its aligned copy is the picture.
    for (int p = 1; p < 3; ++p) {
      for (int y = 0; y + dy[p] < layout.height[p]; ++y) {
        for (int x = 0; x + dx[p] < layout.width[p]; ++x) {
          ASSERT_EQ(out->data[p][y * out->linesize[p] + x], a->data[p][y * a->linesize[p] + x])
              << "plane " << p << " at " << x << "," << y;
        }
      }
    }
  }
}

// Captures of other frame rates are refused, both rates named, unless the
// option says to stack them frame by frame.
TEST(VideoInputsTest, OtherFrameRatesAreRefusedUnlessMatchedByFrame) {
  testing::TempFolder folder;
  SyntheticCapture model;
  model.width = 32;
  model.height = 24;
  model.scenes = timeline(0, 9);
  std::vector<std::string> inputs;
  writeThree(model, folder.path(), ".mkv", inputs);
  SyntheticCapture fast = model;
  fast.path = (folder / "fast.mkv").string();
  fast.rate = AVRational{50, 1};
  std::string reason;
  writeSyntheticCapture(fast, samplePhoto("chelsea.bmp"), nullptr, reason);
  ASSERT_EQ(reason, "");
  inputs[2] = fast.path;
  const std::string out = (folder / "out.mkv").string();
  const auto refused = testing::runProcess(stackArgs({}, out, inputs));
  EXPECT_EQ(refused.status, 3);
  EXPECT_NE(refused.err.find("50 fps"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("25 fps"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(out));
  const auto matched = testing::runProcess(stackArgs({"--mixed-rates", "by-frame"}, out, inputs));
  EXPECT_EQ(matched.status, 0) << matched.err;
  EXPECT_EQ(readAll(out).size(), 10u);
}

// Names are files, whatever they look like to FFmpeg.
TEST(VideoInputsTest, NamesThatLookLikeUrlsAreFiles) {
  testing::TempFolder folder;
  SyntheticCapture model;
  model.width = 32;
  model.height = 24;
  model.scenes = timeline(0, 4);
  std::vector<std::string> made;
  writeThree(model, folder.path(), ".mkv", made);
  fs::rename(made[0], folder / "pipe:0.mkv");
  fs::rename(made[1], folder / "tape1:a.mkv");
  fs::rename(made[2], folder / "file:b.mkv");
  const std::string dir = folder.path().string();
  const auto r = testing::runPrepared(stackArgs({}, "out:c.mkv", {"pipe:0.mkv", "tape1:a.mkv", "file:b.mkv"}),
                                      [&] { return ::chdir(dir.c_str()) == 0; });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readAll((folder / "out:c.mkv").string()).size(), 5u);
}

// A pattern's picture that cannot be read, decoded or written is told in
// our one line; FFmpeg's own messages about it appear only with -v.
TEST(VideoInputsTest, APatternsFailingPictureIsToldInOneLine) {
  testing::TempFolder folder;
  SyntheticCapture model;
  model.width = 32;
  model.height = 24;
  model.format = AV_PIX_FMT_GBRP;
  model.scenes = timeline(0, 6);
  for (const char* pattern : {"p0", "p1", "p2"}) fs::create_directory(folder / pattern);
  std::vector<std::string> made;
  writeThree(model, folder.path(), "%04d.png", made);
  // p0: its third picture a folder; p1: its first no PNG; p2 stays whole.
  fs::remove(folder / "p0" / "0003.png");
  fs::create_directory(folder / "p0" / "0003.png");
  std::ofstream(folder / "p1" / "0001.png") << "no picture";
  fs::create_directories(folder / "out" / "0003.png");
  struct Case {
    const char* what;
    std::vector<std::string> inputs;
    std::string output;
    std::string says;
    const char* library;  // what FFmpeg says with -v, if anything
  };
  const std::string out = (folder / "out.mkv").string();
  const Case cases[] = {
      {"an input's picture a folder",
       {made[0], made[2]},
       out,
       made[0] + ": cannot read picture 0003.png: Is a directory",
       nullptr},
      {"an input's picture no PNG", {made[1], made[2]}, out, made[1] + ": decoding failed", "[png @"},
      {"an output's picture a folder",
       {made[2], made[2]},
       (folder / "out" / "%04d.png").string(),
       "0003.png: Is a directory",
       "[image2 @"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto quiet = testing::runProcess(stackArgs({}, c.output, c.inputs));
    EXPECT_EQ(quiet.status, 3);
    EXPECT_EQ(quiet.err.rfind("quorvel-cli stack: ", 0), 0u) << quiet.err;
    EXPECT_NE(quiet.err.find(c.says), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.err.find('\n'), quiet.err.size() - 1) << quiet.err;  // our line alone
    if (c.library) {
      const auto told = testing::runProcess(stackArgs({"-v"}, c.output, c.inputs));
      EXPECT_EQ(told.status, 3);
      EXPECT_NE(told.err.find(c.library), std::string::npos) << told.err;
    }
  }
  EXPECT_FALSE(fs::exists(out));
}

// A picture missing or unreadable within a pattern's numbered run (below
// its last picture present) is damage there, told by the picture's name:
// the first input's fails the run, a later input's stops that input. FFmpeg
// alone takes it for the run's end, or for a reading failure when its count
// of the pictures steps over it.
TEST(VideoInputsTest, APictureMissingWithinAPatternIsDamageThere) {
  testing::TempFolder folder;
  SyntheticCapture model;
  model.width = 32;
  model.height = 24;
  model.format = AV_PIX_FMT_GBRP;
  model.scenes = timeline(0, 9);
  for (const char* pattern : {"p0", "p1", "p2"}) fs::create_directory(folder / pattern);
  std::vector<std::string> made;
  writeThree(model, folder.path(), "%03d.png", made);  // 001.png to 010.png
  const auto missing = [](const fs::path& p) { fs::remove(p); };
  const auto aFolder = [](const fs::path& p) {
    fs::remove(p);
    fs::create_directory(p);
  };
  const auto empty = [](const fs::path& p) { std::ofstream(p, std::ios::trunc); };
  const auto shut = [](const fs::path& p) { fs::permissions(p, fs::perms::none); };
  // The unreadable picture's case runs as nobody: the folder open to that
  // user, the programs copied into it (the build's folder may be shut).
  fs::permissions(folder.path(), fs::perms::all);
  for (const char* program : {"quorvel-cli", "quorvel-stack", "quorvel-stack-video"})
    fs::copy_file(fs::path(QUORVEL_CLI).parent_path() / program, folder / program);
  struct Case {
    const char* what;
    const char* picture;
    std::function<void(const fs::path&)> damage;
    std::string says;
    bool asNobody = false;  // last: where root cannot become nobody, it is skipped
  };
  const Case cases[] = {
      {"a number missing", "005.png", missing, "picture 005.png is missing (the pictures go on to 010.png)"},
      {"a number FFmpeg's count steps over", "004.png", missing,
       "picture 004.png is missing (the pictures go on to 010.png)"},
      {"a folder of the picture's name", "006.png", aFolder, "cannot read picture 006.png: Is a directory"},
      {"an empty picture", "003.png", empty, "picture 003.png is empty"},
      {"the last picture a folder", "010.png", aFolder, "cannot read picture 010.png: Is a directory"},
      {"a picture the user may not read", "007.png", shut, "cannot read picture 007.png: Permission denied", true},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what);
    const fs::path damaged = folder / ("d" + std::to_string(k));
    fs::copy(folder / "p1", damaged);
    c.damage(damaged / c.picture);
    const std::string pattern = (damaged / "%03d.png").string();
    const std::string out = (folder / ("out" + std::to_string(k) + ".mkv")).string();
    const auto run = [&](std::vector<std::string> args) {
      if (!c.asNobody) return testing::runProcess(args);
      args[0] = (folder / "quorvel-cli").string();
      return testing::runPrepared(args, testing::dropToNobody);
    };

    const auto first = run(stackArgs({}, out, {pattern, made[2]}));
    if (c.asNobody && first.status == 125) GTEST_SKIP() << "running as root without the right to become nobody";
    EXPECT_EQ(first.status, 3);
    EXPECT_EQ(first.err, "quorvel-cli stack: " + pattern + ": " + c.says + "; nothing written\n");
    EXPECT_FALSE(fs::exists(out));

    const std::string report = (folder / ("r" + std::to_string(k) + ".json")).string();
    const auto later = run(stackArgs({"--report", report}, out, {made[0], pattern, made[2]}));
    EXPECT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(later.err, "quorvel-cli stack: " + pattern + ": " + c.says + "; its frames from there on are left out\n");
    EXPECT_EQ(readAll(out).size(), 10u);
    const std::string json = testing::slurp(report);
    EXPECT_NE(json.find("\"failure\": \"" + c.says + "\""), std::string::npos) << json;
  }
}

// A pattern whose first picture cannot be read is refused, whichever input
// it is: FFmpeg would start it at the next picture.
TEST(VideoInputsTest, APatternsUnreadableFirstPictureIsRefused) {
  testing::TempFolder folder;
  SyntheticCapture model;
  model.width = 32;
  model.height = 24;
  model.format = AV_PIX_FMT_GBRP;
  model.scenes = timeline(0, 4);
  for (const char* pattern : {"p0", "p1", "p2"}) fs::create_directory(folder / pattern);
  std::vector<std::string> made;
  writeThree(model, folder.path(), "%03d.png", made);
  fs::remove(folder / "p1" / "001.png");
  fs::create_directory(folder / "p1" / "001.png");
  const std::string out = (folder / "out.mkv").string();
  for (const auto& inputs : {std::vector<std::string>{made[1], made[0]}, std::vector<std::string>{made[0], made[1]}}) {
    const auto r = testing::runProcess(stackArgs({}, out, inputs));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "quorvel-cli stack: " + made[1] + ": cannot read picture 001.png: Is a directory; nothing written\n");
    EXPECT_FALSE(fs::exists(out));
  }
}

// Option values at the edges of their types: refused as usage errors, or
// (a count to the end of time) taken as "to the end".
TEST(VideoInputsTest, OptionValuesAreRangeChecked) {
  testing::TempFolder folder;
  SyntheticCapture model;
  model.width = 32;
  model.height = 24;
  model.scenes = timeline(0, 11);
  std::vector<std::string> inputs;
  writeThree(model, folder.path(), ".mkv", inputs);
  struct Case {
    std::vector<std::string> options;
    int status;
    int64_t frames;  // written when done
  };
  const Case cases[] = {
      {{"--frames", "10:9223372036854775807"}, 0, 2},
      {{"--frames", "9223372036854775807:1"}, 2, 0},
      {{"--offset", "4294967298=1"}, 2, 0},
      {{"--offset", "2=9223372036854775807"}, 2, 0},
      {{"--offset", "2=-9223372036854775807"}, 2, 0},
      {{"--offset", "2=-9223372036854775808"}, 2, 0},
      {{"--offset", "2=1", "--offset", "3=-1"}, 0, 12},
      {{"--memory", "1"}, 2, 0},
      {{"--memory", "99999999999G"}, 2, 0},
      {{"--memory", "256M"}, 0, 12},
      {{"--mixed-rates", "by-time"}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    const std::string out = (folder / "out.mkv").string();
    fs::remove(out);
    const auto r = testing::runProcess(stackArgs(c.options, out, inputs));
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(readAll(out).size(), static_cast<size_t>(c.frames));
    } else {
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// Frames of every size FFmpeg takes: the slice count follows the size.
TEST(VideoInputsTest, FramesOfAnySizeCanBeWritten) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 3}, {5, 3}, {7, 7}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    testing::TempFolder folder;
    SyntheticCapture model;
    model.width = w;
    model.height = h;
    model.format = AV_PIX_FMT_GBRP;
    model.codec = AV_CODEC_ID_RAWVIDEO;
    model.scenes = timeline(0, 2);
    std::vector<std::string> inputs;
    writeThree(model, folder.path(), ".nut", inputs);
    const std::string out = (folder / "out.mkv").string();
    const auto r = testing::runProcess(stackArgs({"--offset", "2=0", "--offset", "3=0"}, out, inputs));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readAll(out).size(), 3u);
  }
  // The largest frames are checked before anything is decoded.
  for (const auto& [w, h, fits] :
       std::vector<std::tuple<int, int, bool>>{{16000, 16000, true}, {16384, 16384, false}}) {
    SCOPED_TRACE(w);
    WriterSettings ws;
    ws.path = "out.mkv";
    ws.layout = planarLayoutFor(AV_PIX_FMT_YUV422P10LE, w, h);
    std::string reason;
    EXPECT_EQ(VideoWriter::check(ws, reason), fits) << reason;
    if (!fits) {
      EXPECT_NE(reason.find("FFV1 cannot hold"), std::string::npos) << reason;
    }
  }
}

// Captures of a few kB whose headers claim 8192 x 8192 frames (FFmpeg
// decodes a frame of such a size to learn its format): refused from the
// header, in the memory a small honest run takes, whichever input claims it.
TEST(VideoInputsTest, FramesClaimedHugeAreRefusedFromTheHeader) {
  testing::TempFolder folder;
  SyntheticCapture model;
  model.width = 256;
  model.height = 256;
  model.scenes = timeline(0, 1);
  std::vector<std::string> honest;
  writeThree(model, folder.path(), ".mkv", honest);
  std::vector<std::string> claimed;
  for (int k = 0; k < 2; ++k) {
    claimed.push_back((folder / ("claimed" + std::to_string(k) + ".mkv")).string());
    fs::copy_file(honest[k], claimed.back());
    // Matroska's PixelWidth and PixelHeight of 256, made 8192.
    ASSERT_TRUE(patchBytes(claimed.back(), std::string("\xB0\x82\x01\x00", 4), std::string("\xB0\x82\x20\x00", 4)));
    ASSERT_TRUE(patchBytes(claimed.back(), std::string("\xBA\x82\x01\x00", 4), std::string("\xBA\x82\x20\x00", 4)));
  }
  const std::string out = (folder / "out.mkv").string();
  const testing::ProcessResult small = testing::runPrepared(stackArgs({}, out, {honest[0], honest[1]}), {});
  ASSERT_EQ(small.status, 0) << small.err;
  ASSERT_GT(small.peakKiB, 0);
  fs::remove(out);
  const std::vector<std::vector<std::string>> cases = {claimed, {honest[0], claimed[1]}};
  for (const std::vector<std::string>& inputs : cases) {
    SCOPED_TRACE(inputs[0]);
    const testing::ProcessResult run = testing::runPrepared(stackArgs({}, out, inputs), {});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("8192x8192"), std::string::npos) << run.err;
    EXPECT_LT(run.peakKiB, small.peakKiB + 64 * 1024);
    EXPECT_FALSE(fs::exists(out));
  }
}

// A capture other than the first that cannot be read early on (a damaged
// picture within the frames the start offsets are found on) stops giving
// frames there, as one damaged later does; the run goes on.
TEST(VideoInputsTest, EarlyDamageInALaterCaptureStopsThatCapture) {
  testing::TempFolder folder;
  SyntheticCapture model;
  model.width = 48;
  model.height = 32;
  model.format = AV_PIX_FMT_GBRP;
  model.scenes = timeline(0, 29);
  std::vector<std::string> inputs;
  for (int k = 0; k < 3; ++k) fs::create_directory(folder / ("p" + std::to_string(k)));
  writeThree(model, folder.path(), "%03d.png", inputs);
  std::ofstream(folder / "p1" / "004.png") << "not a picture";
  VideoStackSettings s;
  s.inputs = inputs;
  s.output = (folder / "out.mkv").string();
  s.catchInterrupt = false;
  VideoStackReport report;
  std::string reason;
  ASSERT_EQ(runVideoStack(s, report, reason), VideoOutcome::done) << reason;
  EXPECT_EQ(report.frames, 30);
  EXPECT_GE(report.captures[1].stoppedAt, 0);
  EXPECT_LE(report.captures[1].stoppedAt, 8);
  EXPECT_EQ(report.captures[2].stoppedAt, -1) << reportTable(report);
}

// Ctrl-C once every capture is open, while the start offsets are searched:
// exit 4, nothing left.
TEST(VideoInputsTest, CtrlCWhileTheCapturesArePlacedEndsTheRunCleanly) {
  testing::TempFolder folder;
  SyntheticCapture model;
  model.width = 192;
  model.height = 144;
  model.scenes = timeline(0, 119);
  std::vector<std::string> inputs;
  writeThree(model, folder.path(), ".mkv", inputs);
  fs::create_directory(folder / "out");
  std::vector<std::string> args = stackArgs({"--sync-search", "60", "--report", (folder / "out" / "r.json").string()},
                                            (folder / "out" / "out.mkv").string(), inputs);
  std::vector<char*> argv = testing::argvOf(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The twin becomes the stack program: the last capture open in the process.
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  const auto lastCaptureOpen = [&] {
    std::error_code e;
    for (const auto& fd : fs::directory_iterator(fds, e)) {
      if (fs::read_symlink(fd.path(), e) == fs::path(inputs[2])) return true;
    }
    return false;
  };
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (lastCaptureOpen()) {
      ::kill(pid, SIGINT);
      waitpid(pid, &status, 0);
      break;
    }
    ::usleep(2000);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_TRUE(fs::is_empty(folder / "out"));
}

// Whenever starting a thread fails (a small process limit), the run ends
// with exit 3 saying so, or manages with the threads it has: never an abort,
// never a file left behind.
TEST(VideoInputsTest, ThreadsThatCannotStartEndTheRunCleanly) {
  testing::TempFolder folder;
  SyntheticCapture model;
  model.width = 64;
  model.height = 48;
  model.scenes = timeline(0, 29);
  std::vector<std::string> inputs;
  writeThree(model, folder.path(), ".mkv", inputs);
  fs::create_directory(folder / "out");
  const std::string out = (folder / "out" / "out.mkv").string();
  std::vector<std::string> args =
      stackArgs({"--align", "shift", "--report", (folder / "out" / "r.json").string()}, out, inputs);
  args[0] = QUORVEL_STACK;
  args.erase(args.begin() + 1);
  for (const int left : {0, 1, 2, 3, 4, 6, 8, 11, 15, 20, 25, 30, 40}) {
    SCOPED_TRACE(left);
    const auto r = testing::runPrepared(args, [&] {
      return ::setenv("LD_PRELOAD", QUORVEL_FAILING_THREADS, 1) == 0 &&
             ::setenv("QUORVEL_THREADS_LEFT", std::to_string(left).c_str(), 1) == 0;
    });
    if (r.status == 0) {
      EXPECT_EQ(readAll(out).size(), 30u);
      EXPECT_TRUE(fs::exists(folder / "out" / "r.json"));
    } else {
      EXPECT_EQ(r.status, 3) << r.err;
      EXPECT_NE(r.err.find("thread"), std::string::npos) << r.err;
      EXPECT_TRUE(fs::is_empty(folder / "out"));
    }
    fs::remove_all(folder / "out");
    fs::create_directory(folder / "out");
  }
}

}  // namespace
}  // namespace quorvel::video
