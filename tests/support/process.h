// Starts a program and collects its exit status and output, without a shell
// in between: the one way the tests start quorvel-cli.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "temp_folder.h"

extern char** environ;

namespace quorvel::testing {

struct ProcessResult {
  int status = -1;  // exit status; see each runner for a program that did not exit
  std::string out;
  std::string err;
  long peakKiB = -1;  // its largest resident size, where the runner tells it
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where one run's standard output and error go, in a folder of its own.
struct ProcessOutputs {
  TempFolder folder;
  std::string out = (folder / "out").string();
  std::string err = (folder / "err").string();

  void collect(ProcessResult& result) const {
    result.out = slurp(out);
    result.err = slurp(err);
  }
};

inline std::vector<char*> argvOf(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Runs args[0] with args. Standard input is /dev/null, so the program sees no
// terminal. The status is -1 when it did not start or did not exit normally.
inline ProcessResult runProcess(const std::vector<std::string>& args) {
  const ProcessOutputs outputs;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputs.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, outputs.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv = argvOf(args);
  pid_t pid = 0;
  ProcessResult result;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  outputs.collect(result);
  return result;
}

// Runs `args` in a forked child once `prepare` has run there (dropping
// privileges, limiting memory, changing folder): standard input is /dev/null,
// the output and its peak resident size are collected. A failing `prepare`
// ends the child with 125; a child killed by a signal gives 128 plus the signal.
inline ProcessResult runPrepared(const std::vector<std::string>& args, const std::function<bool()>& prepare) {
  const ProcessOutputs outputs;
  std::vector<char*> argv = argvOf(args);
  ProcessResult result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    ::dup2(::open(outputs.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open(outputs.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    if (prepare && !prepare()) ::_exit(125);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peakKiB = usage.ru_maxrss;
  }
  outputs.collect(result);
  return result;
}

// quorvel-cli with `args`.
inline ProcessResult runCli(std::vector<std::string> args) {
  args.insert(args.begin(), QUORVEL_CLI);
  return runProcess(args);
}

}  // namespace quorvel::testing
