// Telling a video input from a still by what the file holds, not its name.
#pragma once

#include <string>

namespace quorvel::video {

// True when `path` is a video rather than a still: a numbered picture
// pattern, or a file whose content FFmpeg's probe takes for a video
// container (a single picture file is a still). A missing or unreadable
// file is not a video.
bool isVideoInput(const std::string& path);

}  // namespace quorvel::video
