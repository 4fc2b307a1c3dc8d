/*
 * Drives the mock notification server on the session bus, and puts other parties on that bus for
 * tests. The notification helpers send synchronous calls to the mock's own interface: one reads
 * back the calls it recorded, others clear them, change its answers or make it emit a signal.
 * Helpers that must appear as a different program open a private connection instead of the
 * process's shared one. Bus errors are not reported: a helper returns an empty result or does
 * nothing, so a test sees the failure in what it checks next.
 */
#include "bus_fixture.hpp"

#include <thread>

namespace zel::test {
namespace {

// Returns a reply that the caller must unref, or nullptr when there is no bus, the call fails or 5
// seconds pass.
GVariant* call_mock(const char* method) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.DBus.Mock", method, nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  // Gives back this function's reference; the shared connection itself stays open for its other
  // users.
  g_object_unref(bus);
  return reply;
}

// GDBus hands a filter ownership of the message, so a dropped one is unreffed here and nullptr is
// returned in its place. The caller gets no reply, not even an error, and waits until its own
// timeout. Replies, signals and outgoing messages pass through.
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

}  // namespace

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Asked once more, since the condition may have come true between the loop's test and the
    // reading of the clock.
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<NotifyCall> notify_calls() {
  std::vector<NotifyCall> calls;
  GVariant* reply = call_mock("GetCalls");
  if (reply == nullptr) return calls;
  GVariant* list = g_variant_get_child_value(reply, 0);
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    GVariant* entry = g_variant_get_child_value(list, i);
    guint64 stamp = 0;
    const char* method = nullptr;
    GVariant* args = nullptr;
    // `&s` borrows the string from `entry`, so `method` is valid only until `entry` is unreffed;
    // `@av` gives a reference of its own, released at the end of the round.
    g_variant_get(entry, "(t&s@av)", &stamp, &method, &args);
    // Notify takes eight arguments; calls to other methods in the record are skipped.
    if (g_strcmp0(method, "Notify") == 0 && g_variant_n_children(args) == 8) {
      auto arg = [&](gsize n) {
        GVariant* boxed = g_variant_get_child_value(args, n);
        // The arguments come boxed in variants. The inner value has its own reference, so the box
        // can go, and the caller unrefs the value.
        GVariant* value = g_variant_get_variant(boxed);
        g_variant_unref(boxed);
        return value;
      };
      NotifyCall call;
      GVariant* v = arg(0);
      // Copied into the `std::string` before the unref, because the returned text belongs to the
      // variant.
      call.app_name = g_variant_get_string(v, nullptr);
      g_variant_unref(v);
      v = arg(1);
      call.replaces_id = g_variant_get_uint32(v);
      g_variant_unref(v);
      v = arg(2);
      call.app_icon = g_variant_get_string(v, nullptr);
      g_variant_unref(v);
      v = arg(3);
      call.summary = g_variant_get_string(v, nullptr);
      g_variant_unref(v);
      v = arg(4);
      call.body = g_variant_get_string(v, nullptr);
      g_variant_unref(v);
      v = arg(5);
      // Actions are a flat list of key and label in turn, kept in that order: one action gives two
      // entries.
      for (gsize k = 0; k < g_variant_n_children(v); ++k) {
        GVariant* action = g_variant_get_child_value(v, k);
        call.actions.emplace_back(g_variant_get_string(action, nullptr));
        g_variant_unref(action);
      }
      g_variant_unref(v);
      v = arg(6);
      call.hint_count = g_variant_n_children(v);
      g_variant_unref(v);
      v = arg(7);
      call.expire_timeout = g_variant_get_int32(v);
      g_variant_unref(v);
      calls.push_back(std::move(call));
    }
    g_variant_unref(args);
    g_variant_unref(entry);
  }
  g_variant_unref(list);
  g_variant_unref(reply);
  return calls;
}

void clear_notify_calls() {
  if (GVariant* reply = call_mock("ClearCalls")) g_variant_unref(reply);
}

void set_notify_capabilities(const std::vector<std::string>& capabilities) {
  // The mock runs this as Python. "body" and "actions" give ret = ['body', 'actions', ], where the
  // trailing comma is allowed, and no capabilities give ret = []. The names go in unescaped, so
  // they must hold no quote or backslash.
  std::string code = "ret = [";
  for (const auto& c : capabilities) code += "'" + c + "', ";
  code += "]";
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.DBus.Mock", "AddMethod",
      g_variant_new("(sssss)", "org.freedesktop.Notifications", "GetCapabilities", "", "as",
                    code.c_str()),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
}

void invoke_notification_action(guint32 id, const std::string& key) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  // `g_variant_new` consumes the builder, and the call takes the floating tuple, so neither is
  // freed here.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
  g_variant_builder_add(&args, "v", g_variant_new_string(key.c_str()));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.DBus.Mock", "EmitSignal",
      g_variant_new("(sssav)", "org.freedesktop.Notifications", "ActionInvoked", "us", &args),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
}

void invoke_notification_action_as_another_program(guint32 id, const std::string& key) {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return;
  // `g_bus_get_sync` would return the connection this process already shares. A new one has its
  // own unique name, so receivers see a different sender.
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (other == nullptr) return;
  // No destination is given, so the signal is broadcast to whoever has subscribed.
  g_dbus_connection_emit_signal(other, nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "ActionInvoked",
                                g_variant_new("(us)", id, key.c_str()), nullptr);
  // Emitting just queues the signal; without the flush the close could come before it is sent.
  g_dbus_connection_flush_sync(other, nullptr, nullptr);
  g_dbus_connection_close_sync(other, nullptr, nullptr);
  g_object_unref(other);
}

std::string executable_name() {
  gchar* target = g_file_read_link("/proc/self/exe", nullptr);
  gchar* base = g_path_get_basename(target);
  std::string name = base;
  g_free(base);
  g_free(target);
  return name;
}

// Any step that fails leaves `owned_` false, so a test should check `owned()` before relying on
// the hang.
HungService::HungService(const char* name) {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return;
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (connection_ == nullptr) return;
  // Without queueing, a name held by someone else is refused at once, and `owned_` stays false.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  owned_ = answer == 1;  // primary owner
  filter_ = g_dbus_connection_add_filter(connection_, drop_calls, nullptr, nullptr);
}

HungService::~HungService() {
  // Null when the constructor found no bus. Otherwise closing the connection makes the bus release
  // the name, so a later test can claim it.
  if (connection_ == nullptr) return;
  if (filter_ != 0) g_dbus_connection_remove_filter(connection_, filter_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

}  // namespace zel::test
