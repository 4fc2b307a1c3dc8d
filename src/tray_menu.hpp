#pragma once
// The tray menus as plain lists of entries; the tray adapter turns them into a native menu and
// dispatches on the ids.
#include <string>
#include <string_view>
#include <vector>

#include "tray_state.hpp"

namespace zel {

// One line of a menu as plain data: the program builds menus as lists of these and the tray turns
// them into a native menu.
struct MenuEntry {
  enum class Kind { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;        // empty for separators
  std::string text;      // empty for separators
  bool enabled = false;  // false for separators and informational lines
  bool operator==(const MenuEntry&) const = default;
};

inline constexpr std::size_t MAX_TRAY_ROWS = 12;

// The ids of the tray menu's items, on which the tray dispatches.
namespace menu_id {
inline constexpr const char* OPEN = "open";
inline constexpr const char* CHAT = "chat";
inline constexpr const char* RELOAD = "reload";
inline constexpr const char* LOGOUT = "logout";
inline constexpr const char* PASTE_TOKEN = "paste_token";
inline constexpr const char* STOP_MONITOR = "stop_monitor";
inline constexpr const char* QUIT = "quit";
inline constexpr const char* HEADER = "hdr";
inline constexpr const char* CLUSTER_PREFIX = "cl:";
}  // namespace menu_id

// Open console, chat, reload, sign out, separator, quit.
std::vector<MenuEntry> first_menu(bool korean);

// The menu set_tray builds: the header, the first MAX_TRAY_ROWS cluster lines, the fixed items and
// the monitor-token items.
std::vector<MenuEntry> monitor_menu(std::string_view header, const std::vector<ClusterRow>& rows,
                                    bool token_flag, bool korean);

// How a cluster status is shown: a coloured mark and a Korean label (the status itself when it
// is not a known one).
struct StatusDisplay {
  std::string mark;
  std::string label;
  bool operator==(const StatusDisplay&) const = default;
};
StatusDisplay status_display(std::string_view status);

// "{mark} {name} — {label}".
std::string cluster_line(const ClusterRow& row);

}  // namespace zel
