// quorvel-stack: stacks captures into one picture; `quorvel-cli stack`
// starts it, so the twin's own commands load no PNG or TIFF library.
//
//   quorvel-stack [OPTIONS] -o OUTPUT INPUT INPUT [INPUT...]   (see --help)

#include <cstdio>
#include <exception>
#include <new>

#include "stack/stack_command.h"

int main(int argc, char** argv) {
  // The last resort, as in quorvel-cli: whatever escapes ends the program
  // with a line and exit 3; nothing is saved past this point.
  try {
    return quorvel::stack::runStackCommand(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("quorvel-cli stack: not enough memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-cli stack: internal error: %s\n", e.what());
  } catch (...) {
    std::fputs("quorvel-cli stack: internal error: an unknown exception\n", stderr);
  }
  return 3;
}
