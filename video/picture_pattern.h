// Numbered picture patterns ("frames/%06d.png") as names, with no FFmpeg
// library: the stills' command checks its report's path against them too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::video {

// True for "frames/%06d.png": a numbered picture pattern.
bool isPicturePattern(const std::string& path);
// True when `name` is one the pattern gives a number (>= 0): "000042.png"
// for "%06d.png", "1234567.png" too, not "42.png" nor "0000042.png".
bool matchesPicturePattern(std::string_view name, std::string_view pattern);

// A file name pattern with one number ("frame%06d.png"): the text around
// the number and the number's width.
struct NumberedName {
  std::string before;
  std::string after;
  size_t width = 0;
};
// Null when `pattern` holds no number, or more than one, or another
// conversion than %d and %%.
std::optional<NumberedName> numberedNameOf(std::string_view pattern);
// The name of picture `number`: "frame000042.png".
std::string nameOf(const NumberedName& pattern, int64_t number);
// The number `name` is given by the pattern, or -1 (no such name, or a
// number above what a pattern can count to).
int64_t numberOf(const NumberedName& pattern, std::string_view name);

}  // namespace quorvel::video
