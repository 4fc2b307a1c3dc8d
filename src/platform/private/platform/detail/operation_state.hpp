#pragma once
// The shared state of an Operation, for the adapters that run one.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/detail/timeout.hpp"
#include "platform/handles.hpp"
#include "platform/operation.hpp"
#include "platform/result.hpp"

namespace zel::platform {

struct Operation::State {
  gobj<GCancellable> cancellable{g_cancellable_new()};
  bool answered = false;   // the callback has run, or never will
  bool timed_out = false;  // the time limit cancelled the operation
  detail::Timeout limit;
  // Runs when the time limit passes, after the cancellable is cancelled: the adapter answers
  // TimedOut at once rather than wait for the cancelled call to wind down.
  std::function<void()> on_expire;
  // Runs once when the owner cancels (an operation the program runs itself).
  std::function<void()> on_cancel;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The owner's handle to the operation.
  static Operation handle(std::shared_ptr<State> state) { return Operation{std::move(state)}; }

  // Cancels the operation once `limit` has passed, on the calling thread's context.
  void set_time_limit(std::chrono::milliseconds limit);
  void stop_limit();
  // The owner gave up: the callback must not run.
  void cancel();
  // True exactly once, when the callback may run: neither answered nor cancelled before.
  bool take_answer();
  // The error for an operation that ended because it was cancelled (by its owner or its limit).
  Error interruption(const char* what) const;
};

}  // namespace zel::platform
