#pragma once
// The tray icon "main" and everything it shows: its picture, tooltip and menu, and what its menu's
// items and its clicks do. The monitor hands it the states to show.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.hpp"
#include "platform/tray.hpp"
#include "tray_menu.hpp"
#include "tray_state.hpp"

namespace zel {

inline constexpr const char* TRAY_ID = "main";

// What the menu's items do (and a left click on a system-tray icon: open_main).
struct TrayActions {
  std::function<void()> open_main;
  std::function<void()> open_chat;
  std::function<void()> reload;
  std::function<void()> logout;
  std::function<void()> paste_token;
  std::function<void()> stop_monitor;
  std::function<void()> quit;
};

class TrayIcon {
 public:
  // UI thread. Creates the first menu and the icon; a menu, picture or icon that cannot be made is
  // the error.
  static platform::Result<std::unique_ptr<TrayIcon>> create(TrayActions actions);

  // UI thread. Shows a monitor state: the picture of its level, the header as tooltip, and a whole
  // new menu. A state equal to the one shown changes nothing; every failure leaves that part as
  // it was.
  void show(const TrayState& state);

  // UI thread. Shows how many chat messages are unread: a count on the chat item and a line in
  // the tooltip, none when there are none. A count that shows as the one shown changes nothing.
  void show_unread(std::size_t unread);

 private:
  explicit TrayIcon(std::shared_ptr<const TrayActions> actions) : actions_(std::move(actions)) {}
  // The tooltip and the menu of what is shown now.
  void show_text();

  std::shared_ptr<const TrayActions> actions_;
  std::unique_ptr<platform::Tray> tray_;
  std::optional<TrayState> shown_;
  std::size_t unread_ = 0;
};

// What a menu choice does; unknown ids do nothing.
void dispatch_menu(const TrayActions& actions, const std::string& id);

// A left-button release opens the main window; every other icon event does nothing.
void on_icon_event(const TrayActions& actions, const platform::IconEvent& event);

}  // namespace zel
