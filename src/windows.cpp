#include "windows.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "config.hpp"
#include "scripts.hpp"
#include "url.hpp"
#include "window_rules.hpp"

namespace zel {

using platform::AppHandle;
using platform::Error;
using platform::Status;
using platform::WindowSpec;

namespace {

constexpr const char* MAIN_TITLE = "ZelConsole";
constexpr const char* AUTH_TITLE = "ZelCloud 로그인";
constexpr const char* TERMINAL_TITLE = "ZelConsole 터미널";

constexpr int WATCHDOG_ROUNDS = 4;
constexpr auto WATCHDOG_INTERVAL = std::chrono::milliseconds(2500);

const HostConfig& hosts() {
  static const HostConfig value = host_config();
  return value;
}

bool main_navigation(AppHandle app, const std::string& text) {
  const auto url = parse_url(text);
  if (!url) return false;
  const MainNav nav = decide_main(hosts(), *url);
  switch (nav.kind) {
    case MainNav::Kind::Proceed:
      break;
    case MainNav::Kind::OpenTerminal:
      open_terminal_window(app, nav.url);
      break;
    case MainNav::Kind::OpenChild:
      open_child_window(app, nav.url, nav.page_drops, nav.title);
      break;
    case MainNav::Kind::OpenBrowser:
      app.open_in_browser(nav.url);
      break;
    case MainNav::Kind::OpenAuth:
      open_auth_window(app, nav.url);
      break;
  }
  return nav.proceeds();
}

void finish_sign_in(AppHandle app) {
  if (auto main = app.window("main")) {
    main->eval(dashboard_script(config::CONSOLE_ORIGIN));
    main->show();
    main->focus();
  }
  if (auto auth = app.window("auth")) auth->close();
}

bool auth_navigation(AppHandle app, const std::string& text) {
  const auto url = parse_url(text);
  if (!url || decide_auth(hosts(), *url) == AuthNav::Proceed) return true;
  finish_sign_in(app);
  return false;
}

// An open sign-in or terminal window follows a new link in place.
void renavigate(platform::Window window, const std::string& url) {
  window.eval(assign_script(url));
  window.show();
  window.focus();
}

std::optional<MainGeometry> main_geometry(AppHandle app) {
  auto main = app.window("main");
  if (!main) return std::nullopt;
  auto position = main->outer_position();
  auto size = main->outer_size();
  auto scale = main->scale_factor();
  if (!position || !size || !scale) return std::nullopt;
  return MainGeometry{position->x, position->y, size->width, size->height, scale.value()};
}

Status start_load_watchdog(AppHandle app, std::shared_ptr<std::atomic<bool>> loaded) {
  try {
    std::thread([app, loaded] {
      for (int round = 0; round < WATCHDOG_ROUNDS; ++round) {
        std::this_thread::sleep_for(WATCHDOG_INTERVAL);
        if (loaded->load()) return;
        app.post([app] {
          if (auto main = app.window("main")) main->navigate(config::CONSOLE_ORIGIN);
        });
      }
    }).detach();
  } catch (const std::system_error&) {
    return Error{"failed to spawn thread"};
  }
  return platform::ok();
}

}  // namespace

HostConfig host_config() {
  return HostConfig{config::CONSOLE_HOST, config::EXTRA_CONSOLE_HOSTS, config::ISSUER_HOST,
                    config::EXTRA_ISSUER_HOSTS};
}

Status create_main_window(AppHandle app) {
  const auto origin = parse_url(config::CONSOLE_ORIGIN);
  if (!origin) return Error{"valid console url"};
  auto loaded = std::make_shared<std::atomic<bool>>(false);

  WindowSpec spec;
  spec.label = "main";
  spec.url = origin->full;
  spec.title = MAIN_TITLE;
  spec.inner_size = {1280, 840};
  spec.min_inner_size = platform::Size{960, 640};
  spec.user_script = main_startup_script();
  spec.on_navigation = [app](const std::string& url) { return main_navigation(app, url); };
  spec.on_page_load = [loaded](platform::LoadEvent event) {
    if (event == platform::LoadEvent::Finished) loaded->store(true);
  };
  auto window = app.create_window(std::move(spec));
  if (!window) return window.error();

  return start_load_watchdog(app, loaded);
}

void show_main(AppHandle app) {
  auto main = app.window("main");
  if (!main) return;
  main->show();
  main->unminimize();
  main->focus();
}

void open_auth_window(AppHandle app, const std::string& url) {
  if (auto existing = app.window("auth")) return renavigate(*existing, url);
  const auto parsed = parse_url(url);
  if (!parsed) return;

  WindowSpec spec;
  spec.label = "auth";
  spec.url = parsed->full;
  spec.title = AUTH_TITLE;
  spec.inner_size = {AUTH_WIDTH, AUTH_HEIGHT};
  spec.resizable = false;
  spec.minimizable = false;
  spec.maximizable = false;
  if (const auto position = auth_window_position(main_geometry(app))) {
    spec.position = platform::LogicalPosition{position->x, position->y};
  } else {
    spec.centered = true;
  }
  spec.on_navigation = [app](const std::string& next) { return auth_navigation(app, next); };
  (void)app.create_window(std::move(spec));
}

void open_terminal_window(AppHandle app, const std::string& url) {
  if (auto existing = app.window("terminal")) return renavigate(*existing, url);
  const auto parsed = parse_url(url);
  if (!parsed) return;

  WindowSpec spec;
  spec.label = "terminal";
  spec.url = parsed->full;
  spec.title = TERMINAL_TITLE;
  spec.inner_size = {1120, 720};
  spec.min_inner_size = platform::Size{640, 400};
  spec.user_script = child_marker_script();
  spec.page_handles_drops = true;
  (void)app.create_window(std::move(spec));
}

void open_child_window(AppHandle app, const std::string& url, bool page_drops,
                       const std::string& title) {
  const auto parsed = parse_url(url);
  if (!parsed) return;
  const auto label = child_label(parsed->path);
  if (!label) return;
  if (auto existing = app.window(*label)) {
    existing->show();
    existing->focus();
    return;
  }

  WindowSpec spec;
  spec.label = *label;
  spec.url = parsed->full;
  spec.title = title;
  spec.inner_size = {1000, 760};
  spec.min_inner_size = platform::Size{720, 520};
  spec.user_script = child_marker_script();
  spec.page_handles_drops = page_drops;
  (void)app.create_window(std::move(spec));
}

}  // namespace zel
