/*
 * Settles which comes first for an asynchronous operation, its answer or its owner's cancel: the
 * shared `answered` flag lets take_answer succeed at most once. The time limit cancels the call
 * but leaves that flag alone, so a timeout can still be answered. Destroying an Operation cancels
 * it unless detach came first.
 */
#include <utility>

#include "platform/detail/operation_state.hpp"

namespace zel::platform {

void Operation::State::set_time_limit(std::chrono::milliseconds ms) {
  // The limit is a member: it never fires once this is gone.
  limit = detail::Timeout(g_main_context_get_thread_default(), ms, [this] {
    timed_out = true;
    g_cancellable_cancel(cancellable.get());
    // Emptied before it runs, as take_answer and cancel clear on_expire and may be reached from
    // inside it.
    if (auto expire = std::exchange(on_expire, nullptr)) expire();
  });
}

void Operation::State::stop_limit() {
  limit.cancel();
}

void Operation::State::cancel() {
  // Set first, so that an answer set off by the cancelling below is turned away by take_answer.
  answered = true;
  on_expire = nullptr;
  stop_limit();
  g_cancellable_cancel(cancellable.get());
  if (auto own = std::exchange(on_cancel, nullptr)) own();
}

bool Operation::State::take_answer() {
  if (answered) return false;
  answered = true;
  on_expire = nullptr;
  stop_limit();
  return true;
}

Error Operation::State::interruption(const char* what) const {
  if (timed_out) return error(Errc::TimedOut, std::string(what) + " did not finish in time");
  return error(Errc::Cancelled, std::string(what) + " was cancelled");
}

Operation::Operation() = default;
Operation::Operation(std::shared_ptr<State> state) : state_(std::move(state)) {}
Operation::Operation(std::function<void()> cancel) : state_(std::make_shared<State>()) {
  state_->on_cancel = std::move(cancel);
}
Operation::Operation(Operation&&) noexcept = default;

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

// Lets go without cancelling, so the operation may still answer.
void Operation::detach() {
  state_.reset();
}

bool Operation::pending() const {
  return state_ && !state_->answered;
}

}  // namespace zel::platform
