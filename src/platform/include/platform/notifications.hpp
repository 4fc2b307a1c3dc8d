#pragma once
// Desktop notifications through the freedesktop notification service on the session bus.
#include <chrono>
#include <string>

namespace zel::platform {

struct Notification {
  std::string app_name;
  std::string icon;  // a themed icon name, or empty
  std::string title;
  std::string body;  // passed on unchanged
};

// Sends one Notify call, asynchronously on the calling thread's context, and reports nothing: no
// session bus, no notification service, a refusal or no answer within `limit` all end quietly.
// Text that is not UTF-8 is repaired (U+FFFD) rather than refused by the bus.
void send_notification(Notification notification, std::chrono::milliseconds limit);

}  // namespace zel::platform
