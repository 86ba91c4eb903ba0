#include "platform/replacing_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

ReplacingFile::~ReplacingFile() { discard(); }

bool ReplacingFile::open(const std::filesystem::path& path, std::string& reason) {
  discard();
  std::string temp = path.string() + ".partial-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0644);
  target_ = path;
  temp_ = std::move(temp);
  fd_ = fd;
  return true;
}

bool ReplacingFile::write(const uint8_t* data, size_t size, std::string& reason) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReplacingFile::commit(std::string& reason) {
  // No fdatasync: the rename alone keeps a failed or interrupted save from
  // touching the target, and ext4 (ordered data) writes a file renamed over
  // an existing one before the rename, so a system crash leaves the old or
  // the new file. Waiting for the disk would double a whole run's time.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    reason = std::strerror(errno);
    discard();
    return false;
  }
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    reason = std::strerror(errno);
    discard();
    return false;
  }
  temp_.clear();
  return true;
}

void ReplacingFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace quorvel
