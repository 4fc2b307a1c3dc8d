#pragma once
// Desktop notifications through the freedesktop notification service on the session bus.
#include <chrono>
#include <string>
#include <string_view>

namespace zel::platform {

struct Notification {
  std::string app_name;
  std::string icon;  // a themed icon name, or empty
  std::string title;
  std::string body;  // plain text
};

// Sends one Notify call, asynchronously on the calling thread's context, and reports nothing: no
// session bus, no notification service, a refusal or no answer within `limit` each end quietly.
// The body is text, never markup: when the server renders markup in bodies (its capabilities list
// "body-markup", or it does not say), "&", "<" and ">" are escaped so that the text shows as
// written. Text that is not UTF-8 is repaired (U+FFFD) rather than refused by the bus.
void send_notification(Notification notification, std::chrono::milliseconds limit);

// "&", "<" and ">" as the markup of notification bodies writes them.
std::string escape_markup(std::string_view text);

}  // namespace zel::platform
