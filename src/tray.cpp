#include "tray.hpp"

#include "collab/collab.hpp"
#include "config.hpp"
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
  if (auto main = app.window("main")) (void)main->eval(script);
}

// Closing the main window signs out of the console and sends the program to the tray.
bool on_main_close_request(const AppHandle& app) {
  if (auto main = app.window("main")) {
    (void)main->eval(logout_script(config::CONSOLE_ORIGIN));
    (void)main->hide();
  }
  return true;
}

}  // namespace

void dispatch_menu(AppHandle app, const std::string& id) {
  if (id == "open") {
    show_main(app);
  } else if (id == "chat") {
    collab::open_chat(app);
  } else if (id == "reload") {
    eval_in_main(app, RELOAD_SCRIPT);
    show_main(app);
  } else if (id == "logout") {
    eval_in_main(app, logout_script(config::CONSOLE_ORIGIN));
    show_main(app);
  } else if (id == "paste_token") {
    monitor::paste_token_from_clipboard(app);
  } else if (id == "stop_monitor") {
    monitor::stop_monitoring(app);
  } else if (id == "quit") {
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
  const auto menu = first_menu(is_korean());
  const auto picture = tray_picture(monitor::TrayLevel::Normal);
  if (picture.empty()) return platform::Error{"the tray picture is missing"};
  auto created = platform::Tray::create(
      TRAY_ID, picture, config::PRODUCT_NAME, menu,
      [app](const std::string& id) { dispatch_menu(app, id); },
      [app](const platform::IconEvent& event) { on_icon_event(app, event); });
  if (!created) return platform::Error{"cannot create the tray icon: " + created.error().message};
  created.value()->set_template(true);
  if (auto main = app.window("main")) {
    main->set_close_request_hook([app] { return on_main_close_request(app); });
  }
  return platform::ok();
}

}  // namespace zel
