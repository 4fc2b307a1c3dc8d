/*
 * Builds platform::Timer on detail::Timeout through one chain of ownership: resetting the Timer's
 * State destroys the Timeout, which destroys the GLib source, so an empty or moved-from Timer
 * cancels nothing.
 */
#include <memory>
#include <utility>

#include "platform/detail/timer.hpp"
#include "platform/handles.hpp"

namespace zel::platform {

Timer Timer::State::start(GMainContext* context, std::chrono::milliseconds delay, Task task) {
  auto state = std::make_unique<State>();
  state->timeout = detail::Timeout(context, delay, std::move(task));
  return Timer{std::move(state)};
}

Timer::Timer() = default;
Timer::Timer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Timer::Timer(Timer&& other) noexcept = default;

Timer::~Timer() {
  cancel();
}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Timer::cancel() {
  state_.reset();
}

Timer local_timer(std::chrono::milliseconds delay, Task task) {
  if (!task) return Timer{};
  // The calling thread's default context, or else the global one; this reference ends with the
  // call, so the timer does not keep the context alive.
  const gcontext context{g_main_context_ref_thread_default()};
  return Timer::State::start(context.get(), delay, std::move(task));
}

}  // namespace zel::platform
