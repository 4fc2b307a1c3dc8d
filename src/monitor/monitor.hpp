#pragma once
// The cluster monitor's entry points for the rest of the program. The monitor produces what the
// tray should show (TrayState); the tray module shows it.
#include <functional>

#include "monitor/poller_core.hpp"
#include "platform/app_handle.hpp"
#include "platform/result.hpp"

namespace zel::monitor {

// Shows a monitor state in the tray. Called on the UI thread.
using TrayView = std::function<void(const TrayState&)>;

// Starts the poller on a worker of its own: the first cycle at once, each next one a poll
// interval after the previous cycle's work ended, until stop_poller. Needs the program's services
// (services.hpp). A worker that cannot start is the error.
platform::Status spawn_poller(const platform::AppHandle& app, TrayView view);

// At quit: stops the poller's worker within `deadline`. Nothing when none was started.
void stop_poller(const platform::AppHandle& app, Millis deadline);

// Tray actions, UI thread.
void paste_token_from_clipboard(const platform::AppHandle& app);
void stop_monitoring(const platform::AppHandle& app);

}  // namespace zel::monitor
