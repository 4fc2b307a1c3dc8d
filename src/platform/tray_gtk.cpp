// The tray icon on GTK 3: a status-notifier indicator when the desktop has a host for it, a
// GtkStatusIcon otherwise. Both show the same GtkMenu.
#include <chrono>
#include <memory>
#include <optional>

#include "platform/detail/timeout.hpp"
#include "platform/detail/tray_private.hpp"
#include "platform/display.hpp"
#include "platform/handles.hpp"
#include "platform/tray.hpp"

// GtkStatusIcon is deprecated in GTK 3 but remains the only tray for desktops without a
// status-notifier host.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace zel::platform {
namespace {

using tray_detail::IndicatorApi;

std::optional<TrayFault> pending_fault;
bool indicator_allowed = true;

bool take_fault(TrayFault fault) {
  if (pending_fault != fault) return false;
  pending_fault.reset();
  return true;
}

constexpr Signal<void(GtkMenuItem*, gpointer)> ITEM_ACTIVATE{"activate"};
constexpr Signal<void(AppIndicator*, gboolean, gpointer)> INDICATOR_CONNECTION_CHANGED{
    "connection-changed"};
constexpr Signal<gboolean(GtkStatusIcon*, GdkEventButton*, gpointer)> ICON_BUTTON_PRESS{
    "button-press-event"};
constexpr Signal<gboolean(GtkStatusIcon*, GdkEventButton*, gpointer)> ICON_BUTTON_RELEASE{
    "button-release-event"};
constexpr Signal<void(GtkStatusIcon*, guint, guint, gpointer)> ICON_POPUP_MENU{"popup-menu"};

struct Handlers {
  TrayMenuHandler on_menu;
  TrayIconHandler on_icon;
};

// What a menu item needs to report its activation. Old menus are destroyed after their
// replacement (see retire_menu), so the link holds the handlers weakly.
struct ItemLink {
  std::string id;
  std::weak_ptr<Handlers> handlers;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  const auto* link = static_cast<ItemLink*>(data);
  auto handlers = link->handlers.lock();
  if (!handlers || !handlers->on_menu) return;
  // Copies: the handler may replace this menu or remove the tray.
  const std::string id = link->id;
  const auto on_menu = handlers->on_menu;
  on_menu(id);
}

void destroy_menu(GtkWidget* menu) {
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

// A menu with its items' connections, which go before it.
struct Menu {
  owned<GtkWidget, destroy_menu> widget;
  std::vector<SignalConnection> activations;

  GtkMenu* get() const { return widget ? GTK_MENU(widget.get()) : nullptr; }
};

Result<Menu> build_menu(const std::vector<TrayMenuEntry>& entries,
                        const std::shared_ptr<Handlers>& handlers) {
  if (take_fault(TrayFault::Menu)) {
    return error(Errc::Failed, "the tray menu cannot be built (test fault)");
  }
  GtkWidget* raw = gtk_menu_new();
  if (!raw) return error(Errc::Failed, "the tray menu cannot be built");
  Menu menu;
  menu.widget.reset(GTK_WIDGET(g_object_ref_sink(raw)));
  for (const auto& entry : entries) {
    const bool separator = entry.kind == TrayMenuEntry::Kind::Separator;
    GtkWidget* item = separator ? gtk_separator_menu_item_new()
                                : gtk_menu_item_new_with_label(entry.text.c_str());
    if (!item) continue;
    if (!separator) {
      gtk_widget_set_sensitive(item, entry.enabled);
      // A disabled item is never connected, so it cannot report a choice by any route.
      if (entry.enabled) {
        menu.activations.push_back(
            connect_signal(GTK_MENU_ITEM(item), ITEM_ACTIVATE, on_item_activate,
                           std::make_unique<ItemLink>(ItemLink{entry.id, handlers})));
      }
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), item);
  }
  return menu;
}

// A replaced menu may be the one whose item is being activated right now; it goes once the
// main loop is idle.
void retire_menu(Menu menu) {
  if (!menu.widget) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return G_SOURCE_REMOVE; }, new Menu(std::move(menu)),
      [](gpointer data) { delete static_cast<Menu*>(data); });
}

std::optional<IconButton> button_of(guint number) {
  switch (number) {
    case 1:
      return IconButton::Left;
    case 2:
      return IconButton::Middle;
    case 3:
      return IconButton::Right;
    default:
      return std::nullopt;
  }
}

constexpr std::chrono::milliseconds REGISTRATION_GRACE{3000};
constexpr int MAX_INDICATOR_ATTEMPTS = 3;
constexpr int WATCHER_QUERY_LIMIT_MS = 1000;

GQuark impl_quark() {
  return g_quark_from_static_string("zel-tray-impl");
}

}  // namespace

struct Tray::Impl {
  // What an asynchronous call of the tray holds: the answer is looked at only while the call
  // was not cancelled, which the tray does before it goes (all on the UI thread).
  struct Asked {
    Impl* self;
    gobj<GCancellable> cancellable;
  };

  std::string id;
  std::string owner;
  std::string tooltip;
  std::string picture;  // absolute path of the stored picture
  std::shared_ptr<Handlers> handlers;
  Menu menu;
  std::vector<TrayMenuEntry> entries;  // the current menu, to build it anew for a new indicator
  const IndicatorApi* api = nullptr;
  gobj<GDBusConnection> session_bus;
  gobj<GCancellable> bus_wait;       // while the session bus is being connected
  gobj<GCancellable> watcher_query;  // while the bus is asked whether a watcher is present
  gobj<AppIndicator> indicator;
  SignalConnection indicator_connection;
  gobj<GtkStatusIcon> status_icon;
  std::vector<SignalConnection> status_icon_connections;
  bool fallen_back = false;
  bool registered = false;  // the indicator is registered with a status-notifier watcher
  int indicator_attempts = 0;
  detail::Timeout registration_check;

  ~Impl() {
    if (bus_wait) g_cancellable_cancel(bus_wait.get());
    detach_indicator();
    status_icon_connections.clear();
    if (status_icon) gtk_status_icon_set_visible(status_icon.get(), FALSE);
    retire_menu(std::move(menu));
  }

  // Creates the indicator (the first, or a new one after a registration that never came) and
  // gives it the picture, title and menu.
  void attach_indicator() {
    std::string indicator_id = owner + "-" + id;
    // A new indicator takes a new id: the old one may keep its object path while pending calls
    // hold it.
    if (indicator_attempts > 0) indicator_id += "-" + std::to_string(indicator_attempts + 1);
    indicator.reset(api->create(indicator_id.c_str(), picture.c_str(),
                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!indicator) return;
    AppIndicator* raw = indicator.get();
    g_object_set_qdata(G_OBJECT(raw), impl_quark(), this);
    indicator_connection =
        connect_signal(raw, INDICATOR_CONNECTION_CHANGED, on_connection_changed, this);
    api->set_title(raw, tooltip.c_str());
    api->set_icon_full(raw, picture.c_str(), tooltip.c_str());
    api->set_menu(raw, menu.get());
    api->set_status(raw, APP_INDICATOR_STATUS_ACTIVE);
    registration_check =
        detail::Timeout(nullptr, REGISTRATION_GRACE, [this] { ask_for_watcher(); });
  }

  void detach_indicator() {
    registration_check.cancel();
    if (watcher_query) g_cancellable_cancel(watcher_query.get());
    watcher_query.reset();
    if (!indicator) return;
    // The indicator may outlive this (pending D-Bus calls hold it): unhook it first.
    indicator_connection.disconnect();
    g_object_set_qdata(G_OBJECT(indicator.get()), impl_quark(), nullptr);
    api->set_status(indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    indicator.reset();
  }

  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    static_cast<Impl*>(data)->registered = connected;
  }

  // Shows the icon once the session bus is there: the indicator (which falls back to the status
  // icon by itself when no watcher takes it), or the status icon when the indicator cannot be made.
  void show() {
    attach_indicator();
    if (!indicator) show_status_icon();
  }

  // The indicator asks for the session bus and for the watcher's name at once, and when the
  // watcher's answer comes first it never registers (libayatana-appindicator 0.5.92). With the
  // bus already connected its own request completes first, so the indicator is made once the
  // application's connection, or the process's shared one, is there.
  void show_when_bus_is_there() {
    GApplication* app = g_application_get_default();
    if (GDBusConnection* bus = app ? g_application_get_dbus_connection(app) : nullptr) {
      session_bus = take_ref(bus);
      return show();
    }
    bus_wait.reset(g_cancellable_new());
    g_bus_get(G_BUS_TYPE_SESSION, bus_wait.get(), on_bus,
              new Asked{this, take_ref(bus_wait.get())});
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Asked> asked{static_cast<Asked*>(data)};
    gerror error;
    gobj<GDBusConnection> bus{g_bus_get_finish(result, out(error))};
    if (g_cancellable_is_cancelled(asked->cancellable.get())) return;
    Impl* self = asked->self;
    self->bus_wait.reset();
    // Without a bus the indicator cannot register either, and falls back by itself.
    self->session_bus = std::move(bus);
    self->show();
  }

  // The indicator library now and then never registers with a watcher that is there at start
  // (libayatana-appindicator 0.5.92), which leaves the program without an icon on the panel. An
  // indicator still unregistered after a grace period while a watcher is present is replaced.
  bool wants_another_indicator() const {
    return !registered && !fallen_back && indicator_attempts < MAX_INDICATOR_ATTEMPTS - 1;
  }

  void ask_for_watcher() {
    if (!wants_another_indicator() || !session_bus) return;
    watcher_query.reset(g_cancellable_new());
    g_dbus_connection_call(
        session_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, WATCHER_QUERY_LIMIT_MS, watcher_query.get(),
        on_watcher_answer, new Asked{this, take_ref(watcher_query.get())});
  }

  static void on_watcher_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Asked> asked{static_cast<Asked*>(data)};
    gerror error;
    gvariant reply{g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(error))};
    if (g_cancellable_is_cancelled(asked->cancellable.get())) return;
    Impl* self = asked->self;
    self->watcher_query.reset();
    gboolean present = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &present);
    // The indicator may have registered or fallen back while the bus answered.
    if (present && self->wants_another_indicator()) self->replace_indicator();
  }

  void replace_indicator() {
    auto rebuilt = build_menu(entries, handlers);
    if (!rebuilt.ok()) return;
    detach_indicator();
    retire_menu(std::move(menu));
    menu = std::move(rebuilt.value());
    ++indicator_attempts;
    attach_indicator();
  }

  TrayBackend backend() const {
    // While the bus is awaited, the indicator is on its way.
    return (indicator || bus_wait) && !fallen_back ? TrayBackend::Indicator
                                                   : TrayBackend::StatusIcon;
  }

  GtkStatusIcon* show_status_icon() {
    // A Wayland display has no system tray: the icon would show nothing and GTK would log
    // criticals for it. There the icon is the indicator alone.
    if (on_wayland_display()) return nullptr;
    if (!status_icon) {
      // Made shown, in one step. An icon made hidden and shown afterwards makes GDK print a
      // critical (a thaw of its window's updates that was never frozen) in about half of the
      // starts next to an XEmbed panel; naming it (its WM_CLASS) would re-create its window, so
      // it keeps the program's name.
      status_icon.reset(
          GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "file", picture.c_str(), "title",
                                       tooltip.c_str(), "tooltip-text", tooltip.c_str(), nullptr)));
      GtkStatusIcon* icon = status_icon.get();
      status_icon_connections.push_back(connect_signal(icon, ICON_BUTTON_PRESS, on_button, this));
      status_icon_connections.push_back(connect_signal(icon, ICON_BUTTON_RELEASE, on_button, this));
      status_icon_connections.push_back(connect_signal(icon, ICON_POPUP_MENU, on_popup_menu, this));
    }
    gtk_status_icon_set_visible(status_icon.get(), TRUE);
    return status_icon.get();
  }

  void report(const IconEvent& event) {
    const auto keep = handlers;  // the handler may remove the tray
    if (keep->on_icon) keep->on_icon(event);
  }

  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto button = button_of(event->button);
    if (!button) return FALSE;
    switch (event->type) {
      case GDK_BUTTON_PRESS:
        self->report({IconEvent::Kind::Click, *button, ButtonState::Pressed});
        break;
      case GDK_BUTTON_RELEASE:
        self->report({IconEvent::Kind::Click, *button, ButtonState::Released});
        break;
      case GDK_2BUTTON_PRESS:
        self->report({IconEvent::Kind::DoubleClick, *button, ButtonState::Pressed});
        break;
      default:
        break;
    }
    // Not handled: GTK still turns the right button into popup-menu.
    return FALSE;
  }

  static void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->menu.get()) return;
    gtk_menu_popup(self->menu.get(), nullptr, nullptr, gtk_status_icon_position_menu, icon, button,
                   time);
  }

  // The indicator's fallback hooks, installed on its class (tray_indicator.cpp).
  static Impl* of(AppIndicator* indicator) {
    return static_cast<Impl*>(g_object_get_qdata(G_OBJECT(indicator), impl_quark()));
  }
  static GtkStatusIcon* fall_back(AppIndicator* indicator) {
    Impl* self = of(indicator);
    if (!self) return nullptr;
    self->fallen_back = true;
    return self->show_status_icon();
  }
  static void stop_fallback(AppIndicator* indicator, GtkStatusIcon*) {
    Impl* self = of(indicator);
    if (!self) return;
    self->fallen_back = false;
    if (self->status_icon) gtk_status_icon_set_visible(self->status_icon.get(), FALSE);
  }
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

Result<std::unique_ptr<Tray>> Tray::create(TraySpec spec) {
  if (take_fault(TrayFault::Create)) {
    return error(Errc::Failed, "the tray icon cannot be created (test fault)");
  }
  const std::string& id = spec.id;
  if (id.empty()) return error(Errc::Invalid, "a tray needs an id");

  auto picture = tray_detail::store_picture(spec.owner, spec.png);
  if (!picture.ok()) return picture.error();

  auto impl = std::make_unique<Impl>();
  impl->id = id;
  impl->owner = spec.owner;
  impl->tooltip = spec.tooltip;
  impl->picture = picture.value();
  impl->handlers =
      std::make_shared<Handlers>(Handlers{std::move(spec.on_menu), std::move(spec.on_icon_event)});
  const auto& menu = spec.menu;
  auto built = build_menu(menu, impl->handlers);
  if (!built.ok()) return built.error();
  impl->menu = std::move(built.value());

  if (indicator_allowed) {
    impl->api = tray_detail::indicator_api({&Impl::fall_back, &Impl::stop_fallback});
  }
  impl->entries = menu;
  if (impl->api) {
    impl->show_when_bus_is_there();
  } else {
    impl->show_status_icon();
  }

  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

Result<void> Tray::set_image(std::span<const std::uint8_t> png) {
  auto picture = tray_detail::store_picture(impl_->owner, png);
  if (!picture.ok()) return picture.error();
  auto& path = picture.value();
  if (path == impl_->picture) return ok();
  impl_->picture = std::move(path);
  if (impl_->indicator) {
    impl_->api->set_icon_full(impl_->indicator.get(), impl_->picture.c_str(),
                              impl_->tooltip.c_str());
  }
  if (impl_->status_icon) {
    gtk_status_icon_set_from_file(impl_->status_icon.get(), impl_->picture.c_str());
  }
  return ok();
}

Result<void> Tray::set_tooltip(const std::string& text) {
  impl_->tooltip = text;
  // Indicators have no tooltip: the title is what hosts show instead.
  if (impl_->indicator) {
    impl_->api->set_title(impl_->indicator.get(), text.c_str());
    impl_->api->set_icon_full(impl_->indicator.get(), impl_->picture.c_str(), text.c_str());
  }
  if (impl_->status_icon) {
    gtk_status_icon_set_title(impl_->status_icon.get(), text.c_str());
    gtk_status_icon_set_tooltip_text(impl_->status_icon.get(), text.c_str());
  }
  return ok();
}

Result<void> Tray::set_menu(const std::vector<TrayMenuEntry>& entries) {
  auto built = build_menu(entries, impl_->handlers);
  if (!built.ok()) return built.error();
  Menu old = std::move(impl_->menu);
  impl_->menu = std::move(built.value());
  impl_->entries = entries;
  if (impl_->indicator) {
    impl_->api->set_menu(impl_->indicator.get(), impl_->menu.get());
  }
  retire_menu(std::move(old));
  return ok();
}

const std::string& Tray::id() const {
  return impl_->id;
}
TrayBackend Tray::backend() const {
  return impl_->backend();
}

void fail_next_tray_operation_for_testing(TrayFault fault) {
  pending_fault = fault;
}
void use_tray_indicator_for_testing(bool use) {
  indicator_allowed = use;
}

}  // namespace zel::platform

G_GNUC_END_IGNORE_DEPRECATIONS
