// quorvel-cli's command line: the options, the command it names run in the
// given folder, and what the outcome is told as.
#pragma once

#include <string_view>
#include <vector>

namespace quorvel {

enum class TwinOptionId { folder, trace, yes, threads, list, help, version };

// One of quorvel-cli's own options; the help, the parser and the shell
// completions all take them from twinOptions().
struct TwinOption {
  TwinOptionId id;
  std::string_view names;  // "-h,--help"
  std::string_view value;  // what follows it ("DIR", "N"), empty for a flag
  std::string_view needs;  // what the value must be, told when it is missing
  std::string_view help;
};

const std::vector<TwinOption>& twinOptions();

// Runs quorvel-cli on its arguments (argv[0] names the program) and returns
// its exit status (platform/exit_status.h); `stack` goes to quorvel-stack.
int runTwin(int argc, char** argv);

}  // namespace quorvel
