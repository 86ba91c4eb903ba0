// quorvel-stack: stacks captures into one picture; `quorvel-cli stack`
// starts it, so the twin's own commands load no PNG or TIFF library; it
// starts quorvel-stack-video for video captures.
//
//   quorvel-stack [OPTIONS] -o OUTPUT INPUT INPUT [INPUT...]   (see --help)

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
  return quorvel::runWithLastResort(quorvel::programName(), quorvel::stack::runStackCommand, argc, argv);
}
