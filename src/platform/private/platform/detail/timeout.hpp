#pragma once
// The platform's one time-out source: timers, operation time limits, the tray's registration check
// and the local receiver's limits are all built on it.
#include <glib.h>

#include <chrono>
#include <functional>

#include "platform/handles.hpp"

namespace zel::platform::detail {

// Runs `callback` once on `context` (nullptr: the global default context) when `delay` has
// passed, unless the Timeout goes first: cancelled or destroyed, it never fires. It is cancelled
// and destroyed on the thread that runs `context`; the callback may destroy the Timeout that runs
// it. A callback that throws ends quietly: the exception never reaches GLib.
class Timeout {
 public:
  Timeout() = default;
  Timeout(GMainContext* context, std::chrono::milliseconds delay, std::function<void()> callback);
  ~Timeout() { cancel(); }
  Timeout(Timeout&&) noexcept = default;
  Timeout& operator=(Timeout&& other) noexcept;
  Timeout(const Timeout&) = delete;
  Timeout& operator=(const Timeout&) = delete;

  void cancel();

 private:
  gsource source_;
};

}  // namespace zel::platform::detail
