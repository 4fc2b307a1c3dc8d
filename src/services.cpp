#include "services.hpp"

#include "collab/collab.hpp"
#include "monitor/monitor.hpp"

namespace zel {
namespace {

// A worker still busy after this at quit is left to end on its own.
constexpr Millis STOP_DEADLINE{1000};

}  // namespace

platform::Status start_services(const platform::AppHandle& app, const Schedule& schedule) {
  auto tasks = platform::Worker::start("zel-tasks");
  if (!tasks.ok()) return tasks.error();
  app.manage(std::make_shared<Services>(Services{tasks.value(), schedule}));
  return platform::ok();
}

std::shared_ptr<Services> services(const platform::AppHandle& app) {
  return app.state<Services>();
}

void stop_services(const platform::AppHandle& app) {
  // The chat first: it still shows notifications through the shared worker while it winds down.
  collab::stop(app, STOP_DEADLINE);
  monitor::stop_poller(app, STOP_DEADLINE);
  if (auto s = services(app)) (void)s->tasks.stop(STOP_DEADLINE);
}

}  // namespace zel
