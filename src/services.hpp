#pragma once
// The program's workers, registered with the application for its whole life. The monitor keeps
// its own (monitor.hpp); short tasks (a notification, a token validation) share `tasks`.
#include "platform/app_handle.hpp"
#include "platform/result.hpp"
#include "platform/worker.hpp"
#include "schedule.hpp"

namespace zel {

struct Services {
  platform::Worker tasks;
  Schedule schedule;
};

// Starts the shared worker and registers the services. A worker that cannot start is the error.
platform::Status start_services(const platform::AppHandle& app, const Schedule& schedule);

// The registered services, or nullptr before start_services.
std::shared_ptr<Services> services(const platform::AppHandle& app);

// At quit, before windows and tray go: the chat's worker (the chat stays signed in), the
// monitor's, then the shared one, each within a short deadline.
void stop_services(const platform::AppHandle& app);

}  // namespace zel
