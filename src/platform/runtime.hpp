#pragma once
// The worker runtime: where work that must not run on the UI thread goes.
//
// Every worker thread has its own main context pushed as its thread-default, so code running there
// may make synchronous GIO, D-Bus or HTTP calls and create objects whose callbacks belong to that
// thread.
#include <functional>

namespace zel::runtime {

// Queues `task` for one of the shared worker threads and returns at once; the task is not awaited.
// Meant for short tasks (a notification, a paste validation). Callable from any thread. A task that
// throws is dropped silently.
void spawn(std::function<void()> task);

// Starts `task` on a thread of its own, with a fresh main context pushed as the thread-default for
// the task's whole life: for tasks that live until the process ends (the monitor poller, the chat
// engine). Returns false when the thread could not be started.
bool spawn_long_lived(std::function<void()> task);

}  // namespace zel::runtime
