#pragma once
// One line of a menu as plain data: the program builds menus as lists of these and the tray turns
// them into a native menu.
#include <string>

namespace zel {

struct MenuEntry {
  enum class Kind { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;        // empty for separators
  std::string text;      // empty for separators
  bool enabled = false;  // false for separators and informational lines
  bool operator==(const MenuEntry&) const = default;
};

}  // namespace zel
