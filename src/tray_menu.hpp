#pragma once
// The tray menus as plain lists of entries; the tray adapter turns them into a native menu and
// dispatches on the ids.
#include <cstddef>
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

// Open console, chat, reload, sign out, separator, quit. `unread`: the chat messages unread, which
// the chat item shows (chat_item_text).
std::vector<MenuEntry> first_menu(bool korean, std::size_t unread = 0);

// The menu set_tray builds: the header, the first MAX_TRAY_ROWS cluster lines, the fixed items and
// the monitor-token items.
std::vector<MenuEntry> monitor_menu(std::string_view header, const std::vector<ClusterRow>& rows,
                                    bool token_flag, bool korean, std::size_t unread = 0);

// The chat item: "대화" ("Chat"), and with unread messages their count, "대화 (3)" (up to "99+").
std::string chat_item_text(bool korean, std::size_t unread);

// The tray's tooltip: `base` (the product's name, or the monitor's header), and with unread chat
// messages a second line that says how many: "읽지 않은 메시지 3개", "3 unread messages".
std::string tray_tooltip(std::string_view base, std::size_t unread, bool korean);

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
