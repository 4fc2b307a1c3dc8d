#include <gio/gio.h>

#include <memory>

#include "platform/handles.hpp"
#include "platform/notifications.hpp"

namespace zel::platform {
namespace {

std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gstr fixed{g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))};
  return fixed.get();
}

struct Send {
  Notification notification;
  int limit_ms = 0;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer) {
  gerror error;
  gvariant reply{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(error))};
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Send> send{static_cast<Send*>(data)};
  gerror error;
  gobj<GDBusConnection> bus{g_bus_get_finish(result, out(error))};
  if (!bus) return;
  const Notification& n = send->notification;
  const std::string title = valid_utf8(n.title);
  const std::string body = valid_utf8(n.body);
  GVariant* args = g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0u, n.icon.c_str(),
                                 title.c_str(), body.c_str(), nullptr, nullptr, -1);
  g_dbus_connection_call(bus.get(), "org.freedesktop.Notifications",
                         "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                         send->limit_ms, nullptr, on_reply, nullptr);
}

}  // namespace

void send_notification(Notification notification, std::chrono::milliseconds limit) {
  auto* send = new Send{std::move(notification), static_cast<int>(limit.count())};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, send);
}

}  // namespace zel::platform
