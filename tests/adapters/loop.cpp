/*
 * Gives a test its own GLib main context and drives it by hand on the calling thread. While the
 * object lives the context is thread-default, so GIO operations started on this thread report back
 * to it, and their callbacks run as run_until, run_for or the destructor iterates it.
 */
#include "loop.hpp"

namespace zel::test {

OwnContext::OwnContext() : context_(g_main_context_new()) {
  g_main_context_push_thread_default(context_);
}

OwnContext::~OwnContext() {
  // Let cancelled operations report back before the context goes.
  for (int i = 0; i < 100 && g_main_context_iteration(context_, FALSE); ++i) {
  }
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

bool OwnContext::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const gint64 deadline = g_get_monotonic_time() + limit.count() * 1000;
  bool alarm = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &alarm, nullptr);
  g_source_attach(timer, context_);
  // Conditions that other threads change wake nobody: look again every few milliseconds.
  GSource* tick = g_timeout_source_new(5);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context_);
  // Asked before the first iteration: a condition that already holds returns true with nothing
  // dispatched.
  bool result = done();
  while (!result && !alarm && g_get_monotonic_time() < deadline) {
    // Blocks until some source is ready; the tick keeps that to about 5 ms.
    g_main_context_iteration(context_, TRUE);
    result = done();
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  // The timer's callback writes to the local alarm, so it must not outlive this call.
  g_source_destroy(timer);
  g_source_unref(timer);
  return result;
}

void OwnContext::run_for(std::chrono::milliseconds time) {
  run_until([] { return false; }, time);
}

}  // namespace zel::test
