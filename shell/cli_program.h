// quorvel-cli's command line: the options, the command it names run in the
// given folder, and what the outcome is told as.
#pragma once

namespace quorvel {

// Runs quorvel-cli on its arguments (argv[0] names the program) and returns
// its exit status (platform/exit_status.h); `stack` goes to quorvel-stack.
int runTwin(int argc, char** argv);

}  // namespace quorvel
