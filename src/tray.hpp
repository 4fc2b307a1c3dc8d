#pragma once
// The tray icon "main", its first menu, the menu and icon dispatch, and the main window's close
// handler.
#include <string>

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

}  // namespace zel
