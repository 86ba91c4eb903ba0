// The last resort of a command-line program's main: whatever escapes the run
// ends the program with one line on standard error and exit status 3, never a
// signal. Nothing is saved past this point, so the files stay as they were.
#pragma once

namespace quorvel {

// Returns what `run` returns, or 3 when it throws; `program` begins the line.
int runWithLastResort(const char* program, int (*run)(int, char**), int argc, char** argv);

}  // namespace quorvel
