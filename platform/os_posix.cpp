#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os.h"

extern char** environ;

namespace quorvel {

std::filesystem::path programFolder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path();
  return exe.parent_path();
}

bool isOrdinaryFile(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool removeFile(const std::filesystem::path& path, Failure& reason) {
  if (::unlink(path.c_str()) == 0) return true;
  reason = systemFailure(errno);
  return false;
}

bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            Failure& reason) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    reason = systemFailure(errno);
    return false;
  }
#endif
  return renameByLinking(from, to, reason);
}

bool renameByLinking(const std::filesystem::path& from, const std::filesystem::path& to, Failure& reason) {
  // A hard link fails when the target exists, and then the old name goes.
  if (::link(from.c_str(), to.c_str()) != 0) {
    reason = systemFailure(errno);
    return false;
  }
  if (::unlink(from.c_str()) != 0) {
    reason = systemFailure(errno);
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

bool openInFileBrowser(const std::filesystem::path& folder) {
  const std::string argument = folder.string();
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(argument.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  // Reap it in the background so it leaves no zombie; its result is not used.
  std::thread([pid] { int status; ::waitpid(pid, &status, 0); }).detach();
  return true;
}

}  // namespace quorvel
