#pragma once
// The main window and the program's secondary windows.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "navigation.hpp"
#include "platform/app_handle.hpp"
#include "platform/result.hpp"
#include "platform/window.hpp"
#include "schedule.hpp"

namespace zel {

// The build-time host settings as the navigation policies take them.
HostConfig host_config();

// Creates the main window on the console and starts its load watchdog. A window that cannot be
// created is returned as the error. `first_load_ended` runs once, when the window's first page has
// loaded or its load has failed.
platform::Status create_main_window(platform::AppHandle app, const Schedule& schedule,
                                    std::function<void()> first_load_ended = {});

// Shows, un-minimizes and focuses the main window; each failure is ignored. A window that shows a
// failed load tries the console again first, unless `retry` is false.
void show_main(platform::AppHandle app, bool retry = true);

// The tray's reload: the console page reloads; a failed load is replaced by a new request for the
// console. Then the window is shown.
void reload_main(platform::AppHandle app);

// The main window's page for a console it could not reach (nullopt for an address that is not on
// the web, for which the engine's page stays).
std::optional<std::string> main_failure_page(const platform::LoadFailure& failure);

// Opens the window for a URL the main window's policy sent away, or reuses the one already open.
// Failures are ignored.
void open_auth_window(platform::AppHandle app, const std::string& url);
void open_terminal_window(platform::AppHandle app, const std::string& url);
void open_child_window(platform::AppHandle app, const std::string& url, bool page_drops,
                       const std::string& title);

}  // namespace zel
