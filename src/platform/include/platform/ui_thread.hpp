#pragma once
// Carrying work to the UI thread (the thread that runs the main loop of the default context).
#include <chrono>
#include <functional>

#include "platform/result.hpp"
#include "platform/timer.hpp"

namespace zel::platform {

// Marks the calling thread as the UI thread (the shell does this when it is created).
void set_ui_thread();
bool on_ui_thread();

// Any thread: runs `task` on the UI thread on a later turn of its main loop; never inline. A task
// that never runs is still destroyed (with whatever it captured) when its source is dropped.
void post_to_ui(std::function<void()> task);

// Any thread: runs `task` on the UI thread and waits until it has run. Inline on the UI thread.
// Closed when the task was dropped without running (the main loop has ended).
Result<void> call_on_ui(std::function<void()> task);

// UI thread: runs `task` there once `delay` has passed, unless the timer goes first.
Timer ui_timer(std::chrono::milliseconds delay, std::function<void()> task);

// The shell calls this when its main loop ends: later call_on_ui calls fail with Closed at once,
// and callers still waiting for a task that has not begun are released with Closed.
void ui_loop_ended();

}  // namespace zel::platform
