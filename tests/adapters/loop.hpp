#pragma once
// Running asynchronous operations to their end in a test: a main context of the test's own,
// thread-default while it lives, iterated until a condition holds or a time limit passes.
#include <gio/gio.h>

#include <chrono>
#include <functional>

namespace zel::test {

class OwnContext {
 public:
  OwnContext();
  ~OwnContext();
  OwnContext(const OwnContext&) = delete;
  OwnContext& operator=(const OwnContext&) = delete;

  GMainContext* get() const { return context_; }

  // Iterates until `done` holds or `limit` has passed; returns `done`'s last answer.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // Iterates for `time`.
  void run_for(std::chrono::milliseconds time);

 private:
  GMainContext* context_;
};

}  // namespace zel::test
