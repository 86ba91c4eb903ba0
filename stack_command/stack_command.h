// `quorvel-cli stack`: any number of captures of one scene stacked into one
// picture.
#pragma once

namespace quorvel::stack {

// Runs the command on its own arguments (argv[0] names the program) and returns the
// exit status: 0 done, 2 usage error, 3 a file could not be read or
// written or is of a kind the stack does not take (nothing is written then).
// A job whose inputs are all stills by their first bytes and whose output
// is a still by its name runs here; any other goes to quorvel-stack-video,
// started from this program's folder with the same arguments, which holds
// FFmpeg's libraries (a still stack starts without loading them).
int runStackCommand(int argc, char** argv);

// The stills of a parsed job, streamed or (for dropouts and a chosen
// reference) held whole; the exit status.
struct StackJob;
int runStills(const StackJob& job);

// quorvel-stack-video's: the video pipeline for video inputs or a video
// output, the stills pipeline for the rest.
int runStackVideoCommand(int argc, char** argv);

}  // namespace quorvel::stack
