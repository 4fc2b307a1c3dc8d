#pragma once
// A handle to an asynchronous operation in flight (an HTTP request, a keychain call, or one of the
// program's own).
#include <functional>
#include <memory>

namespace zel::platform {

// Dropping the handle, or cancel(), cancels the operation: its callback is then never called.
// detach() lets it run to its end without a handle. A handle is used on the thread that started
// the operation, where its callback also runs.
class [[nodiscard]] Operation {
 public:
  Operation();
  // An operation of the caller's own: `cancel` runs once, when the handle is cancelled or
  // dropped (never after detach()).
  explicit Operation(std::function<void()> cancel);
  ~Operation();
  Operation(Operation&&) noexcept;
  Operation& operator=(Operation&& other) noexcept;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  void cancel();
  void detach();
  // Started, and neither answered nor cancelled yet.
  bool pending() const;

  // The adapters' side of an operation (platform/detail/operation_state.hpp).
  struct State;

 private:
  explicit Operation(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace zel::platform
