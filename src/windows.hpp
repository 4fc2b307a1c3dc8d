#pragma once
// The main window and the program's secondary windows.
#include <cstddef>
#include <string>
#include <string_view>

#include "navigation.hpp"
#include "platform/app_handle.hpp"
#include "platform/result.hpp"
#include "schedule.hpp"

namespace zel {

// The build-time host settings as the navigation policies take them.
HostConfig host_config();

// Creates the main window on the console and starts its load watchdog. A window that cannot be
// created is returned as the error.
platform::Status create_main_window(platform::AppHandle app, const Schedule& schedule);

// Shows, un-minimizes and focuses the main window; each failure is ignored.
void show_main(platform::AppHandle app);

// Opens the window for a URL the main window's policy sent away, or reuses the one already open.
// Failures are ignored.
void open_auth_window(platform::AppHandle app, const std::string& url);
void open_terminal_window(platform::AppHandle app, const std::string& url);
void open_child_window(platform::AppHandle app, const std::string& url, bool page_drops,
                       const std::string& title);

}  // namespace zel
