// quorvel-cli: runs the window's image commands without a window.
//
//   quorvel-cli [--folder DIR] [--trace] [--yes] [--threads N] COMMAND
//   quorvel-cli --list
//   quorvel-cli stack [OPTIONS] -o OUTPUT INPUT INPUT [INPUT...]
//
// Exit status: see the usage text.

#include "platform/last_resort.h"
#include "platform/os.h"
#include "platform/program_name.h"
#include "raster/surface.h"
#include "shell/cli_program.h"

// Whatever escapes the run ends the program with a line and exit 3, never a
// signal; c.bmp stays as it was.
int main(int argc, char** argv) {
  quorvel::setLargeBlockAdvice(quorvel::adviseHugePages);
  return quorvel::runWithLastResort(quorvel::programName(), quorvel::runTwin, argc, argv);
}
