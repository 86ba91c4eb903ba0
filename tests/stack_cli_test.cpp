// `quorvel-cli stack` as a script sees it: results, the report, and every
// refusal with its exit status and the output left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pictures/picture_files.h"
#include "platform/bmp_file.h"
#include "support/crafted_pictures.h"
#include "support/process.h"
#include "support/stack_pictures.h"
#include "support/temp_folder.h"

namespace quorvel::stack {
namespace {

namespace fs = std::filesystem;
// The folder of sample pictures, set by the build as a macro.
const fs::path kSamples = QUORVEL_SAMPLES;
using test_pictures::samplesOf;

// Puts the program and its subcommand in front of the arguments. The list is taken by value, so a
// caller's own list stays as it was and can be used again.
testing::ProcessResult stackRun(std::vector<std::string> args) {
  args.insert(args.begin(), {QUORVEL_CLI, "stack"});
  return testing::runProcess(args);
}

// The samples are given pixel by pixel as red, green, blue, so a picture of 2 x 1 takes six
// numbers.
Picture picture8(int width, int height, std::initializer_list<int> rgb) {
  return test_pictures::pictureOf(width, height, 3, 8, rgb);
}

// The format follows from the file name's ending. A failed ASSERT leaves only this function; the
// calling test goes on and fails later.
void put(const fs::path& path, const Picture& p) {
  std::string reason;
  ASSERT_TRUE(writePicture(path, p, formatOfName(path), reason)) << reason;
}

// Uses EXPECT where put() uses ASSERT, because a fatal assertion can stand only in a function that
// returns void. After a failed read the caller gets whatever readPicture left in p.
Picture get(const fs::path& path) {
  Picture p;
  std::string reason;
  EXPECT_TRUE(readPicture(path, p, reason)) << path << ": " << reason;
  return p;
}

// Ties two independent paths together: the `average` command, which takes a.bmp and b.bmp from a
// folder and writes c.bmp, and the stack's mean of the same two files. Pixels must agree for both
// output formats.
TEST(StackCli, MeanOfTwoIsTheStandardAveragingOfTheSampleCaptures) {
  testing::TempFolder folder;
  fs::copy_file(kSamples / "capture-a.bmp", folder / "a.bmp");
  fs::copy_file(kSamples / "capture-b.bmp", folder / "b.bmp");
  const auto average = testing::runProcess({QUORVEL_CLI, "--folder", folder.path().string(), "average"});
  ASSERT_EQ(average.status, 0) << average.err;
  for (const char* out : {"stack.bmp", "stack.png"}) {
    SCOPED_TRACE(out);
    const auto r = stackRun(
        {"--method", "mean", "-o", (folder / out).string(), (folder / "a.bmp").string(), (folder / "b.bmp").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no terminal, no table
    Surface c, s;
    Failure reason;
    ASSERT_TRUE(readBmpFile(folder / "c.bmp", c, reason)) << englishText(reason);
    // The stacked picture is converted to a Surface so that it can be compared with c.bmp whatever
    // format it was saved in.
    s = surfaceOfPicture(get(folder / out));
    EXPECT_EQ(s, c);
  }
  // For BMP the files must match byte for byte as well, header and padding included.
  EXPECT_EQ(testing::slurp((folder / "stack.bmp").string()), testing::slurp((folder / "c.bmp").string()));
}

// The five sample captures are moved by known amounts (make_stack_captures.py).
TEST(StackCli, ReportsTheSampleCapturesShiftsAndTheSameResultOnOneThread) {
  testing::TempFolder folder;
  std::vector<std::string> inputs;
  for (int i = 1; i <= 5; ++i)
    inputs.push_back((kSamples / "stack" / ("capture-" + std::to_string(i) + ".bmp")).string());
  // Both runs share these arguments except the output's name and the thread count. They also share
  // the report's path, so the first report has to be read before the second run replaces it.
  auto args = [&](const char* out, const char* threads) {
    std::vector<std::string> a = {"--method",    "smart-mean",
                                  "--threshold", "40",
                                  "--align",     "rows",
                                  "--threads",   threads,
                                  "--report",    (folder / "report.json").string(),
                                  "-o",          (folder / out).string()};
    a.insert(a.end(), inputs.begin(), inputs.end());
    return a;
  };
  const auto all = stackRun(args("all.png", "0"));
  ASSERT_EQ(all.status, 0) << all.err;
  const std::string report = testing::slurp((folder / "report.json").string());
  const auto one = stackRun(args("one.png", "1"));
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(testing::slurp((folder / "all.png").string()), testing::slurp((folder / "one.png").string()));
  // The same report but for the output's name.
  std::string again = testing::slurp((folder / "report.json").string());
  // Both names have 7 characters. Only the first occurrence is changed, so the comparison also
  // requires that the report differs nowhere else, timings or thread count included.
  again.replace(again.find("one.png"), 7, "all.png");
  EXPECT_EQ(again, report);

  // The first pair is a capture that did not move, the other four are the known moves of the rest.
  for (const char* shift : {"\"dx\": 0, \"dy\": 0,", "\"dx\": 2, \"dy\": 1,", "\"dx\": -1, \"dy\": 2,",
                            "\"dx\": 3, \"dy\": -2,", "\"dx\": -2, \"dy\": -1,"}) {
    EXPECT_NE(report.find(shift), std::string::npos) << shift << "\n" << report;
  }
  for (const char* key : {"\"method\": \"smart-mean\"", "\"threshold\": 40", "\"align\": \"rows\"", "\"row_dx\": [",
                          "\"contributed\": ", "\"result\": {\"noise\": "}) {
    EXPECT_NE(report.find(key), std::string::npos) << key;
  }
  // The result's noise is well below a capture's (the estimate counts some
  // of the scene's fine detail as noise, so not down to 1 / sqrt(5)).
  const auto noiseAfter = [&](const std::string& key) {
    return std::stod(report.substr(report.find(key) + key.size()));
  };
  EXPECT_LT(noiseAfter("\"result\": {\"noise\": "), 0.7 * noiseAfter("\"noise\": "));
}

// 8-bit samples are widened by 257, so that 255 becomes 65535, and the mean is taken at the
// working depth. Samples 10 and 11 become 2570 and 2827, whose mean 2698.5 is cut to 2698; at 8
// bits the mean 10.5 is cut to 10.
TEST(StackCli, SixteenBitsKeepThePrecisionOfEightBitInputs) {
  testing::TempFolder folder;
  put(folder / "a.bmp", picture8(2, 1, {0, 10, 200, 255, 255, 0}));
  put(folder / "b.bmp", picture8(2, 1, {1, 11, 201, 254, 255, 1}));
  // A 16-bit input makes the working depth 16 on its own.
  put(folder / "c.png", test_pictures::pictureOf(2, 1, 3, 16, {300, 2000, 51000, 65535, 0, 100}));
  struct Case {
    std::vector<std::string> args;
    const char* out;
    int depth;
    std::vector<int> samples;
  };
  const Case cases[] = {
      {{"--depth", "16", "a.bmp", "b.bmp"}, "o16.png", 16, {128, 2698, 51528, 65406, 65535, 128}},
      {{"a.bmp", "b.bmp"}, "o8.png", 8, {0, 10, 200, 254, 255, 0}},
      {{"--method", "median", "a.bmp", "b.bmp", "c.png"}, "mixed.tif", 16, {257, 2570, 51400, 65535, 65535, 100}},
      // Lowered to 8 bits only at the end (100 / 257 to 0): BMP holds 8 bits.
      {{"--method", "median", "a.bmp", "b.bmp", "c.png"}, "mixed.bmp", 8, {1, 10, 200, 255, 255, 0}},
      {{"--method", "median", "--depth", "8", "a.bmp", "b.bmp", "c.png"}, "mixed8.tif", 8, {1, 10, 200, 255, 255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = {"-o", (folder / c.out).string()};
    // An argument with a dot is taken for a file name and gets the folder in front; options and
    // their values must therefore contain none.
    for (const std::string& a : c.args) args.push_back(a.find('.') == std::string::npos ? a : (folder / a).string());
    const auto r = stackRun(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture p = get(folder / c.out);
    // The depth is checked first, since samples of another depth would differ throughout and say
    // nothing about the stacking.
    ASSERT_EQ(p.depth(), c.depth);
    EXPECT_EQ(samplesOf(p), c.samples);
  }
}

// Grey inputs alone keep one channel. Once an RGB picture joins, the grey value counts in all
// three channels: the first pixel's blue is the median of 100, 102 and 255, so 102, while its red
// is that of 100, 102 and 0, so 100.
TEST(StackCli, GreyInputsGiveGreyAndStackWithRgb) {
  testing::TempFolder folder;
  put(folder / "g1.png", test_pictures::pictureOf(2, 1, 1, 8, {100, 200}));
  put(folder / "g2.tif", test_pictures::pictureOf(2, 1, 1, 8, {102, 200}));
  put(folder / "rgb.bmp", picture8(2, 1, {0, 100, 255, 200, 200, 200}));
  ASSERT_EQ(stackRun({"-o", (folder / "grey.png").string(), (folder / "g1.png").string(), (folder / "g2.tif").string()})
                .status,
            0);
  // The mean of 100 and 102 is 101; the second pixel is 200 in both inputs.
  const Picture g = get(folder / "grey.png");
  EXPECT_EQ(g.channels(), 1);
  EXPECT_EQ(samplesOf(g), (std::vector<int>{101, 200}));
  ASSERT_EQ(stackRun({"--method", "median", "-o", (folder / "rgb.png").string(), (folder / "g1.png").string(),
                      (folder / "g2.tif").string(), (folder / "rgb.bmp").string()})
                .status,
            0);
  const Picture rgb = get(folder / "rgb.png");
  ASSERT_EQ(rgb.channels(), 3);
  EXPECT_EQ(samplesOf(rgb), (std::vector<int>{100, 100, 102, 200, 200, 200}));
}

// An animated PNG is a still by its signature: its first frame is stacked,
// never handed to the video pipeline.
TEST(StackCli, AnimatedPngsStackAsStills) {
  testing::TempFolder folder;
  // The first chunk declares two frames as a big-endian number. The second is 26 zero bytes, its
  // fixed length.
  const testing::Bytes actl = {0, 0, 0, 2, 0, 0, 0, 0}, fctl(26, 0);
  for (const auto& [name, grey] : {std::pair{"a.png", 10}, std::pair{"b.png", 30}}) {
    // The leading 0 is the row's filter type, none, so the two samples follow as they are: 10 and
    // 12 in one file, 30 and 32 in the other, with means 20 and 22.
    const testing::Bytes rows = {0, uint8_t(grey), uint8_t(grey + 2)};
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the program starts.
    std::ofstream(folder / name, std::ios::binary)
        << testing::textOf(testing::pngFile(2, 1, 8, 0, false, rows, {{"acTL", actl}, {"fcTL", fctl}}));
  }
  const auto r =
      stackRun({"-o", (folder / "out.png").string(), (folder / "a.png").string(), (folder / "b.png").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(samplesOf(get(folder / "out.png")), (std::vector<int>{20, 22}));
}

// Each case gives the arguments, the exit status and a piece of text the error output must
// contain. Status 2 stands for a wrong command line, 3 for files that cannot be read, combined or
// written.
TEST(StackCli, EveryRefusalExitsWithItsStatusAndWritesNothing) {
  testing::TempFolder folder;
  const std::string a = (folder / "a.bmp").string(), b = (folder / "b.bmp").string();
  put(a, picture8(2, 1, {1, 2, 3, 4, 5, 6}));
  put(b, picture8(2, 1, {1, 2, 3, 4, 5, 6}));
  put(folder / "wide.png", picture8(3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The name says PNG but the content does not, which shows that the input's format is not taken
  // from its ending.
  std::ofstream(folder / "text.png") << "not a picture";
  // Headers that declare far more than the files hold.
  const std::string hugePng = (folder / "huge.png").string(), hugeTiff = (folder / "huge.tif").string();
  // The declared size would need gigabytes, while the data is two bytes, so the refusal has to
  // come from comparing the header with the file and not from trying to allocate.
  std::ofstream(hugePng, std::ios::binary) << testing::textOf(testing::pngFile(32767, 32767, 16, 2, true, {0, 0}));
  std::ofstream(hugeTiff, std::ios::binary)
      << testing::textOf(testing::tiffFile(testing::tiffEntries({1000, 1000, 16, 65535, 1}, 12), testing::Bytes(12)));
  const std::string out = (folder / "out.png").string();
  const std::string bmpOut = (folder / "out.bmp").string();
  const std::string missing = (folder / "no-such-folder/out.png").string();
  std::vector<std::string> many = {"-o", out};
  // One more than the 64 inputs allowed.
  for (int i = 0; i < 65; ++i) many.push_back(i % 2 ? a : b);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string named;
  };
  const Case cases[] = {
      {{"-o", out, a}, 2, "give 2 to 64 inputs"},
      {many, 2, "give 2 to 64 inputs"},
      {{a, b}, 2, "--output is required"},
      {{"--method", "average", "-o", out, a, b}, 2, "--method"},
      {{"--align", "sideways", "-o", out, a, b}, 2, "--align"},
      {{"--threshold", "300", "-o", out, a, b}, 2, "--threshold"},
      {{"--threshold", "many", "-o", out, a, b}, 2, "--threshold"},
      {{"--search", "-1", "-o", out, a, b}, 2, "--search"},
      {{"--depth", "12", "-o", out, a, b}, 2, "--depth"},
      {{"--frobnicate", "-o", out, a, b}, 2, "--frobnicate"},
      {{"--offset", "1=3", "-o", out, a, b}, 2, "--offset takes N=K"},
      {{"--offset", "2=three", "-o", out, a, b}, 2, "--offset takes N=K"},
      {{"--frames", "5:0", "-o", out, a, b}, 2, "--frames takes START:COUNT"},
      {{"-o", out, a, (folder / "gone.png").string()}, 3, "gone.png: cannot read: No such file or directory"},
      {{"-o", out, a, (folder / "text.png").string()}, 3, "text.png: cannot read: not a BMP, PNG or TIFF file"},
      {{"-o", out, a, (folder / "wide.png").string()}, 3, "wide.png: size 3 x 1 differs from " + a + "'s 2 x 1"},
      {{"-o", out, hugePng, hugePng}, 3, "huge.png: cannot read: the PNG declares 32767 x 32767 pixels"},
      {{"-o", out, a, hugeTiff, hugeTiff}, 3, "huge.tif: cannot read: the TIFF declares 1000 x 1000 pixels of 65535"},
      {{"-o", (folder / "out.jpg").string(), a, b}, 3, "out.jpg: unknown picture format"},
      {{"--depth", "16", "-o", bmpOut, a, b}, 3, "out.bmp: BMP holds 8 bits per channel, not 16"},
      {{"-o", missing, a, b}, 3, "no-such-folder/out.png: cannot write: No such file or directory"},
      {{"--report", (folder / "no-such-folder/r.json").string(), "-o", out, a, b}, 3, "r.json: cannot write"},
      // The report is saved with the picture, and its place is tried before the work.
      {{"--report", (folder / "sub").string(), "-o", out, a, b}, 3, "sub: cannot write: Is a directory"},
      {{"--report", (folder / "r.json").string(), "-o", missing, a, b}, 3, "out.png: cannot write"},
      // A report over the output or an input is a usage error.
      {{"--report", out, "-o", out, a, b}, 2, "would overwrite the output"},
      {{"--report", (folder / "sub/../new.png").string(), "-o", (folder / "new.png").string(), a, b},
       2,
       "would overwrite the output"},
      {{"--report", b, "-o", out, a, b}, 2, "would overwrite the input"},
      {{"--report", (folder / "link.bmp").string(), "-o", out, a, b}, 2, "would overwrite the input"},
  };
  // The cases above hold only paths, so the directory and the link may be made after the list, but
  // they must exist before the first run. A hard link has another name and the same file behind
  // it, so comparing path strings would not catch that report.
  std::filesystem::create_directory(folder / "sub");
  std::filesystem::create_hard_link(a, folder / "link.bmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Both outputs get old content before each run, and the state is taken after that. A run that
    // truncated, replaced or removed an output before refusing would show up in the comparison
    // below.
    std::ofstream(out) << "previous";
    std::ofstream(bmpOut) << "previous";
    const auto before = folder.state();
    const auto r = stackRun(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    if (c.status == 3) {
      // The first line break must also be the last character, so the message is exactly one line.
      // Usage errors are left out of this check.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // the reason alone: no library's log lines
    }
    EXPECT_EQ(folder.state(), before);  // the outputs as they were, and no temporary file left
  }
  // Help is no error.
  const auto help = stackRun({"--help"});
  // Help goes to standard output with status 0, where a refusal writes to standard error.
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--align"), std::string::npos);
}

// 64 honest pictures of 32767 x 32767 at 16 bits (a sparse file of 6 GiB)
// take more memory than the machine has: refused before one is read.
// Pictures read by rows hold a band at a time, whatever their size; those
// that must be decoded whole (compressed separate planes here) are counted.
TEST(StackCli, PicturesDecodedWholeBeyondTheMemoryBudgetAreRefusedBeforeAnyIsRead) {
  testing::TempFolder folder;
  const std::string big = (folder / "big.tif").string();
  // Counts bytes, not pixels: three channels of two bytes for each pixel, 6442057734 in all for
  // one picture.
  const uint64_t pixels = uint64_t{6} * 32767 * 32767;
  // Divides the budget and does not multiply the size. Where the budget per picture is larger than
  // one decoded picture, all 64 would fit and there would be no refusal to test.
  if (pictureMemoryBudget() / 64 > pixels) GTEST_SKIP() << "more memory than 64 such pictures take";
  // Deflate, each plane's strip of enough bytes for what it declares.
  const uint64_t stripBytes = pixels / 3 / 1000;
  std::ofstream(big, std::ios::binary) << testing::textOf(
      testing::tiffFile(testing::tiffEntries({32767, 32767, 16, 3, 2, 2, 8}, stripBytes), {}));
  // Growing the file fills it with zeros up to beyond the strip's declared length without writing
  // them. The zeros are no valid compressed data, so a run that began to decode would fail with
  // another message than the one expected.
  fs::resize_file(big, testing::kTiffPixels + stripBytes + 4096);
  std::vector<std::string> args = {"-o", (folder / "out.tif").string()};
  // One file given 64 times is enough, since the budget counts each input and not each distinct
  // file.
  for (int i = 0; i < 64; ++i) args.push_back(big);
  const auto r = stackRun(args);
  EXPECT_EQ(r.status, 3);
  // rfind from position 0 matches only at the start, so this message has to come first in the
  // error output.
  EXPECT_EQ(r.err.rfind("quorvel-cli stack: not enough memory for the 64 pictures decoded whole", 0), 0u) << r.err;
  EXPECT_FALSE(fs::exists(folder / "out.tif"));
}

}  // namespace
}  // namespace quorvel::stack

namespace quorvel::stack {
namespace {

// The stack by bands against the same stack of the captures held whole
// (which --reference 1 runs): the same picture and the same report from
// "inputs" on, for each method, alignment and output, over inputs of both
// depths, grey among RGB, and more captures than the fixed kernels take.
TEST(StackCli, BandsGiveTheStackOfTheCapturesHeldWhole) {
  // Each case runs twice with the same options, output and report path, and the files are read
  // into memory in between. Index 0 is the run by bands, index 1 the one with the captures held
  // whole.
  testing::TempFolder folder;
  std::vector<std::string> bmps;
  for (int i = 1; i <= 5; ++i)
    bmps.push_back((kSamples / "stack" / ("capture-" + std::to_string(i) + ".bmp")).string());
  // Capture 2 at 16 bits in a TIFF, capture 3 grey in a PNG.
  const Picture two = get(bmps[1]), three = get(bmps[2]);
  Picture deep = Picture::allocate(two.width(), two.height(), 3, 16),
          grey = Picture::allocate(three.width(), three.height(), 1, 8);
  for (int y = 0; y < two.height(); ++y) {
    for (int x = 0; x < two.width(); ++x) {
      // The added 0 to 199 is less than one 8-bit step of 257, so the file carries values between
      // the 8-bit levels and a path that lowered it too early would give another result.
      for (int c = 0; c < 3; ++c) deep.row16(c, y)[x] = static_cast<uint16_t>(two.row8(c, y)[x] * 257 + (x + y) % 200);
      // The grey capture is the green channel of the third one, so it still shows the same scene
      // and can be aligned with the others.
      grey.row8(0, y)[x] = three.row8(1, y)[x];
    }
  }
  put(folder / "deep.tif", deep);
  put(folder / "grey.png", grey);
  const std::vector<std::string> mixed = {bmps[0], (folder / "deep.tif").string(), (folder / "grey.png").string(),
                                          bmps[3], bmps[4]};
  std::vector<std::string> many;
  // Three rounds of the five captures give 15 inputs.
  for (int k = 0; k < 3; ++k) many.insert(many.end(), bmps.begin(), bmps.end());
  struct Case {
    const char* method;
    const char* align;
    const char* output;
    // Points at one of the three lists above, which have to stay in place and unchanged while the
    // cases run.
    const std::vector<std::string>* inputs;
    std::vector<std::string> more;
  };
  // The cases do not cross every method with every alignment. They are chosen so that each method
  // meets each kind of alignment, with the input sets and output formats spread among them.
  const Case cases[] = {
      {"mean", "none", "out.bmp", &bmps, {}},
      {"median", "shift", "out.png", &bmps, {}},
      {"smart-mean", "rows", "out.tif", &bmps, {"--depth", "16", "--threshold", "40"}},
      {"mean", "shift", "out.png", &mixed, {}},
      {"median", "rows", "out.bmp", &mixed, {}},
      {"smart-mean", "none", "out.tif", &mixed, {}},
      {"median", "shift", "out.bmp", &many, {"--search", "5"}},
      {"smart-mean", "rows", "out.png", &many, {"--threads", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.method << " " << c.align << " " << c.output << " of " << c.inputs->size());
    std::string pictures[2], reports[2];
    for (int whole = 0; whole < 2; ++whole) {
      std::vector<std::string> args = {"--method", c.method,
                                       "--align",  c.align,
                                       "--report", (folder / "report.json").string(),
                                       "-o",       (folder / c.output).string()};
      // The only argument that differs between the two runs. Capture 1 is already the unmoved one,
      // so naming it should give the same shifts as leaving the choice to the program.
      if (whole) args.insert(args.end(), {"--reference", "1"});
      args.insert(args.end(), c.more.begin(), c.more.end());
      args.insert(args.end(), c.inputs->begin(), c.inputs->end());
      const auto r = stackRun(args);
      ASSERT_EQ(r.status, 0) << r.err;
      pictures[whole] = testing::slurp((folder / c.output).string());
      const std::string report = testing::slurp((folder / "report.json").string());
      // Fatal because substr throws when the key was not found and its position is npos.
      ASSERT_NE(report.find("\"inputs\""), std::string::npos) << report;
      reports[whole] = report.substr(report.find("\"inputs\""));
    }
    // Whole files are compared, not just pixels, so the header and, for PNG and TIFF, the encoded
    // data must also come out the same when the rows arrive band by band.
    EXPECT_EQ(pictures[0], pictures[1]);
    EXPECT_EQ(reports[0], reports[1]);
  }
}

}  // namespace
}  // namespace quorvel::stack
