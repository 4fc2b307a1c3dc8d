#pragma once
// Timers: a task that runs once on a thread's main context after a delay, unless its handle goes
// first. Workers make them with Worker::after, the UI thread with ui_timer, any thread that runs
// a context of its own with local_timer.
#include <chrono>
#include <functional>
#include <memory>

namespace zel::platform {

using Task = std::function<void()>;

// Fires once unless the handle is cancelled or dropped first. Handles are made, cancelled and
// dropped on the thread the timer fires on.
class Timer {
 public:
  Timer();
  ~Timer();
  Timer(Timer&& other) noexcept;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void cancel();

  // The adapters' side of a timer (platform/detail/timer.hpp).
  struct State;

 private:
  explicit Timer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Runs `task` on the calling thread's thread-default main context (a worker's, a test's own, or
// the UI thread's) once `delay` has passed, unless the timer goes first. The thread must run that
// context for the task to run.
Timer local_timer(std::chrono::milliseconds delay, Task task);

}  // namespace zel::platform
