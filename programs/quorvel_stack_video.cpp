// quorvel-stack-video: stacks video captures frame by frame (and stills);
// quorvel-stack starts it for anything that is not plainly stills, so a
// stack of stills loads no FFmpeg library.
//
//   quorvel-stack-video [OPTIONS] -o OUTPUT INPUT INPUT [INPUT...]   (see --help)

#include <limits>

#include <malloc.h>

#include "platform/last_resort.h"
#include "platform/program_name.h"
#include "stack_command/stack_command.h"

int main(int argc, char** argv) {
  // Pictures freed (the reader's surfaces) go back to the heap for the
  // next one instead of to the system, which would hand out fresh pages
  // that it must clear first.
  ::mallopt(M_MMAP_MAX, 0);
  ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  // The last resort, as in quorvel-cli.
  return quorvel::runWithLastResort(quorvel::programName(), quorvel::stack::runStackVideoCommand, argc, argv);
}
