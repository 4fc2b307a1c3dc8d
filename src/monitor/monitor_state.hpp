#pragma once
// What the poller and the tray actions share (inside the monitor module).
#include <atomic>
#include <cstdint>

#include "monitor/monitor.hpp"
#include "platform/worker.hpp"

namespace zel::monitor {

struct MonitorState {
  MonitorState(platform::Worker worker, TrayView view, Schedule schedule)
      : worker(std::move(worker)), view(std::move(view)), schedule(schedule) {}

  platform::Worker worker;
  TrayView view;
  Schedule schedule;
  // Moves on (UI thread) whenever monitoring is stopped: a cycle that began before shows nothing
  // of its result, so it cannot put its clusters back over the stopped state.
  std::atomic<std::uint64_t> epoch{0};
};

}  // namespace zel::monitor
