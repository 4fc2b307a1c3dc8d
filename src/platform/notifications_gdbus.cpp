/*
 * Sends desktop notifications over the session bus and reports the actions invoked on them. A send
 * is a chain of asynchronous steps: get the bus, ask the server for its capabilities, then call
 * Notify. One heap-allocated Send travels from callback to callback until its outcome is told.
 * Listening is separate: it subscribes to the server's ActionInvoked signal, and its callbacks
 * hold the listener's state only weakly, so that dropping the listener ends it.
 */
#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/handles.hpp"
#include "platform/notifications.hpp"

namespace zel::platform {
namespace {

// D-Bus strings must be valid UTF-8. Because the length is passed, an embedded NUL also counts as
// invalid and is replaced, where a later c_str() would have cut the text short.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gstr fixed{g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))};
  return fixed.get();
}

// Owned by one pending call at a time: each callback takes it back into a unique_ptr, then either
// tells the outcome or releases it to the next call.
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

// A null error is accepted: it matches none of the cases below and ends as Refused with "no
// answer".
Error call_error(const GError* error) {
  const std::string message = error ? error->message : "no answer";
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return platform::error(Errc::TimedOut, message);
  }
  // Nobody owns the service name on the bus, so there is no server to ask.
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
  // The Notify call demanded a "(u)" reply, so one of another shape has already come back as an
  // error.
  g_variant_get(reply.get(), "(u)", &id);
  send->tell(std::uint32_t{id});
}

bool has_capability(GVariant* capabilities, const char* name) {
  // The reply is a tuple holding one array of strings: child 0 is the array, not its first string.
  gvariant list{g_variant_get_child_value(capabilities, 0)};
  for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
    gvariant item{g_variant_get_child_value(list.get(), i)};
    if (g_strcmp0(g_variant_get_string(item.get(), nullptr), name) == 0) return true;
  }
  return false;
}

// Whether the server's capabilities say it renders markup in bodies. Not knowing counts as yes:
// escaped text shows literally either way.
bool renders_markup(GVariant* capabilities) {
  return !capabilities || has_capability(capabilities, "body-markup");
}

// The actions as the Notify call lists them (key, label, key, label, …): none unless the server
// says it offers actions, as a server that does not may show them as text or refuse the call.
GVariant* action_list(GVariant* capabilities, const std::vector<NotificationAction>& actions) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
  if (capabilities && has_capability(capabilities, "actions")) {
    for (const auto& action : actions) {
      // The builder copies the string, so the temporary may go at the end of the statement.
      g_variant_builder_add(&list, "s", valid_utf8(action.key).c_str());
      g_variant_builder_add(&list, "s", valid_utf8(action.label).c_str());
    }
  }
  // The result is a floating reference, which g_variant_new takes over through "@as" in
  // on_capabilities.
  return g_variant_builder_end(&list);
}

// A failed capabilities call does not end the send: Notify still goes out, with the body escaped
// and no actions, and its own reply decides the outcome.
void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Send> send{static_cast<Send*>(data)};
  auto* bus = G_DBUS_CONNECTION(source);
  gerror error;
  gvariant capabilities{g_dbus_connection_call_finish(bus, result, out(error))};
  const Notification& n = send->notification;
  const std::string title = valid_utf8(n.title);
  const std::string body =
      renders_markup(capabilities.get()) ? escape_markup(valid_utf8(n.body)) : valid_utf8(n.body);
  // Only the body is escaped, as the title is not markup. The nullptr stands for an empty hints
  // dictionary, and -1 leaves the expiry time to the server.
  GVariant* args = g_variant_new("(susss@asa{sv}i)", n.app_name.c_str(), guint32{n.replaces_id},
                                 n.icon.c_str(), title.c_str(), body.c_str(),
                                 action_list(capabilities.get(), n.actions), nullptr, -1);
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
  // Read before the call, since the order in which arguments are evaluated is not fixed and
  // send.release() empties the pointer. The limit holds for each call by itself: with 5000 ms,
  // GetCapabilities and Notify together may take nearly 10000.
  const int limit_ms = send->limit_ms;
  g_dbus_connection_call(bus.get(), SERVICE, PATH, SERVICE, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, limit_ms, nullptr,
                         on_capabilities, send.release());
}

}  // namespace

// What a listener holds on the context it listens on.
struct NotificationActionListener::State {
  NotificationActionHandler handler;
  gobj<GDBusConnection> bus;
  // Zero until the bus has arrived and the signal is subscribed; the destructor then has nothing
  // to undo.
  guint subscription = 0;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // Signals already queued for the subscription are dropped with it; its data goes later, on
    // this context.
    if (subscription) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
  }
};

namespace {

// GDBus calls this when it is done with the subscription's data; it frees the weak pointer, not
// the state.
void forget_weak_state(gpointer data) {
  delete static_cast<std::weak_ptr<NotificationActionListener::State>*>(data);
}

void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
  // The lock keeps the state alive until this returns, even if the handler drops the listener.
  const auto state = static_cast<std::weak_ptr<NotificationActionListener::State>*>(data)->lock();
  // The subscription does not check the signal's arguments, and g_variant_get requires a matching
  // type, so other shapes are ignored.
  if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* key = nullptr;
  // "&s" borrows the key from the parameters: it is not freed here and is valid only as long as
  // they are.
  g_variant_get(parameters, "(u&s)", &id, &key);
  // A copy: the handler may drop the listener while it runs.
  const NotificationActionHandler handler = state->handler;
  if (handler) handler(id, key ? key : "");
}

void on_listen_bus(GObject*, GAsyncResult* result, gpointer data) {
  // Frees the weak pointer made for g_bus_get on every path; the subscription below gets one of
  // its own.
  const std::unique_ptr<std::weak_ptr<NotificationActionListener::State>> weak{
      static_cast<std::weak_ptr<NotificationActionListener::State>*>(data)};
  gerror error;
  gobj<GDBusConnection> bus{g_bus_get_finish(result, out(error))};
  const auto state = weak->lock();
  // Without a bus the listener stays silent, and no error is reported; without a state it was
  // dropped before the bus arrived.
  if (!bus || !state) return;
  state->bus = std::move(bus);
  // The server's name as the sender: the bus passes on only what its owner sends.
  state->subscription = g_dbus_connection_signal_subscribe(
      state->bus.get(), SERVICE, SERVICE, "ActionInvoked", PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_action_invoked, new std::weak_ptr<NotificationActionListener::State>(state),
      forget_weak_state);
}

}  // namespace

NotificationActionListener::NotificationActionListener(std::shared_ptr<State> state)
    : state_(std::move(state)) {}
NotificationActionListener::NotificationActionListener(NotificationActionListener&&) noexcept =
    default;
// Assigning over a listener lets go of its former state, whose destructor unsubscribes it.
NotificationActionListener& NotificationActionListener::operator=(
    NotificationActionListener&&) noexcept = default;
NotificationActionListener::~NotificationActionListener() = default;

// Returns before the subscription exists: actions invoked until the bus arrives are not reported.
NotificationActionListener listen_notification_actions(NotificationActionHandler handler) {
  auto state = std::make_shared<NotificationActionListener::State>();
  state->handler = std::move(handler);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_listen_bus,
            new std::weak_ptr<NotificationActionListener::State>(state));
  return NotificationActionListener(std::move(state));
}

// One pass over the input, so an ampersand it adds is not escaped again: "a<b" becomes "a&lt;b".
// Quotes stay as they are, so the result suits text but not attribute values.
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
  // From here the pending g_bus_get owns the object, and on_bus takes it back.
  auto* send = new Send{std::move(notification), static_cast<int>(limit.count()), std::move(shown)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, send);
}

}  // namespace zel::platform
