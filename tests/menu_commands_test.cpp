// The menu tree joined with the command table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/menu_commands.h"

namespace quorvel {
namespace {

using Problems = std::vector<std::string>;

// The join returns one entry per menu item, at the same index as in the tree. The entry is null
// for submenus, separators and placeholders, and points to the table row of the same name for the
// rest.
TEST(MenuJoin, EveryLeafRunsARowAndEveryRowIsALeaf) {
  const auto tree = menuTree();
  const MenuJoin join = joinMenus(tree, commandTable());
  EXPECT_EQ(join.problems, Problems{});
  // The loop indexes both lists by i, so differing sizes must stop the test here.
  ASSERT_EQ(join.commands.size(), tree.size());
  for (size_t i = 0; i < tree.size(); ++i) {
    const bool leaf = !opensSubmenu(tree, i) && tree[i].caption != "-" && !tree[i].placeholder;
    ASSERT_EQ(join.commands[i] != nullptr, leaf) << tree[i].name;
    if (leaf) {
      EXPECT_EQ(join.commands[i]->name, tree[i].name);
    }
  }
}

// Gives a row a routine that is not null; the join reports a row with neither a routine nor a
// window action.
CommandResult doNothing(CommandContext&, const FrameParams&) { return {}; }

// The leading number is the nesting level: menuFile opens a submenu because the items after it are
// one level deeper. The last flag, set for "later", marks a placeholder.
constexpr MenuItem kTree[] = {
    {1, "menuFile", "File", true}, {2, "open", "Open", true},          {2, "sep", "-", true},
    {2, "menuEnd", "End", true},   {1, "later", "Later", false, true},
};

TEST(MenuJoin, TellsEveryDisagreement) {
  struct Case {
    const char* what;
    std::vector<MenuItem> tree;
    std::vector<CommandEntry> table;
    Problems problems;
  };
  const std::vector<MenuItem> tree(std::begin(kTree), std::end(kTree));
  const CommandEntry open{"open", "", &doNothing};
  // A row may carry a window action in place of a routine, and still agrees with its menu item.
  const CommandEntry end{"menuEnd", WindowAction::endProgram};
  // Returns a copy of the agreeing tree with item i replaced, leaving the shared tree intact for
  // the other cases.
  auto with = [&tree](size_t i, MenuItem item) {
    std::vector<MenuItem> t = tree;
    t[i] = item;
    return t;
  };
  // Problems are compared in order, those of menu items before those of table rows. A renamed row
  // is told from both sides: "open" has lost its command and "opne" has no item.
  const Case cases[] = {
      {"agreeing", tree, {open, end}, {}},
      {"a row renamed",
       tree,
       {{"opne", "", &doNothing}, end},
       {"open: the menu item has no command in the table", "opne: the command has no menu item"}},
      {"a row without a routine", tree, {{"open", "", nullptr}, end}, {"open: the command runs nothing"}},
      {"a row for a separator",
       tree,
       {open, end, {"sep", "", &doNothing}},
       {"sep: a submenu or separator has a command", "sep: the command has no menu item"}},
      {"a row for a placeholder", tree, {open, end, {"later", "", &doNothing}}, {"later: a placeholder has a command"}},
      {"a submenu declared a placeholder",
       with(0, {1, "menuFile", "File", true, true}),
       {open, end},
       {"menuFile: a submenu or separator is declared a placeholder"}},
      {"two items of one name",
       with(2, {2, "open", "Open", true}),
       {open, end},
       {"open: more than one menu item of this name"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joinMenus(c.tree, c.table).problems, c.problems) << c.what;
  }
}

}  // namespace
}  // namespace quorvel
