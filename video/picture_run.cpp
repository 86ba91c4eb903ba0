/*
 * Lists a pattern's folder once and keeps the lowest and highest picture numbers found there, so
 * that gaps between them can be reported later. The static of() builds the run; fault() then opens
 * a single picture by frame index, and firstFault() walks a range of indexes through it. The
 * listing is not repeated, while the pictures are opened afresh at each call.
 */
#include "video/picture_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace quorvel::video {

PictureRun PictureRun::of(const std::string& pattern) {
  PictureRun run;
  const size_t slash = pattern.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
  const std::optional<NumberedName> name = numberedNameOf(pattern.substr(folder.size()));
  // A number in a folder's name would number the folders too.
  if (!name || folder.find('%') != std::string::npos) return run;
  std::error_code error;
  std::filesystem::directory_iterator entries(std::filesystem::path(folder.empty() ? std::string(".") : folder), error);
  if (error) return run;
  // -1 stays when no name matches, so a folder without such pictures gives a run that is not
  // known().
  int64_t first = -1;
  int64_t last = -1;
  for (const std::filesystem::directory_entry& entry : entries) {
    const int64_t number = numberOf(*name, entry.path().filename().native());
    if (number < 0) continue;
    first = first < 0 ? number : std::min(first, number);
    last = std::max(last, number);
  }
  run.folder_ = folder;
  run.name_ = *name;
  run.first_ = first;
  run.last_ = last;
  return run;
}

std::string PictureRun::fault(int64_t index) const {
  // Indexes count from first_: with pictures 10 to 12, index 2 is picture 12 and index 3 lies past
  // the run, which is no fault.
  if (!known() || index < 0 || index > last_ - first_) return {};
  const std::string name = nameAt(index);
  const std::string path = folder_ + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    return "picture " + name + " is missing (the pictures go on to " + nameOf(name_, last_) + ")";
  }
  if (fd < 0) return "cannot read picture " + name + ": " + std::strerror(errno);
  char byte = 0;
  const ssize_t got = ::read(fd, &byte, 1);
  // Kept before close(), which may overwrite errno.
  const int readError = errno;
  ::close(fd);
  if (got < 0) return "cannot read picture " + name + ": " + std::strerror(readError);
  if (got == 0) return "picture " + name + " is empty";
  return {};
}

std::string PictureRun::firstFault(int64_t from, int64_t to) const {
  for (int64_t k = std::max<int64_t>(from, 0); k <= std::min(to, last_ - first_); ++k) {
    std::string why = fault(k);
    if (!why.empty()) return why;
  }
  return {};
}

}  // namespace quorvel::video
