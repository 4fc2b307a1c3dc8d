#pragma once
// Timers on a GLib main context, behind platform::Timer.
#include <glib.h>

#include <chrono>

#include "platform/detail/timeout.hpp"
#include "platform/timer.hpp"

namespace zel::platform {

struct Timer::State {
  detail::Timeout timeout;

  // Runs `task` on `context` (nullptr: the global default context) once `delay` has passed.
  static Timer start(GMainContext* context, std::chrono::milliseconds delay, Task task);
};

}  // namespace zel::platform
