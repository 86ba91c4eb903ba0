// The stills of a stack job held whole: the captures read into memory, then
// the dropouts found across them and the reference chosen among them, as
// --dropouts detect and --reference ask.
#pragma once

#include "stack_command/stack_options.h"

namespace quorvel::stack {

// Runs the job on still pictures held whole; the exit status.
int runWholeStills(const StackJob& job);

}  // namespace quorvel::stack
