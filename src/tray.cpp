#include "tray.hpp"

#include <optional>

#include "collab/collab.hpp"
#include "config.hpp"
#include "labels.hpp"
#include "locale.hpp"
#include "monitor/monitor.hpp"
#include "scripts.hpp"
#include "tray_menu.hpp"
#include "tray_pictures.hpp"
#include "windows.hpp"

namespace zel {

using platform::AppHandle;

namespace {

void eval_in_main(const AppHandle& app, const std::string& script) {
  if (auto main = app.window(label::MAIN)) (void)main->eval(script);
}

// Closing the main window signs out of the console and sends the program to the tray.
bool on_main_close_request(const AppHandle& app) {
  if (auto main = app.window(label::MAIN)) {
    (void)main->eval(logout_script(config::CONSOLE_ORIGIN));
    (void)main->hide();
  }
  return true;
}

}  // namespace

void dispatch_menu(AppHandle app, const std::string& id) {
  if (id == menu_id::OPEN) {
    show_main(app);
  } else if (id == menu_id::CHAT) {
    collab::open_chat(app);
  } else if (id == menu_id::RELOAD) {
    reload_main(app);
  } else if (id == menu_id::LOGOUT) {
    eval_in_main(app, logout_script(config::CONSOLE_ORIGIN));
    show_main(app, false);
  } else if (id == menu_id::PASTE_TOKEN) {
    monitor::paste_token_from_clipboard(app);
  } else if (id == menu_id::STOP_MONITOR) {
    monitor::stop_monitoring(app);
  } else if (id == menu_id::QUIT) {
    app.quit(0);
  }
}

void on_icon_event(AppHandle app, const platform::IconEvent& event) {
  if (event.kind == platform::IconEvent::Kind::Click &&
      event.button == platform::IconButton::Left &&
      event.state == platform::ButtonState::Released) {
    show_main(app);
  }
}

platform::Status setup_tray(AppHandle app) {
  const auto picture = tray_picture(monitor::TrayLevel::Normal);
  if (picture.empty())
    return platform::error(platform::Errc::Failed, "the tray picture is missing");
  platform::TraySpec spec;
  spec.id = TRAY_ID;
  spec.owner = config::PACKAGE_NAME;
  spec.png = picture;
  spec.tooltip = config::PRODUCT_NAME;
  spec.menu = first_menu(is_korean());
  spec.on_menu = [app](const std::string& id) { dispatch_menu(app, id); };
  spec.on_icon_event = [app](const platform::IconEvent& event) { on_icon_event(app, event); };
  auto created = platform::Tray::create(std::move(spec));
  if (!created.ok()) {
    return platform::error(created.code(),
                           "cannot create the tray icon: " + created.error().message);
  }
  if (auto main = app.window(label::MAIN)) {
    main->set_close_request_hook([app] { return on_main_close_request(app); });
  }
  return platform::ok();
}

void set_tray(const monitor::TrayState& state) {
  platform::Tray* tray = platform::Tray::find(TRAY_ID);
  if (!tray) return;
  // Most cycles find the clusters as they were: the panel is then left alone (no new picture,
  // tooltip or menu layout to send it). UI thread only, like the tray.
  static std::optional<monitor::TrayState> shown;
  if (shown == state) return;
  shown = state;
  const auto picture = tray_picture(state.level);
  if (!picture.empty()) (void)tray->set_image(picture);
  (void)tray->set_tooltip(state.header);
  (void)tray->set_menu(monitor_menu(state.header, state.rows, state.token_flag, is_korean()));
}

}  // namespace zel
