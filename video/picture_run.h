// The numbered run of pictures a pattern's folder holds ("frames/%06d.png":
// 000000.png to 000249.png), and what is wrong with a picture of it: a
// reader meets a missing or unreadable picture as the end of the run, and
// the run's last picture present tells it that it is not.
#pragma once

#include <cstdint>
#include <string>

#include "video/picture_pattern.h"

namespace quorvel::video {

class PictureRun {
 public:
  // Lists the pattern's folder. Not known() when the path is no pattern of
  // one number in the file's name, or its folder cannot be listed.
  static PictureRun of(const std::string& pattern);

  bool known() const { return last_ >= 0; }
  int64_t first() const { return first_; }  // the lowest number present
  int64_t last() const { return last_; }    // the highest
  // Why frame `index` of the run (picture first() + index) cannot be read:
  // it is missing, empty or cannot be opened; empty when it can, or when it
  // lies past the run's last picture.
  std::string fault(int64_t index) const;
  // The name of frame `index`'s picture, without its folder.
  std::string nameAt(int64_t index) const { return nameOf(name_, first_ + index); }
  // The first of frames [from, to] that has a fault, or empty.
  std::string firstFault(int64_t from, int64_t to) const;

 private:
  std::string folder_;  // with its closing slash, or empty for the current folder
  NumberedName name_;
  int64_t first_ = -1;
  int64_t last_ = -1;
};

}  // namespace quorvel::video
