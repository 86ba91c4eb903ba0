#include "video/picture_pattern.h"

#include <algorithm>

namespace quorvel::video {

bool isPicturePattern(const std::string& path) {
  for (size_t at = path.find('%'); at != std::string::npos; at = path.find('%', at + 1)) {
    size_t i = at + 1;
    while (i < path.size() && path[i] >= '0' && path[i] <= '9') ++i;
    if (i < path.size() && path[i] == 'd') return true;
  }
  return false;
}

bool matchesPicturePattern(std::string_view name, std::string_view pattern) {
  if (pattern.empty()) return name.empty();
  if (pattern.starts_with("%%"))
    return name.starts_with('%') && matchesPicturePattern(name.substr(1), pattern.substr(2));
  if (pattern[0] == '%') {
    size_t i = 1;
    size_t width = 0;
    for (; i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9'; ++i) width = width * 10 + (pattern[i] - '0');
    if (i < pattern.size() && pattern[i] == 'd') {
      // Zero-padded to the width; a longer number has no leading zero.
      const size_t least = std::max<size_t>(width, 1);
      size_t digits = 0;
      while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
      for (size_t n = least; n <= digits && (n == least || name[0] != '0'); ++n) {
        if (matchesPicturePattern(name.substr(n), pattern.substr(i + 1))) return true;
      }
      return false;
    }
  }
  return !name.empty() && name[0] == pattern[0] && matchesPicturePattern(name.substr(1), pattern.substr(1));
}

}  // namespace quorvel::video
