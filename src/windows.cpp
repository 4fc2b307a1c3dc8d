#include "windows.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "config.hpp"
#include "failure_page.hpp"
#include "labels.hpp"
#include "load_watchdog.hpp"
#include "locale.hpp"
#include "open_gate.hpp"
#include "platform/display.hpp"
#include "platform/network.hpp"
#include "platform/ui_thread.hpp"
#include "scripts.hpp"
#include "url.hpp"
#include "window_rules.hpp"

namespace zel {

using platform::AppHandle;
using platform::Status;
using platform::WindowSpec;

namespace {

constexpr const char* MAIN_TITLE = "ZelConsole";
constexpr const char* AUTH_TITLE = "ZelCloud 로그인";
constexpr const char* TERMINAL_TITLE = "ZelConsole 터미널";

const HostConfig& hosts() {
  static const HostConfig value = host_config();
  return value;
}

bool main_navigation(AppHandle app, OpenGate& gate, const platform::NavigationRequest& request) {
  const auto url = parse_url(request.url);
  if (!url) return false;
  const MainNav nav = decide_main(hosts(), *url, {request.new_window, request.user_gesture});
  // What opens outside the main window is rationed, so that no page can flood the desktop with
  // browser tabs or windows. Bringing an open window forward costs nothing.
  const auto rationed = [&] { return gate.allow(std::chrono::steady_clock::now()); };
  switch (nav.kind) {
    case MainNav::Kind::Proceed:
    case MainNav::Kind::Drop:
      break;
    case MainNav::Kind::OpenTerminal:
      if (app.window(label::TERMINAL) || rationed()) open_terminal_window(app, nav.url);
      break;
    case MainNav::Kind::OpenChild: {
      const auto label = child_label(url->path);  // nav.url is url->full
      if ((label && app.window(*label)) || rationed()) {
        open_child_window(app, nav.url, nav.page_drops, nav.title);
      }
      break;
    }
    case MainNav::Kind::OpenBrowser:
      if (rationed()) app.open_in_browser(nav.url);
      break;
    case MainNav::Kind::OpenAuth:
      open_auth_window(app, nav.url);
      break;
  }
  return nav.proceeds();
}

void finish_sign_in(AppHandle app) {
  if (auto main = app.window(label::MAIN)) {
    (void)main->eval(dashboard_script(config::CONSOLE_ORIGIN));
    (void)main->show();
    (void)main->focus();
  }
  if (auto auth = app.window(label::AUTH)) (void)auth->close();
}

bool auth_navigation(AppHandle app, const platform::NavigationRequest& request) {
  const auto url = parse_url(request.url);
  if (!url || decide_auth(hosts(), *url) == AuthNav::Proceed) return true;
  finish_sign_in(app);
  return false;
}

// An open sign-in or terminal window follows a new link in place.
void renavigate(platform::Window window, const std::string& url) {
  (void)window.eval(assign_script(url));
  (void)window.show();
  (void)window.focus();
}

std::optional<MainGeometry> main_geometry(AppHandle app) {
  auto main = app.window(label::MAIN);
  if (!main) return std::nullopt;
  auto position = main->outer_position();
  auto size = main->outer_size();
  auto scale = main->scale_factor();
  if (!position.ok() || !size.ok() || !scale.ok()) return std::nullopt;
  return MainGeometry{position->x, position->y, size->width, size->height, scale.value()};
}

// Where the main window goes to try again after a failed load: the failed address when it is a
// console page, else (another site, or the console's API such as the sign-out) the console's home.
std::string retry_target(const std::string& failed) {
  const auto url = parse_url(failed);
  if (url && is_console_address(hosts(), *url) && !url->path.starts_with("/api/")) return url->full;
  return config::CONSOLE_ORIGIN;
}

// Tries the console again when the main window shows a failed load; true when it did.
bool retry_failed_load(AppHandle app) {
  auto main = app.window(label::MAIN);
  if (!main || !main->shows_failed_load()) return false;
  const auto current = main->current_url();
  (void)main->navigate(retry_target(current.ok() ? current.value() : ""));
  return true;
}

// The main window's load watchdog on the UI thread's loop. Registered with the application, so
// its timer goes with it.
struct MainWindowWatch {
  explicit MainWindowWatch(const Schedule& schedule)
      : watchdog(schedule, std::chrono::steady_clock::now()) {}
  LoadWatchdog watchdog;
  bool loaded = false;  // the main window has finished loading a page
  platform::Timer timer;
  std::function<void()> first_load_ended;  // emptied when it has run

  void load_ended() {
    if (auto ended = std::exchange(first_load_ended, nullptr)) ended();
  }
};

void arm_watchdog(AppHandle app, const std::shared_ptr<MainWindowWatch>& watch) {
  const auto next = watch->watchdog.next_check();
  if (!next) return;
  const auto delay = std::chrono::duration_cast<Millis>(*next - std::chrono::steady_clock::now());
  watch->timer = platform::ui_timer(delay, [app, weak = std::weak_ptr(watch)] {
    auto watch = weak.lock();
    if (!watch) return;
    if (watch->watchdog.check(std::chrono::steady_clock::now(), watch->loaded)) {
      if (auto main = app.window(label::MAIN)) (void)main->navigate(config::CONSOLE_ORIGIN);
    }
    arm_watchdog(app, watch);
  });
}

}  // namespace

HostConfig host_config() {
  return HostConfig{config::CONSOLE_HOST,       config::EXTRA_CONSOLE_HOSTS, config::ISSUER_HOST,
                    config::EXTRA_ISSUER_HOSTS, config::CONSOLE_PORT,        config::ISSUER_PORT};
}

Status create_main_window(AppHandle app, const Schedule& schedule,
                          std::function<void()> first_load_ended) {
  const auto origin = parse_url(config::CONSOLE_ORIGIN);
  if (!origin) return platform::error(platform::Errc::Invalid, "valid console url");
  auto watch = std::make_shared<MainWindowWatch>(schedule);
  watch->first_load_ended = std::move(first_load_ended);

  WindowSpec spec;
  spec.label = label::MAIN;
  spec.url = origin->full;
  spec.title = MAIN_TITLE;
  spec.inner_size = {1280, 840};
  spec.min_inner_size = platform::Size{960, 640};
  spec.user_script = main_startup_script();
  spec.on_navigation =
      [app, gate = std::make_shared<OpenGate>()](const platform::NavigationRequest& request) {
        return main_navigation(app, *gate, request);
      };
  spec.on_page_load = [weak = std::weak_ptr(watch)](platform::LoadEvent event) {
    auto watch = weak.lock();
    if (!watch || event != platform::LoadEvent::Finished) return;
    watch->loaded = true;
    watch->load_ended();
  };
  spec.on_load_failure = [weak = std::weak_ptr(watch)](const platform::LoadFailure& failure) {
    if (auto watch = weak.lock()) watch->load_ended();
    return main_failure_page(failure);
  };
  auto window = app.create_window(std::move(spec));
  if (!window.ok()) return window.error();

  app.manage(watch);
  arm_watchdog(app, watch);
  // Back on the network, a window that could not reach the console tries again by itself.
  app.manage(platform::NetworkWatch::start([app] { (void)retry_failed_load(app); }));
  return platform::ok();
}

std::optional<std::string> main_failure_page(const platform::LoadFailure& failure) {
  const auto url = parse_url(failure.url);
  if (!url || (url->scheme != "https" && url->scheme != "http")) return std::nullopt;
  return failure_page_html(
      {config::PRODUCT_NAME, is_korean(), failure.url, retry_target(failure.url), failure.kind});
}

void reload_main(AppHandle app) {
  // The engine cannot reload the page of a failed load: the console is requested again instead.
  if (!retry_failed_load(app)) {
    if (auto main = app.window(label::MAIN)) (void)main->eval(RELOAD_SCRIPT);
  }
  show_main(app, false);
}

void show_main(AppHandle app, bool retry) {
  auto main = app.window(label::MAIN);
  if (!main) return;
  if (retry) (void)retry_failed_load(app);
  (void)main->show();
  (void)main->unminimize();
  (void)main->focus();
}

void open_auth_window(AppHandle app, const std::string& url) {
  if (auto existing = app.window(label::AUTH)) return renavigate(*existing, url);
  const auto parsed = parse_url(url);
  if (!parsed) return;

  WindowSpec spec;
  spec.label = label::AUTH;
  spec.url = parsed->full;
  spec.title = AUTH_TITLE;
  spec.inner_size = {AUTH_WIDTH, AUTH_HEIGHT};
  spec.resizable = false;
  spec.minimizable = false;
  spec.maximizable = false;
  const auto placement = auth_placement(main_geometry(app), app.window(label::MAIN).has_value(),
                                        !platform::on_wayland_display());
  if (placement.position) {
    spec.position = platform::LogicalPosition{placement.position->x, placement.position->y};
  } else if (placement.over_main) {
    spec.transient_for = label::MAIN;
  } else {
    spec.centered = true;
  }
  spec.on_navigation = [app](const platform::NavigationRequest& next) {
    return auth_navigation(app, next);
  };
  (void)app.create_window(std::move(spec));
}

void open_terminal_window(AppHandle app, const std::string& url) {
  if (auto existing = app.window(label::TERMINAL)) return renavigate(*existing, url);
  const auto parsed = parse_url(url);
  if (!parsed) return;

  WindowSpec spec;
  spec.label = label::TERMINAL;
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
    (void)existing->show();
    (void)existing->focus();
    return;
  }
  if (!room_for_child_window(app.window_labels())) return;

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
