// The one table of commands that the window and the command-line twin both run.
#pragma once

#include <span>
#include <string_view>

#include "raster/command.h"

namespace quorvel {

std::span<const CommandEntry> commandTable();

// The entry whose menu item name or alias is `key`, letter for letter; null if none.
const CommandEntry* findCommand(std::string_view key);

}  // namespace quorvel
