// The command-line twin as a script sees it: exit status, trace, files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/bmp_file.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::filled;

// Runs the real program as a child process on a folder of its own. Tests set up files with put or
// putBytes, run cliIn, and then judge the exit status, both output streams and the files left
// behind.
class CliTest : public ::testing::Test {
 protected:
  testing::ProcessResult cli(std::vector<std::string> args) { return testing::runCli(std::move(args)); }
  testing::ProcessResult cliIn(std::vector<std::string> args) {
    args.insert(args.begin(), {"--folder", folder.path().string()});
    return cli(args);
  }
  // Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper; the
  // calling test is marked failed but runs on.
  void put(const char* name, const Surface& s) {
    Failure reason;
    ASSERT_TRUE(writeBmpFile(folder / name, s, reason)) << englishText(reason);
  }
  // The temporary stream is closed at the end of the statement, so the bytes are on file before
  // the program is started.
  void putBytes(const char* name, const std::string& bytes) { std::ofstream(folder / name, std::ios::binary) << bytes; }
  // A missing file reads as an empty string, so comparing with a known text also shows that the
  // file still exists.
  std::string bytesOf(const char* name) {
    std::ifstream in(folder / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  testing::TempFolder folder;
};

TEST_F(CliTest, TraceFollowsTheWindow) {
  put("a.bmp", filled(2, 2, 0x102030));
  put("b.bmp", filled(2, 2, 0x102032));
  const auto r = cliIn({"--trace", "menuMxx2"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The message's line break is traced as a backslash and an r, two characters, which keeps each
  // event on one line.
  EXPECT_EQ(r.out,
            "caption: Quorvel　-　画像２枚型 Quorvel実行中...\n"
            "caption: 1\n"
            "caption: 2\n"
            "message: 終了しました。\\rOKを押すと c.bmpとして保存します。\n"
            "caption: Quorvel\n");
  Surface c;
  Failure reason;
  ASSERT_TRUE(readBmpFile(folder / "c.bmp", c, reason));
  // The sources differ only in the lowest byte, 0x30 and 0x32, whose mean is 0x31.
  EXPECT_EQ(c, filled(2, 2, 0x102031));
}

TEST_F(CliTest, AliasRunsTheSameCommandAndSilentWithoutTrace) {
  put("a.bmp", filled(3, 1, 7));
  put("b.bmp", filled(3, 1, 9));
  const auto r = cliIn({"average"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::exists(folder / "c.bmp"));
}

TEST_F(CliTest, MissingSourceExitsOneAndKeepsC) {
  putBytes("c.bmp", "old result");
  struct Case {
    bool haveA;
    const char* missing;
  };
  // The folder is kept between the passes. At first both sources are absent and a.bmp must be
  // named; the second pass adds a.bmp, which leaves b.bmp to be named. Case is spelled out in both
  // elements to give the list its type.
  for (const Case c : {Case{false, "a.bmp"}, Case{true, "b.bmp"}}) {
    if (c.haveA) put("a.bmp", filled(1, 1, 1));
    const auto r = cliIn({"--trace", "menuMxx2"});
    EXPECT_EQ(r.status, 1);
    // The help event is the whole trace: no running caption comes before it, so the command stops
    // before it starts work.
    EXPECT_EQ(r.out, "help\n");
    EXPECT_NE(r.err.find((folder / c.missing).string()), std::string::npos) << r.err;
    EXPECT_EQ(bytesOf("c.bmp"), "old result");
  }
}

TEST_F(CliTest, UnreadableSourceOrUnwritableResultExitsThree) {
  put("b.bmp", filled(2, 2, 1));
  putBytes("a.bmp", "this is not a picture");
  putBytes("c.bmp", "old result");
  auto r = cliIn({"--trace", "menuMxx2"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("a.bmp"), std::string::npos) << r.err;
  // The newline matters: the running caption also begins with "caption: Quorvel", and only the
  // plain title ends there. The title must be back even after a failure.
  EXPECT_NE(r.out.find("caption: Quorvel\n"), std::string::npos);
  EXPECT_EQ(bytesOf("c.bmp"), "old result");

  put("a.bmp", filled(2, 2, 1));
  fs::remove(folder / "c.bmp");
  // A directory in the way makes the write fail for root as well, which taking away permissions
  // would not do.
  fs::create_directory(folder / "c.bmp");
  r = cliIn({"menuMxx2"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("c.bmp"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_directory(folder / "c.bmp"));
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos) << entry.path();
  }
}

TEST_F(CliTest, UsageErrorsExitTwo) {
  // Uses cli and not cliIn, since an added --folder would change the cases about missing
  // arguments. The first element names its type because the bare braces after it give the compiler
  // nothing to deduce from.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"noSuchCommand"},
                                               {"--bogus", "menuMxx2"},
                                               {"menuMxx2", "menuMy3"},
                                               {"--folder"},
                                               {"--folder", "/nonexistent/folder", "menuMxx2"},
                                               {"abmp"}}) {
    const auto r = cli(args);
    // The empty command line has no args[0] to show, hence the check.
    EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
  }
}

TEST_F(CliTest, ListShowsNamesAliasesAndCaptions) {
  const auto r = cli({"--list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("menuMxx2"), std::string::npos);
  EXPECT_NE(r.out.find("average"), std::string::npos);
  EXPECT_NE(r.out.find("Quorvel(高速型)"), std::string::npos);
  EXPECT_NE(r.out.find("manuMzz3"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
