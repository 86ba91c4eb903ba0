// The video side of `quorvel-cli stack`: when it applies, its own options,
// and the run with its messages, report and exit status.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "video/video_stack.h"

namespace quorvel::video {

// True when the stack goes through the video path: the output is `.mkv` or
// a picture pattern, or an input is a video (probed) or a pattern.
bool wantsVideoStack(const std::vector<std::string>& inputs, const std::string& output);

// --offset N=K: capture N (2 or more) starts K frames after the first
// (K < 0: before). False with a message on a malformed value.
bool parseOffsetOption(std::string_view text, std::map<int, int64_t>& offsets, std::string& error);

// --frames START:COUNT (COUNT may be left out: to the end).
bool parseFramesOption(std::string_view text, int64_t& start, int64_t& count, std::string& error);

// Runs the stack; on a terminal (standard error) draws the progress bar and
// then the table; writes the JSON report to `reportPath` when given. Prints
// the reason of a failure. Returns the exit status: 0 done, 2 usage error,
// 3 a file could not be read or written (nothing written), 4 interrupted.
int runVideoStackCommand(VideoStackSettings settings, const std::string& reportPath,
                         const std::string& frameMapPath = {});

}  // namespace quorvel::video
