// The stills of a stack job, stacked a band of rows at a time: the captures
// are read by rows (a first pass for registration when asked), the bands
// stacked on every worker and written to the output's temporary file as
// they are finished, so memory does not grow with the captures' number or
// size.
#pragma once

#include "stack_command/stack_options.h"

namespace quorvel::stack {

// Runs the job on still pictures; the exit status.
int runStillsStack(const StackJob& job);

}  // namespace quorvel::stack
