// quorvel-cli under a memory limit: whatever allocation fails, the program
// says "not enough memory", exits 3 and leaves c.bmp as it was.
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/bmp_file.h"
#include "support/child_process.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/temp_folder.h"

namespace quorvel {
namespace {

using testing::TempFolder;

// Runs quorvel-cli in a child whose address space is limited to `bytes`.
testing::ProcessResult runLimited(const TempFolder& folder, const char* command, rlim_t bytes) {
  return testing::runPrepared({QUORVEL_CLI, "--folder", folder.path().string(), command}, [bytes] {
    const rlimit limit{bytes, bytes};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
  });
}

TEST(OutOfMemory, EveryShortfallIsToldAndKeepsTheOldResult) {
#ifdef QUORVEL_TESTS_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer maps terabytes of shadow memory: no address-space limit can work";
#endif
  // 2000 x 1500 pictures take 12 MB a surface. The limits climb from just
  // above what the program needs to start (about 6 MiB) to what the whole
  // command needs, so the allocations fail one after another: the workers,
  // the windows of rows the scan holds, the save's buffers.
  TempFolder folder;
  Failure reason;
  ASSERT_TRUE(writeBmpFile(folder / "a.bmp", testing::randomSurface(2000, 1500, 1), reason));
  ASSERT_TRUE(writeBmpFile(folder / "b.bmp", testing::randomSurface(2000, 1500, 2), reason));
  const std::string oldResult = "the previous c.bmp";
  constexpr rlim_t kMiB = rlim_t{1} << 20;
  for (const char* command : {"average", "monotone", "and"}) {
    SCOPED_TRACE(command);
    int frameShortfalls = 0, completed = 0;
    for (rlim_t limit = 8 * kMiB; limit <= 160 * kMiB && completed == 0; limit += 2 * kMiB) {
      SCOPED_TRACE(std::to_string(limit / kMiB) + " MiB");
      std::ofstream(folder / "c.bmp", std::ios::binary) << oldResult;
      const testing::ProcessResult run = runLimited(folder, command, limit);
      if (run.status == 0) {
        ++completed;
        continue;
      }
      EXPECT_EQ(run.status, 3) << run.err;
      EXPECT_NE(run.err.find("not enough memory"), std::string::npos) << run.err;
      if (run.err == "quorvel-cli: not enough memory\n") ++frameShortfalls;
      EXPECT_EQ(testing::slurp((folder / "c.bmp").string()), oldResult);
    }
    EXPECT_EQ(completed, 1) << "no limit let the command finish";
    EXPECT_GT(frameShortfalls, 0) << "no limit fell short inside the command itself (as opposed to reading a file)";
  }
}

}  // namespace
}  // namespace quorvel
