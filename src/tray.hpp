#pragma once
// The tray module: the icon "main" and everything it shows (picture, tooltip, menu), the menu and
// icon dispatch, and the main window's close handler. The monitor hands it the states to show.
#include <string>

#include "monitor/poller_core.hpp"
#include "platform/app_handle.hpp"
#include "platform/result.hpp"
#include "platform/tray.hpp"

namespace zel {

inline constexpr const char* TRAY_ID = "main";

// Creates the first menu and the tray icon and attaches the main window's close handler. A menu,
// picture or icon that cannot be made is returned as the error.
platform::Status setup_tray(platform::AppHandle app);

// What a menu choice does; unknown ids do nothing.
void dispatch_menu(platform::AppHandle app, const std::string& id);

// A left-button release shows the main window; every other icon event does nothing.
void on_icon_event(platform::AppHandle app, const platform::IconEvent& event);

// UI thread. Shows a monitor state: the picture of its level, the header as tooltip, and a whole
// new menu. Does nothing when there is no tray icon; every failure leaves that part as it was.
void set_tray(const monitor::TrayState& state);

}  // namespace zel
