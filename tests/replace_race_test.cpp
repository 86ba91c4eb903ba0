// Replacements racing on one folder: several quorvel-cli processes run the
// replace commands at once, round after round, and no picture may be lost.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

extern char** environ;

namespace quorvel {
namespace {

using testing::FolderState;
using testing::TempFolder;

// Starts `quorvel-cli --yes --folder DIR command` with no terminal and no output.
pid_t startReplacement(const TempFolder& folder, const char* command) {
  std::vector<std::string> args{QUORVEL_CLI, "--yes", "--folder", folder.path().string(), command};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int exitStatus(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ReplaceRace, ConcurrentReplacementsLoseNoPicture) {
  struct Case {
    const char* name;
    std::vector<const char*> commands;  // started together, one process each
    FolderState before;
    std::vector<FolderState> allowed;   // the folder after the round: one completed replacement
    std::vector<std::string> pictures;  // contents no round may lose
  };
  const FolderState both{{"a.bmp", "A"}, {"a_bak.bmp", "OLD A"}, {"b.bmp", "B"}, {"c.bmp", "C"}};
  const Case cases[] = {
      {"four replace-a",
       {"replace-a", "replace-a", "replace-a", "replace-a"},
       {{"a.bmp", "A"}, {"a_bak.bmp", "OLD A"}, {"c.bmp", "C"}},
       {{{"a.bmp", "C"}, {"a_bak.bmp", "A"}}},
       {"A", "C"}},
      {"replace-a against replace-b",
       {"replace-a", "replace-b", "replace-a", "replace-b"},
       both,
       {{{"a.bmp", "C"}, {"a_bak.bmp", "A"}, {"b.bmp", "B"}},
        {{"a.bmp", "A"}, {"a_bak.bmp", "OLD A"}, {"b.bmp", "C"}, {"b_bak.bmp", "B"}}},
       {"A", "B", "C"}},
  };
  // Today's machines show a lost picture within a hundred rounds when the
  // steps are not guarded; the time limit keeps a slow machine's run short.
  constexpr int kRounds = 300;
  constexpr auto kTimeLimit = std::chrono::seconds(40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit / 2;
    int rounds = 0, bad = 0, lost = 0;
    TempFolder folder;
    for (; rounds < kRounds && std::chrono::steady_clock::now() < deadline; ++rounds) {
      folder.set(c.before);
      std::vector<pid_t> pids;
      for (const char* command : c.commands) pids.push_back(startReplacement(folder, command));
      int done = 0;
      std::string statuses;
      for (pid_t pid : pids) {
        ASSERT_GT(pid, 0);
        const int status = exitStatus(pid);
        statuses += std::to_string(status) + " ";
        // The winner finishes (0); a loser finds c.bmp gone (1) or says it lost (3).
        EXPECT_TRUE(status == 0 || status == 1 || status == 3) << "round " << rounds << ": " << statuses;
        if (status == 0) ++done;
      }
      const FolderState after = folder.state();
      bool allowed = false;
      for (const FolderState& state : c.allowed) allowed = allowed || after == state;
      for (const std::string& picture : c.pictures) {
        bool kept = false;
        for (const auto& entry : after) kept = kept || entry.second == picture;
        if (!kept) {
          ++lost;
          break;
        }
      }
      if (!allowed || done != 1) {
        std::string seen;
        for (const auto& [name, content] : after) seen += name + "=" + content + " ";
        if (++bad <= 3) ADD_FAILURE() << "round " << rounds << ": exits " << statuses << "folder " << seen;
      }
    }
    std::printf("[ %s ] %d rounds: %d ended in a state no completed replacement leaves, %d lost a picture\n", c.name,
                rounds, bad, lost);
    EXPECT_GE(rounds, 20) << "too few rounds in the time limit to mean anything";
  }
}

}  // namespace
}  // namespace quorvel
