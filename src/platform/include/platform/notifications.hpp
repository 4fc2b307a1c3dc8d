#pragma once
// Desktop notifications through the freedesktop notification service on the session bus.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace zel::platform {

// An action the user may invoke on a notification: its key, which names it in ActionInvoked, and
// its label. The key "default" is the click on the notification itself.
struct NotificationAction {
  std::string key;
  std::string label;
};

struct Notification {
  std::string app_name;
  std::string icon;  // a themed icon name, or empty
  std::string title;
  std::string body;  // plain text
  // The server's id of a notification this one takes the place of (on the screen, as one
  // notification); 0 for a new one.
  std::uint32_t replaces_id = 0;
  // Offered only where the server's capabilities list "actions"; elsewhere the notification has
  // none.
  std::vector<NotificationAction> actions = {};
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

// The user invoked the action `key` on the notification the server shows under `id`: whichever
// program's notification that is (the server's ids are its own, across programs).
using NotificationActionHandler = std::function<void(std::uint32_t id, const std::string& key)>;

// Listens to the notification server's ActionInvoked signals on the session bus, from the moment
// the bus is connected (asynchronously) until the listener goes. The handler runs on the context
// that was the calling thread's when listen_notification_actions was called, the listener goes on
// that thread, and the handler is not called once it has gone. Without a session bus it hears
// nothing.
class NotificationActionListener {
 public:
  NotificationActionListener() = default;
  NotificationActionListener(NotificationActionListener&&) noexcept;
  NotificationActionListener& operator=(NotificationActionListener&&) noexcept;
  ~NotificationActionListener();

  struct State;

 private:
  friend NotificationActionListener listen_notification_actions(NotificationActionHandler);
  explicit NotificationActionListener(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

[[nodiscard]] NotificationActionListener listen_notification_actions(
    NotificationActionHandler handler);

// "&", "<" and ">" as the markup of notification bodies writes them.
std::string escape_markup(std::string_view text);

}  // namespace zel::platform
