#include "platform/detail/operation_state.hpp"

namespace zel::platform {
namespace detail {

void OperationState::set_time_limit(std::chrono::milliseconds ms) {
  // The limit is a member: it never fires once this is gone.
  limit = Timeout(g_main_context_get_thread_default(), ms, [this] {
    timed_out = true;
    g_cancellable_cancel(cancellable.get());
    if (auto expire = std::move(on_expire)) expire();
  });
}

void OperationState::stop_limit() {
  limit.cancel();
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
  }
  return *this;
}

void Operation::cancel() {
  if (state_) state_->cancel();
  state_.reset();
}

bool Operation::pending() const {
  return state_ && !state_->answered;
}

}  // namespace zel::platform
