#pragma once
// Timers on a GLib main context, behind platform::Timer.
#include <glib.h>

#include <chrono>

#include "platform/worker.hpp"

namespace zel::platform::detail {

struct TimerState {
  GSource* source = nullptr;  // our reference; attached to the timer's context
  bool fired = false;
  TimerState() = default;
  TimerState(const TimerState&) = delete;
  TimerState& operator=(const TimerState&) = delete;
  ~TimerState() {
    if (source) g_source_unref(source);
  }
};

// Runs `task` on `context` (nullptr: the default context) once `delay` has passed.
Timer start_timer(GMainContext* context, std::chrono::milliseconds delay, Task task);

}  // namespace zel::platform::detail
