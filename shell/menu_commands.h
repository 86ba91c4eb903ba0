// The menu tree joined with the command table: every leaf of the tree runs a
// row of the table or is a declared placeholder, and every row is a leaf.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "shell/command_table.h"
#include "shell/menu_tree.h"

namespace quorvel {

struct MenuJoin {
  // By position in the tree: the row the item runs; null for submenus,
  // separators and placeholders.
  std::vector<const CommandEntry*> commands;
  // One line for each disagreement of the two; the program must not start
  // with any.
  std::vector<std::string> problems;
};

// Whether item i of `tree` opens a submenu: the next item lies deeper.
bool opensSubmenu(std::span<const MenuItem> tree, size_t i);

// Looks each leaf of `tree` up in `table` by its name (aliases are for the
// command line only).
MenuJoin joinMenus(std::span<const MenuItem> tree, std::span<const CommandEntry> table);

}  // namespace quorvel
