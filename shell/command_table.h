// The one table of commands that the window and the command-line twin both
// run, one row for every menu item that does something.
#pragma once

#include <span>
#include <string_view>

#include "raster/command.h"

namespace quorvel {

// What the window does itself for a row without a routine.
enum class WindowAction { none, showHelp, endProgram, openFolder };

// One row: a menu item's name, a readable alias for the command line (or
// empty), and either its frame parameters and routine or a window action.
struct CommandEntry {
  std::string_view name;
  std::string_view alias;
  FrameParams params;
  CommandRoutine run = nullptr;  // null only with a window action
  bool needsWindow = false;      // only meaningful with a window to show in
  WindowAction action = WindowAction::none;

  constexpr CommandEntry(std::string_view itemName, std::string_view itemAlias, FrameCommand command)
      : name(itemName), alias(itemAlias), params(command.params), run(command.run) {}
  constexpr CommandEntry(std::string_view itemName, std::string_view itemAlias, CommandRoutine routine,
                         bool windowOnly = false)
      : name(itemName), alias(itemAlias), run(routine), needsWindow(windowOnly) {}
  constexpr CommandEntry(std::string_view itemName, WindowAction windowAction)
      : name(itemName), needsWindow(true), action(windowAction) {}
};

std::span<const CommandEntry> commandTable();

// The entry whose menu item name or alias is `key`, letter for letter; null if none.
const CommandEntry* findCommand(std::string_view key);

}  // namespace quorvel
