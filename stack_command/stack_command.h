// `quorvel-cli stack`: any number of captures of one scene stacked into one
// picture.
#pragma once

namespace quorvel::stack {

// Runs the command on its own arguments (argv[0] names the program) and returns the
// exit status: 0 done, 2 usage error, 3 a file could not be read or
// written or is of a kind the stack does not take (nothing is written then).
int runStackCommand(int argc, char** argv);

}  // namespace quorvel::stack
