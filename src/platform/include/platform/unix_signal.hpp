#pragma once
// Unix signals taken on the UI thread's main loop.
#include <functional>

namespace zel::platform {

// Any thread. From now on, each time the process receives `signum` (SIGHUP, SIGINT, SIGTERM,
// SIGUSR1, SIGUSR2 or SIGWINCH), `handler` runs on the UI thread on a later turn of its main
// loop, in place of the signal's default action. Several of them that come before it has run are
// taken once.
void on_unix_signal(int signum, std::function<void()> handler);

}  // namespace zel::platform
