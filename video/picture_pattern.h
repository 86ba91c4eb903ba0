// Numbered picture patterns ("frames/%06d.png") as names, with no FFmpeg
// library: the stills' command checks its report's path against them too.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::video {

// True for "frames/%06d.png": a numbered picture pattern.
bool isPicturePattern(const std::string& path);
// True when `name` is one the pattern gives a number (>= 0): "000042.png"
// for "%06d.png", "1234567.png" too, not "42.png" nor "0000042.png".
bool matchesPicturePattern(std::string_view name, std::string_view pattern);

}  // namespace quorvel::video
