#pragma once
// Workers: threads that each run a main loop of their own, for work that must not run on the UI
// thread. A worker's context is the thread-default context on its thread, so asynchronous I/O
// started there (HTTP, WebSocket, keychain, D-Bus) answers there, and one slow peer never blocks
// the rest of the worker's work.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/result.hpp"
#include "platform/timer.hpp"

namespace zel::platform {

// A handle to a worker; cheap to copy. The worker runs until stop() is called on any copy. Its
// thread is the worker's until joined: by a stop() that sees it end, or else when the last handle
// goes.
class Worker {
 public:
  // Starts a thread named `name` (at most 15 bytes show in process listings).
  static Result<Worker> start(const std::string& name);

  // Any thread. Runs `task` on the worker after every task posted before it. A task posted after
  // stop() has begun is dropped without running.
  void post(Task task) const;

  // Any thread. Runs `task` on the worker once `delay` has passed, unless the timer is cancelled
  // or dropped first.
  Timer after(std::chrono::milliseconds delay, Task task) const;

  // Any thread. `cleanup` runs on the worker when stop() begins, before the loop ends; the latest
  // registered runs first. Owners of state that lives on the worker release it here.
  void on_stop(Task cleanup) const;

  // True on the worker's own thread.
  bool is_current() const;

  // Any thread but the worker's own. Runs the stop clean-ups, drops the tasks that have not
  // started, ends the loop and joins the thread, waiting at most `deadline`. A task still running
  // at the deadline is left to finish and the worker ends after it: TimedOut, and a later stop()
  // waits for it again. Stopping a stopped worker does nothing.
  Result<void> stop(std::chrono::milliseconds deadline) const;

  // The thread's side (worker_glib.cpp).
  struct State;

 private:
  explicit Worker(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace zel::platform
