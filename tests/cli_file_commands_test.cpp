// quorvel-cli running the file commands on a real folder.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

using namespace testing;  // the suite's fakes and helpers

// Input from /dev/null, so never on a terminal.
testing::ProcessResult runCliIn(const TempFolder& folder, std::vector<std::string> args) {
  // The folder goes in front of the case's own arguments, so {"--yes", "menuMzz4"} runs as
  // --folder DIR --yes menuMzz4 and the command name stays last.
  args.insert(args.begin(), {"--folder", folder.path().string()});
  return testing::runCli(std::move(args));
}

TEST(CliFileCommands, ExitStatusAndFiles) {
  struct Case {
    std::vector<std::string> args;
    FolderState before;
    int status;
    const char* told;  // on standard error; {DIR} is the folder
    FolderState after;
    // Last and with a default, so that only the case that needs a held folder has to mention it.
    bool folderHeld = false;  // by another program's replacement, all the while
  };
  // Has a backup already: after a confirmed replacement "OLD" is gone, a_bak.bmp holds the former
  // a.bmp, and c.bmp has moved to a.bmp.
  const FolderState sources{{"a.bmp", "S"}, {"a_bak.bmp", "OLD"}, {"c.bmp", "C"}};
  const Case cases[] = {
      {{"--yes", "menuMzz4"}, sources, 0, "", {{"a.bmp", "C"}, {"a_bak.bmp", "S"}}},
      {{"--yes", "replace-b"}, {{"b.bmp", "S"}, {"c.bmp", "C"}}, 0, "", {{"b.bmp", "C"}, {"b_bak.bmp", "S"}}},
      {{"menuMzz4"}, sources, 4, "no terminal to ask on and no --yes: answering Cancel", sources},
      {{"menuMzz5"}, sources, 4, "cancelled; no file was touched", sources},
      {{"--yes", "menuMzz4"}, {{"a.bmp", "S"}}, 1, "missing source:", {{"a.bmp", "S"}}},
      {{"--yes", "menuMzz4"},
       {{"a.bmp", kDirectory}, {"c.bmp", "C"}},
       3,
       "cannot rename {DIR}/c.bmp to {DIR}/a.bmp: File exists",
       {{"a.bmp", kDirectory}, {"c.bmp", "C"}}},
      {{"--yes", "menuMzz4"},
       sources,
       3,
       "cannot replace {DIR}/a.bmp: another replacement in the folder is under way",
       sources,
       true},
      {{"abmp"}, sources, 2, "needs the window", sources},
      {{"bbmp"}, sources, 2, "needs the window", sources},
      {{"show-c"}, sources, 2, "needs the window", sources},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    TempFolder folder;
    folder.set(c.before);
    // Stays -1 unless the case takes the lock; unlockFolder gets it either way.
    int held = -1;
    Failure reason;
    if (c.folderHeld) {
      // Taken before the program starts and released only after its result is in, so the whole run
      // meets a held folder. The test itself plays the other program.
      ASSERT_TRUE(lockFolder(folder.path(), std::chrono::milliseconds(0), held, reason));
    }
    const testing::ProcessResult run = runCliIn(folder, c.args);
    unlockFolder(held);
    EXPECT_EQ(run.status, c.status);
    // An empty text is a demand too: standard error must then have nothing on it. Otherwise the
    // text may stand anywhere in the output.
    if (*c.told) {
      // {DIR} stands for the folder, which each case makes anew.
      std::string told = c.told;
      // Replaces one {DIR} (5 characters) per pass until none is left, as the rename message names
      // the folder twice.
      for (size_t at; (at = told.find("{DIR}")) != std::string::npos;) told.replace(at, 5, folder.path().string());
      EXPECT_NE(run.err.find(told), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
    // Compares the full state, so a file absent from the expectation, such as c.bmp after a
    // replacement, must really be gone.
    EXPECT_EQ(folder.state(), c.after);
  }
}

}  // namespace
}  // namespace quorvel
