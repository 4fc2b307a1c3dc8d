#include <memory>
#include <utility>

#include "platform/detail/timer.hpp"

namespace zel::platform {
namespace detail {
namespace {

struct TimerCall {
  Task task;
  std::shared_ptr<TimerState> state;
};

gboolean fire(gpointer data) {
  auto* call = static_cast<TimerCall*>(data);
  call->state->fired = true;
  try {
    call->task();
  } catch (...) {
    // A failing timer must not take the thread with it.
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

Timer start_timer(GMainContext* context, std::chrono::milliseconds delay, Task task) {
  auto state = std::make_shared<TimerState>();
  const auto ms = delay.count() < 0 ? 0 : delay.count();
  state->source = g_timeout_source_new(static_cast<guint>(ms));
  g_source_set_callback(state->source, fire, new TimerCall{std::move(task), state},
                        [](gpointer data) { delete static_cast<TimerCall*>(data); });
  g_source_attach(state->source, context);
  return Timer{std::move(state)};
}

}  // namespace detail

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
  if (!state_) return;
  if (state_->source) g_source_destroy(state_->source);
  state_.reset();
}

bool Timer::pending() const {
  return state_ && state_->source && !state_->fired && !g_source_is_destroyed(state_->source);
}

}  // namespace zel::platform
