// How `quorvel-cli stack` saves a video or a picture pattern: beside the
// target until the run's end, gone on a terminating signal, swept after a
// kill -9, the target's mode kept, a pattern's pictures committed together,
// and the report's path checked before the run.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/bmp_file.h"
#include "support/file_size_limit.h"
#include "support/process.h"
#include "support/saved_files.h"
#include "support/temp_folder.h"
#include "video/av_support.h"
#include "video/synthetic_capture.h"

namespace quorvel::video {
namespace {

namespace fs = std::filesystem;
using testing::FolderState;

using testing::modeOf;
using testing::partialFiles;

uint64_t partialBytes(const fs::path& folder) {
  uint64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".partial-") != std::string::npos) bytes += entry.file_size();
  }
  return bytes;
}

// Starts the twin with no terminal and no core file (SIGQUIT would write
// one), sends `signal` once `ready` holds, and gives the exit status, or 128
// plus the signal that ended it.
int signalledRun(const std::vector<std::string>& args, const std::function<bool()>& ready, int signal) {
  std::vector<char*> argv = testing::argvOf(args);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (ready()) {
      ::kill(pid, signal);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A temporary file of the Matroska output holds some frames, or a
// pattern's pictures are on their way.
std::function<bool()> midRun(const fs::path& folder, bool pattern) {
  return [folder, pattern] { return pattern ? partialFiles(folder).size() >= 4 : partialBytes(folder) > 1000000; };
}

// Pictures "0001.png" .. of an earlier run, each of its own bytes.
FolderState earlierPictures(int count) {
  FolderState pictures;
  for (int n = 1; n <= count; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d.png", n);
    pictures[name] = "earlier picture " + std::to_string(n);
  }
  return pictures;
}

class VideoSaveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempFolder;
    Surface photo;
    Failure failure;
    ASSERT_TRUE(readBmpFile(fs::path(QUORVEL_SAMPLES) / "chelsea.bmp", photo, failure)) << englishText(failure);
    // RGB frames go to Matroska and to PNG pictures alike.
    SyntheticCapture c;
    c.path = long_();
    c.width = 320;
    c.height = 240;
    c.format = AV_PIX_FMT_GBRP;
    c.panX = 1;
    c.scenes = sceneRun(0, 200);
    std::string reason;
    writeSyntheticCapture(c, photo, nullptr, reason);
    ASSERT_EQ(reason, "");
  }
  static void TearDownTestSuite() { delete folder_; }
  static std::string long_() { return (*folder_ / "long.mkv").string(); }

  // The stack of the long capture with itself into `output` (a name in work_).
  std::vector<std::string> stackArgs(const std::string& output, std::vector<std::string> options = {}) const {
    std::vector<std::string> args = {QUORVEL_CLI, "stack"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-o", (work_ / output).string(), long_(), long_(), long_()});
    return args;
  }

  testing::TempFolder work_;
  static testing::TempFolder* folder_;
};

testing::TempFolder* VideoSaveTest::folder_ = nullptr;

struct Output {
  const char* name;
  bool pattern;
};
constexpr Output kOutputs[] = {{"out.mkv", false}, {"%04d.png", true}};

// SIGTERM stops the run as Ctrl-C does (exit 4); SIGHUP and SIGQUIT end it
// at once. Either way the temporary files go and the earlier output stays.
TEST_F(VideoSaveTest, ATerminatingSignalMidRunRemovesTheTemporaryOutput) {
  for (const Output& output : kOutputs) {
    for (int signal : {SIGHUP, SIGQUIT, SIGTERM}) {
      SCOPED_TRACE(std::string(output.name) + " " + strsignal(signal));
      const FolderState before = output.pattern ? earlierPictures(3) : FolderState{{"out.mkv", "earlier"}};
      work_.set(before);
      const int status = signalledRun(stackArgs(output.name), midRun(work_.path(), output.pattern), signal);
      EXPECT_EQ(status, signal == SIGTERM ? 4 : 128 + signal);
      EXPECT_EQ(work_.state(), before);
    }
  }
}

// kill -9 leaves the temporary files; the next run to the same output
// removes them, those of pictures it does not write itself too.
TEST_F(VideoSaveTest, TheNextRunSweepsAKilledRunsTemporaryOutput) {
  for (const Output& output : kOutputs) {
    SCOPED_TRACE(output.name);
    work_.set({});
    ASSERT_EQ(signalledRun(stackArgs(output.name), midRun(work_.path(), output.pattern), SIGKILL), 128 + SIGKILL);
    const std::vector<std::string> stale = partialFiles(work_.path());
    ASSERT_FALSE(stale.empty());
    // Another process's, which still runs (pid 1 always does), stays.
    const std::string running = output.pattern ? "0001.png.partial-1-abcdef" : "out.mkv.partial-1-abcdef";
    std::ofstream(work_ / running) << "x";
    const auto next = testing::runProcess(stackArgs(output.name, {"--frames", "0:2"}));
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(partialFiles(work_.path()), std::vector<std::string>{running});
    EXPECT_EQ(work_.state().size(), output.pattern ? 3u : 2u);
  }
}

// A replaced output keeps its permissions; one whose mode forbids writing
// is refused before a frame is written, even for the superuser.
TEST_F(VideoSaveTest, TheOutputKeepsItsModeAndAReadOnlyOneIsRefused) {
  struct Case {
    const char* output;
    const char* target;  // the file given the mode
    mode_t mode;
    int status;
  };
  const Case cases[] = {
      {"out.mkv", "out.mkv", 0600, 0},
      {"out.mkv", "out.mkv", 0444, 3},
      {"%04d.png", "0002.png", 0600, 0},
      {"%04d.png", "0002.png", 0444, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " " + std::to_string(c.mode));
    work_.set({{c.target, "earlier"}});
    ::chmod((work_ / c.target).c_str(), c.mode);
    const FolderState before = work_.state();
    const auto r = testing::runProcess(stackArgs(c.output, {"--frames", "0:3"}));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(modeOf(work_ / c.target), c.mode);
    if (c.status == 0) {
      EXPECT_NE(testing::slurp((work_ / c.target).string()), "earlier");
    } else {
      EXPECT_NE(r.err.find((work_ / c.target).string() + ": Permission denied"), std::string::npos) << r.err;
      EXPECT_EQ(work_.state(), before);
    }
    EXPECT_EQ(partialFiles(work_.path()), std::vector<std::string>{});
  }
}

// The pictures of a pattern take their names only once all are written: a
// run that fails at picture 21 (a folder stands there) or is interrupted
// leaves every picture of the earlier run as it was.
TEST_F(VideoSaveTest, APatternOverAnEarlierRunIsReplacedWholeOrNotAtAll) {
  // The report and the frame map are the run's too.
  const std::vector<std::string> texts = {"--report", (work_ / "r.json").string(), "--frame-map",
                                          (work_ / "map.csv").string()};
  FolderState before = earlierPictures(40);
  before["0021.png"] = testing::kDirectory;
  before["r.json"] = "earlier report";
  before["map.csv"] = "earlier map";
  work_.set(before);
  std::vector<std::string> options = texts;
  options.insert(options.end(), {"--frames", "0:40"});
  const auto failed = testing::runProcess(stackArgs("%04d.png", options));
  EXPECT_EQ(failed.status, 3);
  EXPECT_NE(failed.err.find("0021.png: Is a directory"), std::string::npos) << failed.err;
  EXPECT_EQ(work_.state(), before);

  before = earlierPictures(200);
  before["r.json"] = "earlier report";
  before["map.csv"] = "earlier map";
  work_.set(before);
  EXPECT_EQ(signalledRun(stackArgs("%04d.png", texts), midRun(work_.path(), true), SIGINT), 4);
  EXPECT_EQ(work_.state(), before);

  // A run that completes replaces the pictures it numbers and its texts; a
  // shorter one leaves the earlier run's later pictures as they were.
  const auto done = testing::runProcess(stackArgs("%04d.png", options));
  ASSERT_EQ(done.status, 0) << done.err;
  const FolderState after = work_.state();
  ASSERT_EQ(after.size(), 202u);
  for (const auto& [name, bytes] : after) {
    EXPECT_EQ(bytes.starts_with("earlier"), name > "0040.png" && name.ends_with(".png")) << name;
  }
}

// A disk that fills up fails the run as an unwritable output does: no
// picture, no part of a video, no temporary file is left, and the earlier
// output stays.
TEST_F(VideoSaveTest, AFullDiskLeavesNoOutputBehind) {
  for (const Output& output : kOutputs) {
    SCOPED_TRACE(output.name);
    const FolderState before = output.pattern ? earlierPictures(2) : FolderState{{"out.mkv", "earlier"}};
    work_.set(before);
    // Room for a few dozen kilobytes a file: less than one frame.
    const auto r = testing::runPrepared(stackArgs(output.name, {"--frames", "0:5"}),
                                        [] { return (new testing::FileSizeLimit(64 << 10))->applied(); });
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(work_.state(), before);
  }
}

// A report or a frame map that would overwrite the output (one of its
// pictures), an input or the other is a usage error; a folder or a missing
// one is refused before the run. Either way nothing is written.
TEST_F(VideoSaveTest, TheTextsPathsAreCheckedBeforeTheRun) {
  fs::create_directory(work_ / "sub");
  struct Case {
    const char* what;
    const char* option;
    std::string path;
    const char* output;
    int status;
    std::string says;
  };
  const std::string report = (work_ / "r.json").string();
  const Case cases[] = {
      {"the output", "--report", (work_ / "out.mkv").string(), "out.mkv", 2, "would overwrite the output"},
      {"the output, not there yet", "--report", (work_ / "sub" / ".." / "new.mkv").string(), "new.mkv", 2,
       "would overwrite the output"},
      {"a picture of the output", "--report", (work_ / "0003.png").string(), "%04d.png", 2,
       "would overwrite the output"},
      {"an input", "--report", (work_ / "in.mkv").string(), "out.mkv", 2, "would overwrite the input"},
      {"an input by another name", "--report", (work_ / "link.mkv").string(), "out.mkv", 2,
       "would overwrite the input"},
      {"a folder", "--report", (work_ / "sub").string(), "out.mkv", 3, "sub: cannot write: Is a directory"},
      {"a missing folder", "--report", (work_ / "gone" / "r.json").string(), "out.mkv", 3, "r.json: cannot write"},
      {"the output", "--frame-map", (work_ / "out.mkv").string(), "out.mkv", 2,
       "--frame-map " + (work_ / "out.mkv").string() + " would overwrite the output"},
      {"a picture of the output", "--frame-map", (work_ / "0003.png").string(), "%04d.png", 2,
       "would overwrite the output"},
      {"an input by another name", "--frame-map", (work_ / "link.mkv").string(), "out.mkv", 2,
       "would overwrite the input"},
      {"the report", "--frame-map", (work_ / "sub" / ".." / "r.json").string(), "out.mkv", 2,
       "would overwrite the report " + report},
      {"a folder", "--frame-map", (work_ / "sub").string(), "out.mkv", 3, "sub: cannot write: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.what);
    work_.set({{"out.mkv", "earlier"}, {"0003.png", "earlier"}, {"r.json", "earlier"}, {"sub", testing::kDirectory}});
    fs::copy_file(long_(), work_ / "in.mkv");
    fs::create_hard_link(work_ / "in.mkv", work_ / "link.mkv");
    const FolderState before = work_.state();
    std::vector<std::string> args = {QUORVEL_CLI, "stack", c.option, c.path};
    // The frame map beside a report of its own.
    if (std::string(c.option) == "--frame-map") args.insert(args.end(), {"--report", report});
    args.insert(args.end(), {"-o", (work_ / c.output).string(), (work_ / "in.mkv").string(), long_()});
    const auto r = testing::runProcess(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(work_.state(), before);
  }
}

TEST(PicturePatternTest, MatchesTheNamesThePatternGives) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"000042.png", "%06d.png", true},      {"1234567.png", "%06d.png", true},
      {"42.png", "%06d.png", false},         {"0000042.png", "%06d.png", false},
      {"000042.tif", "%06d.png", false},     {"000042.png.partial-9-abcdef", "%06d.png", false},
      {"frame7.png", "frame%d.png", true},   {"frame0.png", "frame%d.png", true},
      {"frame07.png", "frame%d.png", false}, {"frame.png", "frame%d.png", false},
      {"%7.png", "%%%d.png", true},          {"a.png", "a.png", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchesPicturePattern(c.name, c.pattern), c.matches) << c.name << " " << c.pattern;
  }
}

// A pattern's folder is listed by the numbers its names give: each name
// that is the pattern's own for its number, and no other.
TEST(PicturePatternTest, NamesGiveTheirNumbersBack) {
  struct Case {
    const char* name;
    const char* pattern;
    int64_t number;  // -1: not one of the pattern's names
  };
  const Case cases[] = {
      {"000042.png", "%06d.png", 42},
      {"1234567.png", "%06d.png", 1234567},
      {"0000042.png", "%06d.png", -1},
      {"42.png", "%06d.png", -1},
      {"000042.png.partial-9-ab", "%06d.png", -1},
      {"00004x.png", "%06d.png", -1},
      {"frame0.png", "frame%d.png", 0},
      {"frame07.png", "frame%d.png", -1},
      {"frame.png", "frame%d.png", -1},
      {"%7%.png", "%%%d%%.png", 7},
      {"2147483647.png", "%d.png", 2147483647},
      {"2147483648.png", "%d.png", -1},
      {"99999999999999999999.png", "%d.png", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.pattern);
    const std::optional<NumberedName> parts = numberedNameOf(c.pattern);
    ASSERT_TRUE(parts);
    EXPECT_EQ(numberOf(*parts, c.name), c.number);
    if (c.number >= 0) {
      EXPECT_EQ(nameOf(*parts, c.number), c.name);
    }
  }
  // Patterns that number nothing, or more than one thing, have no run.
  for (const char* pattern : {"a.png", "%d-%d.png", "%s.png", "%%d.png", "%5"}) {
    EXPECT_FALSE(numberedNameOf(pattern)) << pattern;
  }
}

}  // namespace
}  // namespace quorvel::video
