// The files of one run saved together: none of the targets changes before
// the commit, all do at it, and a set given up, failed or ended by a signal
// leaves no temporary file however many it held.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/replacing_files.h"
#include "support/child_process.h"
#include "support/saved_files.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

using testing::FolderState;
using testing::TempFolder;

using testing::modeOf;
using testing::partialFiles;

bool put(ReplacingFiles& files, const std::filesystem::path& target, const std::string& text) {
  Failure reason;
  ReplacingFile* file = files.add(target, reason);
  return file && file->write(reinterpret_cast<const uint8_t*>(text.data()), text.size(), reason);
}

TEST(ReplacingFiles, TargetsChangeOnlyAtTheCommitAndAllTogether) {
  TempFolder folder;
  folder.set({{"a.txt", "old a"}, {"c.txt", "old c"}});
  ::chmod((folder / "a.txt").c_str(), 0640);
  ReplacingFiles files;
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    ASSERT_TRUE(put(files, folder / name, std::string("new ") + name));
  EXPECT_EQ(partialFiles(folder.path()).size(), 3u);
  Failure reason;
  std::filesystem::path failed;
  ASSERT_TRUE(files.commit(reason, failed)) << englishText(reason);
  EXPECT_EQ(folder.state(), (FolderState{{"a.txt", "new a.txt"}, {"b.txt", "new b.txt"}, {"c.txt", "new c.txt"}}));
  EXPECT_EQ(modeOf(folder / "a.txt"), 0640u);
}

TEST(ReplacingFiles, ASetNotCommittedLeavesEveryTargetAsItWas) {
  TempFolder folder;
  const FolderState before = {{"a.txt", "old a"}, {"b.txt", "old b"}};
  folder.set(before);
  {
    ReplacingFiles files;
    ASSERT_TRUE(put(files, folder / "a.txt", "new a"));
    ASSERT_TRUE(put(files, folder / "b.txt", "new b"));
    ASSERT_TRUE(put(files, folder / "new.txt", "new"));
  }
  EXPECT_EQ(folder.state(), before);

  // A target that cannot be replaced is refused when added; the set's other
  // files stay unwritten.
  ReplacingFiles files;
  ASSERT_TRUE(put(files, folder / "a.txt", "new a"));
  std::filesystem::create_directory(folder / "dir");
  Failure reason;
  EXPECT_EQ(files.add(folder / "dir", reason), nullptr);
  EXPECT_EQ(englishText(reason), "Is a directory");
  files.discard();
  FolderState withDir = before;
  withDir["dir"] = testing::kDirectory;
  EXPECT_EQ(folder.state(), withDir);
}

// More files than a process keeps track of one by one, and a temporary
// file of another process that still runs (pid 1), which must stay.
TEST(ReplacingFiles, ATerminatingSignalRemovesEveryTemporaryFileOfTheSet) {
  for (int signal : {SIGHUP, SIGQUIT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    TempFolder folder;
    folder.set({{"0001.png", "old"}, {"0001.png.partial-1-abcdef", "another process's"}});
    const FolderState before = folder.state();
    const testing::ChildRun run = testing::runInChild([&] {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      ReplacingFiles files;
      for (int n = 1; n <= 40; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%04d.png", n);
        if (!put(files, folder / name, "new")) return 1;
      }
      ::raise(signal);
      return 2;
    });
    EXPECT_EQ(run.signal, signal);
    EXPECT_EQ(folder.state(), before);
  }
}

}  // namespace
}  // namespace quorvel
