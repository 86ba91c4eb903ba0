#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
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
  if (::access(path.c_str(), X_OK) != 0) {
    reason = systemFailure(errno);
    return false;
  }
  return true;
}

bool canReadFolder(const std::filesystem::path& path, Failure& reason) {
  if (::access(path.c_str(), R_OK) == 0) return true;
  reason = systemFailure(errno);
  return false;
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

bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, Failure& reason) {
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

bool renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to, Failure& reason) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  reason = systemFailure(errno);
  return false;
}

bool lockFolder(const std::filesystem::path& folder, std::chrono::milliseconds patience, int& held, Failure& reason) {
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

std::shared_ptr<const BrowserLaunch> openInFileBrowser(const std::filesystem::path& folder) {
  const std::string argument = folder.string();
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(argument.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return nullptr;
  // Reap it in the background so it leaves no zombie. xdg-open ends with a
  // non-zero status when it finds no browser or the browser fails.
  auto launch = std::make_shared<BrowserLaunch>();
  std::thread([pid, launch] {
    int status = 0;
    launch->failed = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) != 0;
    launch->ended = true;
  }).detach();
  return launch;
}

// Open files.

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool OpenFile::close(Failure& reason) {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) == 0) return true;
  reason = systemFailure(errno);
  return false;
}

bool openForReading(const std::filesystem::path& path, OpenFile& file, Failure& reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = systemFailure(errno);
    return false;
  }
  file = OpenFile(fd);
  return true;
}

bool statusOf(const OpenFile& file, FileStatus& status, Failure& reason) {
  struct stat info {};
  if (::fstat(file.descriptor(), &info) != 0) {
    reason = systemFailure(errno);
    return false;
  }
  status.type = S_ISREG(info.st_mode)   ? FileType::ordinary
                : S_ISDIR(info.st_mode) ? FileType::directory
                                        : FileType::other;
  status.size = static_cast<uint64_t>(info.st_size);
  status.mode = info.st_mode & 07777;
  return true;
}

bool readAt(const OpenFile& file, uint8_t* into, size_t size, uint64_t offset, size_t& got, Failure& reason) {
  got = 0;
  while (got < size) {
    const ssize_t n = ::pread(file.descriptor(), into + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = systemFailure(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool writeAt(const OpenFile& file, const uint8_t* data, size_t size, uint64_t offset, Failure& reason) {
  while (size > 0) {
    const ssize_t n = ::pwrite(file.descriptor(), data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = systemFailure(errno);
      return false;
    }
    data += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool setFileMode(const OpenFile& file, unsigned mode, Failure& reason) {
  if (::fchmod(file.descriptor(), static_cast<mode_t>(mode)) == 0) return true;
  reason = systemFailure(errno);
  return false;
}

bool reserveFileSpace(const OpenFile& file, uint64_t offset, uint64_t size, bool& reserved, Failure& reason) {
  reserved = false;
  int error;
  do {
#ifdef __linux__
    // Not posix_fallocate: where the file system cannot set room aside it
    // would write every block once, which costs what writing the file does.
    error = ::fallocate(file.descriptor(), 0, static_cast<off_t>(offset), static_cast<off_t>(size)) == 0 ? 0 : errno;
#else
    error = ::posix_fallocate(file.descriptor(), static_cast<off_t>(offset), static_cast<off_t>(size));
#endif
  } while (error == EINTR);
  if (error == 0) {
    reserved = true;
    return true;
  }
  if (error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) return true;
  reason = systemFailure(error);
  return false;
}

void startWriteback(const OpenFile& file, uint64_t offset, uint64_t size) {
  // Advice only: a file system that cannot does the work at the rename.
  ::sync_file_range(file.descriptor(), static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

bool setFileSize(const OpenFile& file, uint64_t size, Failure& reason) {
  if (::ftruncate(file.descriptor(), static_cast<off_t>(size)) == 0) return true;
  reason = systemFailure(errno);
  return false;
}

bool FileMapping::map(const OpenFile& file, size_t size) {
  unmap();
  if (size == 0) return false;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.descriptor(), 0);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<uint8_t*>(p);
  size_ = size;
  return true;
}

void FileMapping::release(size_t from, size_t to) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  from = (from + page - 1) / page * page;
  to = std::min(to, size_) / page * page;
  if (data_ && to > from) ::madvise(data_ + from, to - from, MADV_DONTNEED);
}

void FileMapping::unmap() {
  if (data_) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

bool checkReplaceable(const std::filesystem::path& path, ReplacedFile& replaced, Failure& reason) {
  replaced = {};
  struct stat info {};
  // A folder is refused before anything is written, as the rename would
  // refuse it at the end; anything else but an ordinary file (none, a
  // device) is left to the rename to judge.
  if (::stat(path.c_str(), &info) != 0) return true;
  if (S_ISDIR(info.st_mode)) {
    reason = systemFailure(EISDIR);
    return false;
  }
  if (!S_ISREG(info.st_mode)) return true;
  replaced.exists = true;
  replaced.mode = info.st_mode & 07777;
  // The class of the mode bits that applies to this process; the superuser,
  // whom the system lets write anything, is held to any write bit at all.
  const uid_t user = ::geteuid();
  bool writable;
  if (user == 0) {
    writable = (info.st_mode & 0222) != 0;
  } else if (user == info.st_uid) {
    writable = (info.st_mode & S_IWUSR) != 0;
  } else {
    bool inGroup = ::getegid() == info.st_gid;
    const int count = ::getgroups(0, nullptr);
    if (!inGroup && count > 0) {
      std::vector<gid_t> groups(static_cast<size_t>(count));
      const int got = ::getgroups(count, groups.data());
      inGroup = got > 0 && std::find(groups.begin(), groups.begin() + got, info.st_gid) != groups.begin() + got;
    }
    writable = (info.st_mode & (inGroup ? S_IWGRP : S_IWOTH)) != 0;
  }
  if (!writable) {
    reason = systemFailure(EACCES);
    return false;
  }
  // Access lists and read-only mounts have the last word.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    reason = systemFailure(errno);
    return false;
  }
  return true;
}

// Temporary files and the signals that must not leave them behind.

// A folder that holds temporary files of saves in progress: a terminating
// signal removes every one of this process's there. One slot per folder, so
// any number of files saved at once (a run's pictures) needs no more.
struct RemovalSlot {
  std::atomic<bool> armed{false};
  int users = 0;  // temporary files in the folder; under slotsLock
  char folder[PATH_MAX] = {};
};

namespace {

RemovalSlot removalSlots[8];
std::mutex slotsLock;  // never taken in the signal handler

constexpr std::string_view kPartial = ".partial-";
constexpr size_t kUniqueLength = 6;

// The terminating signals a process may catch.
constexpr int kTerminatingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM,   SIGUSR1,
                                       SIGUSR2, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// ".partial-<pid>-" for this process, in `out`, without allocating: the
// signal handler needs it.
size_t ownMarker(char (&out)[32]) {
  char digits[16];
  size_t count = 0;
  for (unsigned long pid = static_cast<unsigned long>(::getpid()); pid > 0 || count == 0; pid /= 10) {
    digits[count++] = static_cast<char>('0' + pid % 10);
  }
  size_t length = 0;
  for (char c : kPartial) out[length++] = c;
  while (count > 0) out[length++] = digits[--count];
  out[length++] = '-';
  out[length] = '\0';
  return length;
}

// A temporary file of this process: "<target>" + marker + 6 letters or digits.
bool isOwnTemporary(const char* name, const char* marker, size_t markerLength) {
  const size_t length = std::strlen(name);
  if (length <= markerLength + kUniqueLength) return false;
  const char* tail = name + length - kUniqueLength;
  for (size_t i = 0; i < kUniqueLength; ++i) {
    const char c = tail[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return std::memcmp(tail - markerLength, marker, markerLength) == 0;
}

// Only system calls here (getdents64 is a thin one): nothing that allocates
// or locks.
void removeOwnTemporaries(const char* folder, const char* marker, size_t markerLength) {
  const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(dirent64) char entries[8192];
  for (;;) {
    const ssize_t got = ::getdents64(dir, entries, sizeof entries);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      if (isOwnTemporary(entry->d_name, marker, markerLength)) ::unlinkat(dir, entry->d_name, 0);
      at += entry->d_reclen;
    }
  }
  ::close(dir);
}

extern "C" void removeTemporaryFilesAndEnd(int signal) {
  char marker[32];
  const size_t markerLength = ownMarker(marker);
  for (RemovalSlot& slot : removalSlots) {
    if (slot.armed.load()) removeOwnTemporaries(slot.folder, marker, markerLength);
  }
  // The handler was reset on entry: the signal, raised again, ends the
  // process as it would have without us.
  ::raise(signal);
}

// Takes only signals left at their default action: one the program ignores,
// or handles itself, stays as it is.
void catchTerminatingSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal : kTerminatingSignals) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = removeTemporaryFilesAndEnd;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESETHAND | SA_NODEFER;
      ::sigaction(signal, &action, nullptr);
    }
  });
}

std::string folderOf(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path().string() : std::string(".");
}

RemovalSlot* armRemoval(const std::string& folder) {
  if (folder.size() >= PATH_MAX) return nullptr;
  catchTerminatingSignals();
  std::lock_guard hold(slotsLock);
  for (RemovalSlot& slot : removalSlots) {
    if (slot.users > 0 && folder == slot.folder) {
      ++slot.users;
      return &slot;
    }
  }
  for (RemovalSlot& slot : removalSlots) {
    if (slot.users > 0) continue;
    std::memcpy(slot.folder, folder.c_str(), folder.size() + 1);
    slot.users = 1;
    slot.armed.store(true);
    return &slot;
  }
  return nullptr;  // saves in more folders at once than slots: the next save's sweep removes a leftover
}

void disarmRemoval(RemovalSlot* slot) {
  if (!slot) return;
  std::lock_guard hold(slotsLock);
  if (--slot->users == 0) slot->armed.store(false);
}

std::string uniquePart() {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  std::minstd_rand random(seed ^ (counter.fetch_add(1) * 2654435761u));
  constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string part(kUniqueLength, '0');
  for (char& c : part) c = kDigits[random() % 62];
  return part;
}

}  // namespace

TemporaryFile::~TemporaryFile() {
  if (path_.empty()) return;
  file_ = OpenFile();
  ::unlink(path_.c_str());
  release();
}

bool TemporaryFile::create(const std::filesystem::path& target, Failure& reason) {
  const std::string stem = target.string() + std::string(kPartial) + std::to_string(::getpid()) + "-";
  // Armed before the file exists, so no moment leaves it unguarded.
  RemovalSlot* slot = armRemoval(folderOf(target));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = stem + uniquePart();
    // Open for reading too, which a mapping for storing into needs.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file_ = OpenFile(fd);
      path_ = name;
      slot_ = slot;
      return true;
    }
    const int error = errno;
    if (error != EEXIST) {
      disarmRemoval(slot);
      reason = systemFailure(error);
      return false;
    }
  }
  disarmRemoval(slot);
  reason = systemFailure(EEXIST);
  return false;
}

bool TemporaryFile::close(Failure& reason) { return file_.close(reason); }

void TemporaryFile::release() {
  disarmRemoval(slot_);
  slot_ = nullptr;
  path_.clear();
}

void removeStalePartialFiles(const std::filesystem::path& folder,
                             const std::function<bool(std::string_view target)>& isTarget) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    // <target>.partial-<pid>-<unique part>
    const std::string_view name(entry->d_name);
    const size_t marker = name.rfind(kPartial);
    if (marker == std::string_view::npos || !isTarget(name.substr(0, marker))) continue;
    const std::string_view rest = name.substr(marker + kPartial.size());
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9) continue;
    long pid = 0;
    bool digits = true;
    for (char c : rest.substr(0, dash)) {
      digits = digits && c >= '0' && c <= '9';
      pid = pid * 10 + (c - '0');
    }
    if (!digits || pid <= 0 || pid == ::getpid()) continue;
    // Only a process that does not exist is known not to be writing it.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

void removeStalePartialFiles(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  removeStalePartialFiles(folderOf(target), [&](std::string_view t) { return t == name; });
}

// Memory.

PageBuffer::PageBuffer(size_t size) : size_(size) {
  if (size == 0) return;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(p);
  if (size >= (size_t{2} << 20)) adviseHugePages(p, size);
}

PageBuffer::~PageBuffer() {
  if (data_) ::munmap(data_, size_);
}

void adviseHugePages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  ::madvise(p, bytes, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

uint64_t physicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

}  // namespace quorvel
