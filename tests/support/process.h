// Starts a program and collects its exit status and output; the one way the
// tests start quorvel-cli.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_folder.h"

extern char** environ;

namespace quorvel::testing {

struct ProcessResult {
  int status = -1;  // the exit status, or -1 when the program did not start or end normally
  std::string out;
  std::string err;
};

// Runs args[0] with args, no shell in between. Standard input is /dev/null,
// so the program sees no terminal.
inline ProcessResult runProcess(const std::vector<std::string>& args) {
  const TempFolder outputs;
  const std::string outPath = (outputs / "out").string(), errPath = (outputs / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  ProcessResult result;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  return result;
}

// quorvel-cli with `args`.
inline ProcessResult runCli(std::vector<std::string> args) {
  args.insert(args.begin(), QUORVEL_CLI);
  return runProcess(args);
}

}  // namespace quorvel::testing
