#pragma once
// Desktop notifications through the freedesktop notification service on the session bus.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace zel::platform {

struct Notification {
  std::string app_name;
  std::string icon;  // a themed icon name, or empty
  std::string title;
  std::string body;  // plain text
  // The server's id of a notification this one takes the place of (on the screen, as one
  // notification); 0 for a new one.
  std::uint32_t replaces_id = 0;
};

// What became of a Notify call: the id the server gave the notification it shows, or why there is
// none (Unavailable: no session bus or no notification service; TimedOut: no answer within the
// limit; Refused: the server answered with an error).
using NotificationShown = std::function<void(Result<std::uint32_t>)>;

// Sends one Notify call, asynchronously on the calling thread's context, and calls `shown` (when
// given) once, later, on that context with what became of it. The body is text, never markup: when
// the server renders markup in bodies (its capabilities list "body-markup", or it does not say),
// "&", "<" and ">" are escaped so that the text shows as written. Text that is not UTF-8 is
// repaired (U+FFFD) rather than refused by the bus.
void send_notification(Notification notification, std::chrono::milliseconds limit,
                       NotificationShown shown = {});

// "&", "<" and ">" as the markup of notification bodies writes them.
std::string escape_markup(std::string_view text);

}  // namespace zel::platform
