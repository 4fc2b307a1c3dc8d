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
  NotificationShown shown;

  void tell(Result<std::uint32_t> outcome) const {
    if (shown) shown(std::move(outcome));
  }
};

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";

Error call_error(const GError* error) {
  const std::string message = error ? error->message : "no answer";
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return platform::error(Errc::TimedOut, message);
  }
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return platform::error(Errc::Unavailable, message);
  }
  return platform::error(Errc::Refused, message);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Send> send{static_cast<Send*>(data)};
  gerror error;
  gvariant reply{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(error))};
  if (!reply) return send->tell(call_error(error.get()));
  guint32 id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  send->tell(std::uint32_t{id});
}

// Whether the server's capabilities say it renders markup in bodies. Not knowing counts as yes:
// escaped text shows literally either way.
bool renders_markup(GVariant* capabilities) {
  if (!capabilities) return true;
  gvariant list{g_variant_get_child_value(capabilities, 0)};
  for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
    gvariant item{g_variant_get_child_value(list.get(), i)};
    if (g_strcmp0(g_variant_get_string(item.get(), nullptr), "body-markup") == 0) return true;
  }
  return false;
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Send> send{static_cast<Send*>(data)};
  auto* bus = G_DBUS_CONNECTION(source);
  gerror error;
  gvariant capabilities{g_dbus_connection_call_finish(bus, result, out(error))};
  const Notification& n = send->notification;
  const std::string title = valid_utf8(n.title);
  const std::string body =
      renders_markup(capabilities.get()) ? escape_markup(valid_utf8(n.body)) : valid_utf8(n.body);
  GVariant* args = g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), guint32{n.replaces_id},
                                 n.icon.c_str(), title.c_str(), body.c_str(), nullptr, nullptr, -1);
  const int limit_ms = send->limit_ms;
  g_dbus_connection_call(bus, SERVICE, PATH, SERVICE, "Notify", args, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, limit_ms, nullptr, on_reply, send.release());
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Send> send{static_cast<Send*>(data)};
  gerror error;
  gobj<GDBusConnection> bus{g_bus_get_finish(result, out(error))};
  if (!bus) {
    return send->tell(platform::error(Errc::Unavailable, error ? error->message : "no bus"));
  }
  const int limit_ms = send->limit_ms;
  g_dbus_connection_call(bus.get(), SERVICE, PATH, SERVICE, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, limit_ms, nullptr,
                         on_capabilities, send.release());
}

}  // namespace

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void send_notification(Notification notification, std::chrono::milliseconds limit,
                       NotificationShown shown) {
  auto* send = new Send{std::move(notification), static_cast<int>(limit.count()), std::move(shown)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, send);
}

}  // namespace zel::platform
