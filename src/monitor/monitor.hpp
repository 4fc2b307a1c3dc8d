#pragma once
// The cluster monitor's entry points for the rest of the program.
#include <string>
#include <vector>

#include "monitor/summary.hpp"
#include "platform/app_handle.hpp"

namespace zel::monitor {

// Starts the poller on a thread of its own; it runs until the process ends. False when the
// thread could not be started.
bool spawn_poller(const platform::AppHandle& app);

// Sets the tray picture by level, the tooltip to `header`, and replaces the whole tray menu. Any
// thread: the work runs on the UI thread and the caller waits until the new menu exists. Does
// nothing when there is no tray icon "main"; every failure is swallowed.
void set_tray(const platform::AppHandle& app, TrayLevel level, const std::string& header,
              const std::vector<ClusterRow>& rows, bool token_flag);

// Tray actions, UI thread.
void paste_token_from_clipboard(const platform::AppHandle& app);
void stop_monitoring(const platform::AppHandle& app);

}  // namespace zel::monitor
