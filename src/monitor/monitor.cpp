/*
 * Ties the poller's lifetime to its own worker: starting posts a task that creates it there, and
 * stopping the worker releases it.
 */
#include "monitor/monitor.hpp"

#include <utility>

#include "monitor/poller.hpp"

namespace zel::monitor {

Monitor::Monitor(platform::Worker worker, platform::Worker tasks, MonitorSettings settings,
                 KeychainEntry token_entry, notify::Notifier notifier, TrayView view)
    : worker_(std::move(worker)),
      tasks_(std::move(tasks)),
      links_(std::make_shared<MonitorLinks>(std::move(settings), std::move(token_entry),
                                            std::move(notifier), std::move(view))) {}

// Stops only the poller's worker, for at most a second; `tasks_` is shared and left alone.
Monitor::~Monitor() {
  (void)stop(std::chrono::milliseconds(1000));
}

void Monitor::start() {
  if (std::exchange(started_, true)) return;
  // The task copies the worker and the links instead of capturing `this`, so it does not depend on
  // the Monitor still existing.
  worker_.post([worker = worker_, links = links_] {
    auto poller = std::make_shared<Poller>(worker, links);
    // The poller goes with the worker, on the worker.
    worker.on_stop([poller]() mutable { poller.reset(); });
    poller->start();
  });
}

platform::Result<void> Monitor::stop(std::chrono::milliseconds deadline) {
  return worker_.stop(deadline);
}

}  // namespace zel::monitor
