// quorvel-cli where its folder cannot be used, or a command throws: it always
// ends with a line on standard error and a documented exit status, never a
// signal, and c.bmp stays as it was.
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/bmp_file.h"
#include "support/fakes.h"
#include "support/nobody.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

using testing::dropToNobody;

// Stands in a folder that is then removed.
bool standInRemovedFolder(const fs::path& gone) {
  return ::mkdir(gone.c_str(), 0755) == 0 && ::chdir(gone.c_str()) == 0 && ::rmdir(gone.c_str()) == 0;
}

TEST(CliFailures, UnusableFolderOrThrowingCommandEndsWithAStatus) {
  TempFolder root;
  fs::permissions(root.path(), fs::perms(0755));
  // The build folder may be shut to other users (a clone in root's home): a
  // copy of the program in the open folder is one that nobody can run.
  const fs::path cli = root / "quorvel-cli";
  fs::copy_file(QUORVEL_CLI, cli);
  fs::permissions(cli, fs::perms(0755));
  if (::geteuid() == 0) {
    const int probe = testing::runPrepared({cli.string(), "--list"}, dropToNobody).status;
    if (probe == 125)
      GTEST_SKIP() << "running as root without the right to become nobody, so no permission can be denied";
    if (probe != 0) {
      GTEST_SKIP() << "nobody cannot run " << cli.string() << " (status " << probe << "; is "
                   << root.path().parent_path().string() << " shut to other users?), so no permission can be denied";
    }
  }
  const fs::path good = root / "good", shut = root / "shut", unread = root / "unread";
  const std::string oldResult = "the previous c.bmp";
  for (const fs::path& dir : {good, shut / "pictures", unread}) {
    fs::create_directories(dir);
    Failure reason;
    ASSERT_TRUE(writeBmpFile(dir / "a.bmp", testing::randomSurface(3, 2, 1), reason));
    ASSERT_TRUE(writeBmpFile(dir / "b.bmp", testing::randomSurface(3, 2, 2), reason));
    std::ofstream(dir / "c.bmp", std::ios::binary) << oldResult;
  }
  std::ofstream(root / "file") << "not a folder";
  fs::permissions(shut, fs::perms(0666));    // no one may pass through it
  fs::permissions(unread, fs::perms(0333));  // no one may list it

  const std::string preload = std::string("LD_PRELOAD=") + QUORVEL_THROWING_OPEN;
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after the program
    std::function<bool()> prepare;
    int status;
    std::string told;  // the start of standard error
    fs::path kept;     // a folder whose c.bmp must stay
  };
  const Case cases[] = {
      {"a folder that does not exist",
       {"--folder", (root / "none").string(), "average"},
       nullptr,
       2,
       "quorvel-cli: no such folder: " + (root / "none").string() + "\n",
       {}},
      {"a file in place of the folder",
       {"--folder", (root / "file").string(), "average"},
       nullptr,
       2,
       "quorvel-cli: not a folder: " + (root / "file").string() + "\n",
       {}},
      {"a folder under a parent without search permission",
       {"--folder", (shut / "pictures").string(), "average"},
       dropToNobody,
       3,
       "quorvel-cli: cannot enter folder " + (shut / "pictures").string() + ": Permission denied\n",
       {}},
      {"a folder that cannot be read",
       {"--folder", unread.string(), "--yes", "replace-a"},
       dropToNobody,
       3,
       "quorvel-cli: cannot read folder " + unread.string() + ": Permission denied\n",
       unread},
      {"a removed current folder, no --folder",
       {"average"},
       [&] { return standInRemovedFolder(root / "gone"); },
       3,
       "quorvel-cli: cannot use the current folder: No such file or directory\n",
       {}},
      {"a removed current folder, --folder elsewhere",
       {"--folder", good.string(), "average"},
       [&] { return standInRemovedFolder(root / "gone"); },
       0,
       "",
       {}},
      {"a command that throws",
       {"--folder", good.string(), "average"},
       [&] { return ::putenv(const_cast<char*>(preload.c_str())) == 0; },
       3,
       "quorvel-cli: internal error: injected fault opening a.bmp\n",
       good},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(good / "c.bmp", std::ios::binary) << oldResult;
    std::vector<std::string> args{cli.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::ProcessResult run = testing::runPrepared(args, c.prepare);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 2) {
      EXPECT_EQ(run.err.substr(0, c.told.size()), c.told);  // the usage text follows
    } else {
      EXPECT_EQ(run.err, c.told);
    }
    if (c.status == 0) {
      EXPECT_NE(testing::slurp((good / "c.bmp").string()), oldResult);
    } else if (!c.kept.empty()) {
      fs::permissions(c.kept, fs::perms(0755));
      EXPECT_EQ(testing::slurp((c.kept / "c.bmp").string()), oldResult);
      fs::permissions(c.kept, fs::perms(c.kept == unread ? 0333 : 0755));
    }
  }
  fs::permissions(shut, fs::perms(0755));
  fs::permissions(unread, fs::perms(0755));
}

}  // namespace
}  // namespace quorvel
