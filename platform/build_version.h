// What `--version` tells: the project's version and the commit the program
// was built from (written into the build at build time).
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

extern const char* const kProjectVersion;
extern const char* const kBuildCommit;  // "unknown" when built outside a git checkout

// "quorvel-cli 0.1 (commit 0123456789ab)".
inline std::string versionLine(std::string_view program) {
  return std::string(program) + " " + kProjectVersion + " (commit " + kBuildCommit + ")";
}

}  // namespace quorvel
