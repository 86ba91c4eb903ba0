// Running a command so that an exception from it ends the command, not the
// program.
#pragma once

#include "shell/command_table.h"

namespace quorvel {

// Runs `entry`'s routine. One that throws ends like one that failed: a box
// gives the reason and the caption goes back to "Quorvel". Nothing is saved
// after a throw, so c.bmp stays as it was.
CommandResult runCaught(const CommandEntry& entry, CommandContext& ctx);

}  // namespace quorvel
