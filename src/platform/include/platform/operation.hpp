#pragma once
// A handle to an asynchronous operation in flight (an HTTP request, a keychain call).
#include <functional>
#include <memory>
#include <utility>

namespace zel::platform {

namespace detail {
struct OperationState;
}

// Dropping the handle, or cancel(), cancels the operation: its callback is then never called.
// detach() lets it run to its end without a handle. A handle is used on the thread that started
// the operation, where its callback also runs.
class [[nodiscard]] Operation {
 public:
  Operation() = default;
  explicit Operation(std::shared_ptr<detail::OperationState> state) : state_(std::move(state)) {}
  // An operation of the caller's own making: `cancel` runs once when the handle is cancelled or
  // dropped, never after detach().
  explicit Operation(std::function<void()> cancel) : on_cancel_(std::move(cancel)) {}
  ~Operation();
  Operation(Operation&& other) noexcept
      : state_(std::move(other.state_)), on_cancel_(std::exchange(other.on_cancel_, nullptr)) {}
  Operation& operator=(Operation&& other) noexcept;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  void cancel();
  void detach() {
    state_.reset();
    on_cancel_ = nullptr;
  }
  // Started, and neither answered nor cancelled yet.
  bool pending() const;

 private:
  std::shared_ptr<detail::OperationState> state_;
  std::function<void()> on_cancel_;
};

}  // namespace zel::platform
