#pragma once
// Desktop notifications: the one way the program's native code shows one.
#include <string_view>

#include "platform/app_handle.hpp"
#include "platform/worker.hpp"

namespace zel::notify {

// Shows one notification under the name "ZelConsole" with `title` as its summary and `body` as its
// text, both passed on unchanged (no markup escaping). Copies both texts and returns at once: the
// call to the notification service runs on the program's shared worker. Callable from any thread.
// Failures (no session bus, no notification service, a refusal, no worker) are dropped.
void show(const platform::AppHandle& app, std::string_view title, std::string_view body);

// The same on a given worker.
void show_on(const platform::Worker& worker, std::string_view title, std::string_view body);

}  // namespace zel::notify
