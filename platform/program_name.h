// The name a command-line program was invoked by, which begins each of its
// messages: the last part of argv[0] (quorvel-cli, quorvel-stack, or
// "quorvel-cli stack", the argv[0] quorvel-cli gives the quorvel-stack it runs).
#pragma once

#include <cerrno>

namespace quorvel {

inline const char* programName() {
  const char* name = program_invocation_short_name;
  return name && *name ? name : "quorvel";
}

}  // namespace quorvel
