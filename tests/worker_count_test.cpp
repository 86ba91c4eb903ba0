// The one schedule: a run on four allowed cores uses four workers, or as
// many as --threads says, in every stage (readers, stackers, writers), for
// the twin, the stills stack and the video stack. Counted from outside:
// the process's threads, sampled while it runs, are its main thread and
// the workers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bmp_file.h"
#include "raster/failure.h"
#include "support/temp_folder.h"
#include "video/synthetic_capture.h"

namespace quorvel::video {
namespace {

namespace fs = std::filesystem;

int threadsOf(pid_t pid) {
  std::error_code error;
  int count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

struct Sampled {
  int status = -1;
  int mostThreads = 0;
};

// Runs `args` on cores 0 to 3 alone (as `taskset -c 0-3` does), counting
// its threads every half millisecond until it ends.
Sampled runOnFourCores(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Sampled sampled;
  const pid_t pid = ::fork();
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 4; ++cpu) CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(125);
    // The case's own variables alone decide, not the test's.
    ::unsetenv("QUORVEL_THREADS");
    for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    sampled.mostThreads = std::max(sampled.mostThreads, threadsOf(pid));
    ::usleep(500);
  }
  sampled.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return sampled;
}

bool fourCoresAllowed() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return false;
  for (int cpu = 0; cpu < 4; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) return false;
  }
  return true;
}

TEST(WorkerCount, FourCoresOrThreadsBoundEveryStage) {
  if (!fourCoresAllowed()) GTEST_SKIP() << "cores 0 to 3 are not all allowed here";
  testing::TempFolder folder;
  Surface photo;
  Failure failure;
  ASSERT_TRUE(readBmpFile(fs::path(QUORVEL_SAMPLES) / "chelsea.bmp", photo, failure));
  std::vector<std::string> captures;
  for (int k = 0; k < 3; ++k) {
    SyntheticCapture c;
    c.path = (folder / ("capture" + std::to_string(k) + ".mkv")).string();
    c.width = 320;
    c.height = 240;
    c.scenes = sceneRun(0, 60);
    c.seed = static_cast<uint32_t>(k + 1);
    c.audio = k == 0;
    std::string reason;
    writeSyntheticCapture(c, photo, nullptr, reason);
    ASSERT_EQ(reason, "");
    captures.push_back(c.path);
  }
  const fs::path stills = fs::path(QUORVEL_SAMPLES) / "stack";
  std::vector<std::string> pictures;
  // Each capture four times: a stack of stills by bands ends in a few
  // milliseconds, too soon for the counts to see its workers every time.
  for (int round = 0; round < 4; ++round) {
    for (int k = 1; k <= 5; ++k) pictures.push_back((stills / ("capture-" + std::to_string(k) + ".bmp")).string());
  }
  fs::copy_file(fs::path(QUORVEL_SAMPLES) / "capture-a.bmp", folder / "a.bmp");
  fs::copy_file(fs::path(QUORVEL_SAMPLES) / "capture-b.bmp", folder / "b.bmp");

  const std::string cli = QUORVEL_CLI;
  const auto stack = [&](std::vector<std::string> options, const std::string& output,
                         const std::vector<std::string>& inputs) {
    std::vector<std::string> args = {cli, "stack"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("-o");
    args.push_back((folder / output).string());
    args.insert(args.end(), inputs.begin(), inputs.end());
    return args;
  };
  const std::string twinFolder = folder.path().string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    int workers;
    int others = 0;  // threads that do no work: the twin's one that sets aside c.bmp's room on disk
  };
  const Case cases[] = {
      {"video, every allowed core", stack({"--align", "shift"}, "out.mkv", captures), {}, 4},
      {"video, --threads 2", stack({"--align", "shift", "--threads", "2"}, "out.mkv", captures), {}, 2},
      {"video to pictures, --threads 2", stack({"--threads", "2"}, "%03d.tif", captures), {}, 2},
      {"stills, every allowed core", stack({"--align", "rows"}, "out.png", pictures), {}, 4},
      {"stills, --threads 2", stack({"--align", "rows", "--threads", "2"}, "out.png", pictures), {}, 2},
      {"twin, every allowed core", {cli, "--folder", twinFolder, "noise-reduction"}, {}, 4, 1},
      {"twin, --threads 2", {cli, "--threads", "2", "--folder", twinFolder, "noise-reduction"}, {}, 2, 1},
      {"twin, QUORVEL_THREADS=2", {cli, "--folder", twinFolder, "noise-reduction"}, {"QUORVEL_THREADS=2"}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The main thread hands out the work, reads, keeps the captures in
    // step and writes; the workers do the rest. No run may exceed the
    // bound. That the sampling saw the workers at all is asked of at least
    // one of three runs: on a loaded machine a short run can end between
    // two samples.
    int mostSeen = 0;
    for (int attempt = 0; attempt < 3 && mostSeen < 2; ++attempt) {
      const Sampled run = runOnFourCores(c.args, c.environment);
      ASSERT_EQ(run.status, 0);
      EXPECT_LE(run.mostThreads, 1 + c.workers + c.others);
      mostSeen = std::max(mostSeen, run.mostThreads);
    }
    EXPECT_GE(mostSeen, 2);
  }
}

}  // namespace
}  // namespace quorvel::video
