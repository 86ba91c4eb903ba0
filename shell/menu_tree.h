// The window's menu tree, in menu-bar order.
#pragma once

#include <span>
#include <string_view>

namespace quorvel {

struct MenuItem {
  int level;                 // 1: on the menu bar
  std::string_view name;     // the item's name, also its action's objectName
  std::string_view caption;  // "-" is a separator; "&" marks the access key
  bool visible;
  bool placeholder = false;  // a leaf that runs nothing, on purpose
};

std::span<const MenuItem> menuTree();

// The caption of the item `name`, or empty.
std::string_view menuCaption(std::string_view name);

}  // namespace quorvel
