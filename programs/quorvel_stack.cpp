// quorvel-stack: stacks captures into one picture; `quorvel-cli stack`
// starts it, so the twin's own commands load no PNG or TIFF library.
//
//   quorvel-stack [OPTIONS] -o OUTPUT INPUT INPUT [INPUT...]   (see --help)

#include "platform/last_resort.h"
#include "stack_command/stack_command.h"

// The last resort, as in quorvel-cli.
int main(int argc, char** argv) {
  return quorvel::runWithLastResort("quorvel-cli stack", quorvel::stack::runStackCommand, argc, argv);
}
