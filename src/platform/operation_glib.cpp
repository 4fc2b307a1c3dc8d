#include "platform/detail/operation_state.hpp"

namespace zel::platform {
namespace detail {

void OperationState::set_time_limit(std::chrono::milliseconds ms) {
  stop_limit();
  limit = g_timeout_source_new(static_cast<guint>(ms.count() < 0 ? 0 : ms.count()));
  g_source_set_callback(
      limit,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<OperationState*>(data);
        self->timed_out = true;
        g_source_unref(self->limit);
        self->limit = nullptr;
        g_cancellable_cancel(self->cancellable.get());
        if (auto expire = std::move(self->on_expire)) expire();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(limit, g_main_context_get_thread_default());
}

void OperationState::stop_limit() {
  if (!limit) return;
  g_source_destroy(limit);
  g_source_unref(limit);
  limit = nullptr;
}

void OperationState::cancel() {
  answered = true;
  on_expire = nullptr;
  stop_limit();
  g_cancellable_cancel(cancellable.get());
}

bool OperationState::take_answer() {
  if (answered) return false;
  answered = true;
  on_expire = nullptr;
  stop_limit();
  return true;
}

Error OperationState::interruption(const char* what) const {
  if (timed_out) return error(Errc::TimedOut, std::string(what) + " did not finish in time");
  return error(Errc::Cancelled, std::string(what) + " was cancelled");
}

}  // namespace detail

Operation::~Operation() {
  cancel();
}

Operation& Operation::operator=(Operation&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
    on_cancel_ = std::exchange(other.on_cancel_, nullptr);
  }
  return *this;
}

void Operation::cancel() {
  if (state_) state_->cancel();
  state_.reset();
  if (auto cancel = std::move(on_cancel_)) cancel();
}

bool Operation::pending() const {
  return state_ && !state_->answered;
}

}  // namespace zel::platform
