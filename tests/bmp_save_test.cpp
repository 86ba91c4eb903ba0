// Saving c.bmp when the save is killed, and the mode the saved file gets.
// Killed saves run in child processes stopped in the middle of a save (their
// temporary file present), then signalled; privileges are dropped in a child
// for the cases of another user, as the tests usually run as the superuser.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/bmp_file.h"
#include "support/child_process.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/saved_files.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

using testing::TempFolder;

std::vector<std::string> partialFiles(const TempFolder& folder) { return testing::partialFiles(folder.path()); }
using testing::modeOf;

std::string bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A child that saves a large c.bmp over and over until it is killed.
pid_t startSaving(const TempFolder& folder, const Surface& picture) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) {
      Failure reason;
      if (!writeBmpFile(folder / "c.bmp", picture, reason)) ::_exit(1);
    }
  }
  return pid;
}

// Stops the child while its temporary file exists, that is, in a save.
bool stopMidSave(pid_t pid, const TempFolder& folder) {
  for (int attempt = 0; attempt < 100000; ++attempt) {
    if (partialFiles(folder).empty()) continue;
    ::kill(pid, SIGSTOP);
    int status = 0;
    ::waitpid(pid, &status, WUNTRACED);
    if (!partialFiles(folder).empty()) return true;
    ::kill(pid, SIGCONT);
  }
  return false;
}

// Ends the stopped child by `signal`; true when that signal ended it.
bool endBy(pid_t pid, int signal) {
  ::kill(pid, signal);
  ::kill(pid, SIGCONT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

TEST(BmpSave, CatchableSignalMidSaveRemovesTheTemporaryFile) {
  const Surface picture = testing::randomSurface(3000, 2000, 1);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempFolder folder;
    const pid_t pid = startSaving(folder, picture);
    ASSERT_TRUE(stopMidSave(pid, folder));
    EXPECT_TRUE(endBy(pid, signal)) << "the process ends as the signal says";
    EXPECT_EQ(partialFiles(folder), std::vector<std::string>{});
  }
}

// kill -9 cannot be caught: the temporary file stays until the next save in
// the folder, which removes the files of its naming whose process is gone.
TEST(BmpSave, NextSaveRemovesTheTemporaryFileOfAKilledSave) {
  const Surface picture = testing::randomSurface(3000, 2000, 1);
  TempFolder folder;
  const pid_t pid = startSaving(folder, picture);
  ASSERT_TRUE(stopMidSave(pid, folder));
  ASSERT_TRUE(endBy(pid, SIGKILL));
  const std::vector<std::string> stale = partialFiles(folder);
  ASSERT_EQ(stale.size(), 1u);
  ASSERT_EQ(stale[0].rfind("c.bmp.partial-" + std::to_string(pid) + "-", 0), 0u);
  // Files the sweep must leave: a running process's (pid 1 always runs), another
  // picture's, and a name without a process id, which tells nothing.
  const std::vector<std::string> kept = {"c.bmp.partial-1-abcdef", "a.bmp.partial-" + std::to_string(pid) + "-abcdef",
                                         "c.bmp.partial-abcdef"};
  for (const std::string& name : kept) std::ofstream(folder / name) << "x";

  Failure reason;
  ASSERT_TRUE(writeBmpFile(folder / "c.bmp", testing::randomSurface(5, 4, 2), reason)) << englishText(reason);
  std::vector<std::string> left = partialFiles(folder);
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  Surface back;
  EXPECT_TRUE(readBmpFile(folder / "c.bmp", back, reason)) << englishText(reason);
}

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskScope() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// A new c.bmp gets what the umask leaves of 0666; a replaced one keeps its
// permissions (not a set-user-ID or set-group-ID bit); one its mode gives no
// write permission is refused and kept.
TEST(BmpSave, ModeOfTheSavedFile) {
  struct Case {
    const char* what;
    mode_t umask;
    int oldMode;  // -1: no c.bmp yet
    int newMode;  // -1: refused with "Permission denied"
  };
  const Case cases[] = {
      {"new, umask 022", 022, -1, 0644},
      {"new, umask 077", 077, -1, 0600},
      {"new, umask 002", 002, -1, 0664},
      {"replaced 0600 under umask 022", 022, 0600, 0600},
      {"replaced 0664 under umask 077", 077, 0664, 0664},
      {"replaced 0200, write only", 022, 0200, 0200},
      {"replaced 06755: the permissions only", 022, 06755, 0755},
      {"read-only 0444", 022, 0444, -1},
  };
  const Surface picture = testing::randomSurface(6, 3, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::filesystem::path target = folder / "c.bmp";
    if (c.oldMode >= 0) {
      std::ofstream(target) << "old";
      ::chmod(target.c_str(), static_cast<mode_t>(c.oldMode));
    }
    Failure reason;
    bool written;
    {
      UmaskScope mask(c.umask);
      written = writeBmpFile(target, picture, reason);
    }
    if (c.newMode < 0) {
      EXPECT_FALSE(written);
      EXPECT_EQ(englishText(reason), "Permission denied");
      EXPECT_EQ(bytesOf(target), "old");
    } else {
      EXPECT_TRUE(written) << englishText(reason);
      EXPECT_NE(bytesOf(target), "old");
    }
    EXPECT_EQ(modeOf(target), static_cast<unsigned>(c.newMode < 0 ? c.oldMode : c.newMode));
    EXPECT_EQ(partialFiles(folder), std::vector<std::string>{});
  }
}

// Another user, in a child that gave up the superuser's rights, in a folder
// anyone may write: the mode's class for that user decides.
TEST(BmpSave, AnotherUsersFileIsReplacedOnlyWhereItsModeLetsThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to become another user";
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    int result;  // 0: written, else the errno of the refusal
  };
  const Case cases[] = {
      {"the superuser's 0644", 0, 0644, EACCES},
      {"the superuser's 0646, writable by others", 0, 0646, 0},
      {"the user's own 0644", kNobody, 0644, 0},
      {"the user's own 0444", kNobody, 0444, EACCES},
  };
  const Surface picture = testing::randomSurface(6, 3, 1);
  {
    // The temporary folders' parent (TMPDIR) may be shut to other users.
    TempFolder probe;
    ::chmod(probe.path().c_str(), 0777);
    const testing::ChildRun reach = testing::runInChild([&] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 254;
      return ::access(probe.path().c_str(), W_OK | X_OK) == 0 ? 0 : 1;
    });
    if (reach.exitCode == 254) GTEST_SKIP() << "running as root without the right to become nobody";
    if (reach.exitCode != 0) {
      GTEST_SKIP() << "nobody cannot reach " << probe.path().string() << " (is " << probe.path().parent_path().string()
                   << " shut to other users?)";
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    ::chmod(folder.path().c_str(), 0777);
    const std::filesystem::path target = folder / "c.bmp";
    std::ofstream(target) << "old";
    ASSERT_EQ(::chown(target.c_str(), c.owner, c.owner), 0);
    ::chmod(target.c_str(), c.mode);
    const testing::ChildRun run = testing::runInChild([&] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 254;
      Failure reason;
      if (writeBmpFile(target, picture, reason)) return 0;
      return reason.kind == FailureKind::systemError ? reason.systemError : 253;
    });
    EXPECT_EQ(run.exitCode, c.result);
    EXPECT_EQ(bytesOf(target) == "old", c.result != 0);
    EXPECT_EQ(modeOf(target), static_cast<unsigned>(c.mode));
    EXPECT_EQ(partialFiles(folder), std::vector<std::string>{});
  }
}

// The command line tells a read-only c.bmp like any c.bmp it cannot write.
TEST(BmpSave, CliRefusesAReadOnlyResult) {
  TempFolder folder;
  Failure reason;
  ASSERT_TRUE(writeBmpFile(folder / "a.bmp", testing::randomSurface(4, 3, 1), reason));
  ASSERT_TRUE(writeBmpFile(folder / "b.bmp", testing::randomSurface(4, 3, 2), reason));
  std::ofstream(folder / "c.bmp") << "old";
  ::chmod((folder / "c.bmp").c_str(), 0444);
  const testing::ProcessResult run = testing::runCli({"--folder", folder.path().string(), "average"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "quorvel-cli: cannot write " + (folder / "c.bmp").string() + ": Permission denied\n");
  EXPECT_EQ(bytesOf(folder / "c.bmp"), "old");
}

// A small disk of the child's own: a file system mounted over `folder` in a
// mount namespace of its own (under a user namespace of its own where the
// tests run unprivileged), gone with the child. False where the system
// allows neither.
bool mountSmallDisk(const std::filesystem::path& folder, uint64_t bytes) {
  if (::unshare(CLONE_NEWNS) != 0) {
    const std::string uid = "0 " + std::to_string(::geteuid()) + " 1";
    const std::string gid = "0 " + std::to_string(::getegid()) + " 1";
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << uid;
    std::ofstream("/proc/self/gid_map") << gid;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = "size=" + std::to_string(bytes);
  return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// The twin stores c.bmp's rows straight into the temporary file, each
// band's room set aside first: a disk that fills up, before the first row
// or halfway, fails the save as an unwritable file does (never the process),
// keeping the old c.bmp and leaving no temporary file; with room enough the
// file is the one an ordinary disk gets.
TEST(BmpSave, AFullDiskFailsTheTwinsSaveAndKeepsTheOldResult) {
  TempFolder source;
  Failure reason;
  ASSERT_TRUE(writeBmpFile(source / "a.bmp", testing::randomSurface(620, 600, 1), reason));
  ASSERT_TRUE(writeBmpFile(source / "b.bmp", testing::randomSurface(620, 600, 2), reason));
  ASSERT_TRUE(writeBmpFile(source / "c.bmp", testing::randomSurface(620, 600, 3), reason));
  const testing::FolderState before = source.state();
  const testing::ProcessResult expected =
      testing::runCli({"--threads", "4", "--folder", source.path().string(), "average"});
  ASSERT_EQ(expected.status, 0) << expected.err;
  const std::string newResult = bytesOf(source / "c.bmp");
  const uint64_t filePages = (newResult.size() + 4095) / 4096;

  enum Verdict {
    kPassed = 0,
    kNoDisk = 77,
    kWrongStatus = 1,
    kOldResultLost = 2,
    kPartialLeft = 3,
    kWrongFile = 4,
    kKilled = 5
  };
  struct Case {
    const char* what;
    uint64_t roomPages;  // beyond the three files there
  };
  for (const Case& c : {Case{"no room", 0}, Case{"room for half", filePages / 2}, Case{"room enough", filePages}}) {
    SCOPED_TRACE(c.what);
    const bool fits = c.roomPages >= filePages;
    TempFolder folder;
    const testing::ChildRun run = testing::runInChild([&] {
      if (!mountSmallDisk(folder.path(), (3 * filePages + c.roomPages) * 4096)) return int(kNoDisk);
      folder.set(before);
      const testing::ProcessResult cli =
          testing::runCli({"--threads", "4", "--folder", folder.path().string(), "average"});
      if (cli.status == -1) return int(kKilled);  // a store beyond the room set aside: SIGBUS
      if (cli.status != (fits ? 0 : 3)) return int(kWrongStatus);
      if (!partialFiles(folder).empty()) return int(kPartialLeft);
      if (!fits && folder.state() != before) return int(kOldResultLost);
      if (fits && bytesOf(folder / "c.bmp") != newResult) return int(kWrongFile);
      return int(kPassed);
    });
    if (run.exitCode == kNoDisk) GTEST_SKIP() << "the system lets this process mount no file system of its own";
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, kPassed);
  }
}

}  // namespace
}  // namespace quorvel
