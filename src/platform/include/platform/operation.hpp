#pragma once
// A handle to an asynchronous operation in flight (an HTTP request, a keychain call).
#include <memory>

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
  ~Operation();
  Operation(Operation&&) noexcept = default;
  Operation& operator=(Operation&& other) noexcept;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  void cancel();
  void detach() { state_.reset(); }
  // Started, and neither answered nor cancelled yet.
  bool pending() const;

 private:
  std::shared_ptr<detail::OperationState> state_;
};

}  // namespace zel::platform
