// The exit statuses of quorvel-cli and quorvel-stack (the stack command),
// one meaning each for both programs.
#pragma once

namespace quorvel {

enum ExitStatus : int {
  kExitDone = 0,
  kExitMissing = 1,    // a source is missing (the twin's commands)
  kExitUsage = 2,      // the command line is wrong; nothing was touched
  kExitFailed = 3,     // a file could not be read or written, memory ran short, or an internal error
  kExitCancelled = 4,  // the user said no or interrupted the run
};

}  // namespace quorvel
