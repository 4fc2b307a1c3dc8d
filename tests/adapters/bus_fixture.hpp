#pragma once
// Helpers for tests that run in the private session of with-session.sh.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zel::test {

// Polls `done` every 10 ms until it holds or `limit` has passed; returns its last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// One Notify call as the notification server recorded it.
struct NotifyCall {
  std::string app_name;
  guint32 replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  gsize hint_count = 0;
  gint32 expire_timeout = 0;
};

// The Notify calls the server has received since the last clear_notify_calls().
std::vector<NotifyCall> notify_calls();
void clear_notify_calls();
// What the notification server answers to GetCapabilities from now on.
void set_notify_capabilities(const std::vector<std::string>& capabilities);

// The user invokes the action `key` on the notification `id`: the notification server emits
// ActionInvoked.
void invoke_notification_action(guint32 id, const std::string& key);
// Another program on the bus emits an ActionInvoked signal of the same shape, path and interface,
// from a connection of its own.
void invoke_notification_action_as_another_program(guint32 id, const std::string& key);

// File name of this test program's executable.
std::string executable_name();

// Owns a well-known name on a connection of its own and never answers a call made to it: a
// service that hangs.
class HungService {
 public:
  explicit HungService(const char* name);
  ~HungService();
  HungService(const HungService&) = delete;
  HungService& operator=(const HungService&) = delete;
  bool owned() const { return owned_; }

 private:
  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  bool owned_ = false;
};

}  // namespace zel::test
