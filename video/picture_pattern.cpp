/*
 * Handles file names numbered in printf style, such as img%03d.png. The matcher recurses straight
 * over the pattern text and allows several number fields. The other route splits a pattern with
 * exactly one field into its parts, from which a name is built or a number read back; reading back
 * rebuilds the name to check its padding.
 */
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
      // Each split is tried, since digits may also follow the field: %d5 matches 125 only when the
      // field takes 12.
      for (size_t n = least; n <= digits && (n == least || name[0] != '0'); ++n) {
        if (matchesPicturePattern(name.substr(n), pattern.substr(i + 1))) return true;
      }
      return false;
    }
  }
  return !name.empty() && name[0] == pattern[0] && matchesPicturePattern(name.substr(1), pattern.substr(1));
}

std::optional<NumberedName> numberedNameOf(std::string_view pattern) {
  NumberedName parts;
  bool numbered = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    std::string& text = numbered ? parts.after : parts.before;
    if (pattern[i] != '%') {
      text += pattern[i];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      text += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    size_t width = 0;
    // The width stops growing at three digits; a fourth then fails the test for 'd', so %1000d is
    // refused.
    for (; j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && width < 100; ++j)
      width = width * 10 + static_cast<size_t>(pattern[j] - '0');
    // A second field or a stray percent sign refuses the whole pattern.
    if (numbered || j >= pattern.size() || pattern[j] != 'd') return std::nullopt;
    parts.width = width;
    numbered = true;
    // Left on the 'd', which the loop's own step passes.
    i = j;
  }
  if (!numbered) return std::nullopt;
  return parts;
}

std::string nameOf(const NumberedName& pattern, int64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < pattern.width) digits.insert(0, pattern.width - digits.size(), '0');
  return pattern.before + digits + pattern.after;
}

int64_t numberOf(const NumberedName& pattern, std::string_view name) {
  // The length test leaves at least one digit and keeps prefix and suffix from overlapping.
  if (name.size() <= pattern.before.size() + pattern.after.size() || !name.starts_with(pattern.before) ||
      !name.ends_with(pattern.after))
    return -1;
  const std::string_view digits =
      name.substr(pattern.before.size(), name.size() - pattern.before.size() - pattern.after.size());
  // The numbers a pattern counts are ints.
  constexpr int64_t kMost = 2147483647;
  int64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
    // Tested after each digit, so a long run cannot overflow the 64-bit number. At width 3, 0012
    // reads as 12 but rebuilds as 012, giving -1.
    if (number > kMost) return -1;
  }
  // Padded to the width, and no wider than the number needs.
  return nameOf(pattern, number) == name ? number : -1;
}

}  // namespace quorvel::video
