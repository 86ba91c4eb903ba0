/*
 * Cross-checks the menu tree and the command table and pairs each tree position with the row it
 * runs. The first loop sorts items into leaves and the rest and collects the leaf names; the
 * second tests the rows against that set, so it has to come after. Disagreements are gathered as
 * text and the walk goes on, so one call reports them together.
 */
#include "shell/menu_commands.h"

#include <set>

namespace quorvel {

bool opensSubmenu(std::span<const MenuItem> tree, size_t i) {
  return i + 1 < tree.size() && tree[i + 1].level > tree[i].level;
}

MenuJoin joinMenus(std::span<const MenuItem> tree, std::span<const CommandEntry> table) {
  MenuJoin join;
  join.commands.assign(tree.size(), nullptr);
  auto problem = [&join](std::string_view name, const char* what) {
    join.problems.push_back(std::string(name) + ": " + what);
  };
  auto rowNamed = [table](std::string_view name) -> const CommandEntry* {
    for (const CommandEntry& entry : table) {
      if (entry.name == name) return &entry;
    }
    return nullptr;
  };

  std::set<std::string_view> leaves;
  std::set<std::string_view> names;
  for (size_t i = 0; i < tree.size(); ++i) {
    const MenuItem& item = tree[i];
    // A repeated name is reported but still joined: both positions get the same row.
    if (!names.insert(item.name).second) problem(item.name, "more than one menu item of this name");
    const CommandEntry* entry = rowNamed(item.name);
    if (opensSubmenu(tree, i) || item.caption == "-") {
      if (entry) problem(item.name, "a submenu or separator has a command");
      if (item.placeholder) problem(item.name, "a submenu or separator is declared a placeholder");
      continue;
    }
    leaves.insert(item.name);
    if (item.placeholder) {
      if (entry) problem(item.name, "a placeholder has a command");
    } else if (!entry) {
      problem(item.name, "the menu item has no command in the table");
    }
    // Also null for a leaf whose row is missing, reported just above.
    join.commands[i] = item.placeholder ? nullptr : entry;
  }
  for (const CommandEntry& entry : table) {
    if (!leaves.count(entry.name)) problem(entry.name, "the command has no menu item");
    // Either a callable or a window action is enough.
    if (!entry.run && entry.action == WindowAction::none) problem(entry.name, "the command runs nothing");
  }
  return join;
}

}  // namespace quorvel
