#pragma once
// Desktop notifications: the one way the program's native code shows one.
#include <string_view>

namespace zel::notify {

// Shows one notification under the name "ZelConsole" with `title` as its summary and `body` as its
// text, both passed on unchanged (no markup escaping). Copies both texts and returns at once: the
// call to the notification service runs on a worker of the runtime. Callable from any thread.
// Failures (no session bus, no notification service, a refusal) are dropped.
void show(std::string_view title, std::string_view body);

}  // namespace zel::notify
