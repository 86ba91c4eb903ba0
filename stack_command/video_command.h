// The video side of `quorvel-cli stack`: when it applies, and the run with
// its messages, report and exit status.
#pragma once

#include <string>
#include <vector>

#include "stack_command/stack_options.h"

namespace quorvel::video {

// True when the stack goes through the video path: the output is `.mkv` or
// a picture pattern, or an input is a video (probed) or a pattern.
bool wantsVideoStack(const std::vector<std::string>& inputs, const std::string& output);

// Runs the stack; on a terminal (standard error) draws the progress bar and
// then the table; writes the JSON report to job.report when given. Prints
// the reason of a failure. Returns the exit status: 0 done, 2 usage error,
// 3 a file could not be read or written (nothing written), 4 interrupted.
int runVideoStackCommand(const stack::StackJob& job);

}  // namespace quorvel::video
