#include "notify/notify.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

#include "config.hpp"
#include "platform/handles.hpp"
#include "platform/runtime.hpp"

namespace zel::notify {
namespace {

using platform::gerror;
using platform::gobj;
using platform::gstr;
using platform::gvariant;
using platform::out;

// Servers answer in milliseconds; the bound keeps a hung server from holding a worker for good.
constexpr int NOTIFY_TIMEOUT_MS = 5000;

// The executable's file name, which notification servers look up as a themed icon.
const std::string& icon_name() {
  static const std::string name = [] {
    gstr target{g_file_read_link("/proc/self/exe", nullptr)};
    if (!target) return std::string();
    std::string path = target.get();
    // The kernel marks an executable replaced on disk (an upgrade) this way.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    gstr base{g_path_get_basename(path.c_str())};
    return std::string(base.get());
  }();
  return name;
}

// D-Bus strings must be UTF-8; invalid bytes become U+FFFD instead of failing the whole call.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gstr fixed{g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))};
  return fixed.get();
}

void send(const std::string& title, const std::string& body) {
  gerror error;
  gobj<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out(error))};
  if (!bus) return;
  const std::string summary = valid_utf8(title);
  const std::string text = valid_utf8(body);
  GVariant* args = g_variant_new("(susssasa{sv}i)", config::PRODUCT_NAME, 0u, icon_name().c_str(),
                                 summary.c_str(), text.c_str(), nullptr, nullptr, -1);
  gvariant reply{g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, NOTIFY_TIMEOUT_MS, nullptr, out(error))};
}

}  // namespace

void show(std::string_view title, std::string_view body) {
  runtime::spawn([title = std::string(title), body = std::string(body)] { send(title, body); });
}

}  // namespace zel::notify
