#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os.h"

extern char** environ;

namespace quorvel {

std::filesystem::path programFolder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path(error);
  return exe.parent_path();
}

bool canEnterFolder(const std::filesystem::path& path, Failure& reason) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    reason = systemFailure(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    reason = systemFailure(ENOTDIR);
    return false;
  }
  if (::access(path.c_str(), R_OK | X_OK) != 0) {
    reason = systemFailure(errno);
    return false;
  }
  return true;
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

bool lockFolder(const std::filesystem::path& folder, std::chrono::milliseconds patience, int& held,
                Failure& reason) {
  held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held < 0) return true;
  // flock has no time limit of its own: try, and sleep a little between tries.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (::flock(held, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      unlockFolder(held);
      held = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      unlockFolder(held);
      held = -1;
      reason = failureOf(FailureKind::folderBusy);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void unlockFolder(int held) {
  if (held >= 0) ::close(held);  // closing the only descriptor lets the lock go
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
