/*
 * Creates the main window and the sign-in, terminal and child windows, and keeps the main one on
 * the console. A navigation in the main window goes through its hook to `main_navigation`, which
 * lets it proceed, drops it, or hands the address to the browser or to one of the open functions.
 * Windows are looked up by label at the moment of use, so a closed one is simply not found.
 * `create` has to come before the other calls can have an effect: it makes the window, and the
 * `Watch` that the load hooks and the watchdog timer reach through weak pointers.
 */
#include "windows.hpp"

#include <chrono>
#include <utility>

#include "failure_page.hpp"
#include "labels.hpp"
#include "load_watchdog.hpp"
#include "locale.hpp"
#include "platform/display.hpp"
#include "platform/ui_thread.hpp"
#include "scripts.hpp"
#include "url.hpp"
#include "window_rules.hpp"

namespace zel {

using platform::AppHandle;
using platform::WindowSpec;

namespace {

constexpr const char* MAIN_TITLE = "ZelConsole";
constexpr const char* AUTH_TITLE = "ZelCloud 로그인";
constexpr const char* TERMINAL_TITLE = "ZelConsole 터미널";

void show_window(platform::Window window) {
  // Each step is tried whatever the one before it gave.
  (void)window.show();
  (void)window.unminimize();
  (void)window.focus();
}

// Runs from the sign-in window's own navigation hook. The main window is sent to the dashboard and
// shown before the sign-in window closes, and the closing does not depend on a main window being
// there.
void finish_sign_in(const AppHandle& app, const ConsoleSettings& settings) {
  if (auto main = app.window(label::MAIN)) {
    (void)main->eval(dashboard_script(settings.origin));
    (void)main->show();
    (void)main->focus();
  }
  if (auto auth = app.window(label::AUTH)) (void)auth->close();
}

// An open sign-in or terminal window follows a new link in place.
void renavigate(platform::Window window, const std::string& url) {
  (void)window.eval(assign_script(url));
  (void)window.show();
  (void)window.focus();
}

// All three reads must succeed, since a position without its size or scale cannot be turned into a
// centre. Otherwise `auth_window_position` gets nullopt and gives no position.
std::optional<MainGeometry> main_geometry(const AppHandle& app) {
  auto main = app.window(label::MAIN);
  if (!main) return std::nullopt;
  auto position = main->outer_position();
  auto size = main->outer_size();
  auto scale = main->scale_factor();
  if (!position.ok() || !size.ok() || !scale.ok()) return std::nullopt;
  return MainGeometry{position->x, position->y, size->width, size->height, scale.value()};
}

void open_auth_window(const AppHandle& app, const std::shared_ptr<const ConsoleSettings>& settings,
                      const std::string& url) {
  // An open sign-in window is reused, so a second link makes no second window, and the navigation
  // hook set at its creation stays in force.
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
  // Where coordinates work, the position comes from the main window's geometry, and without that
  // the window is centred on the screen. On Wayland the geometry is passed but not used; the main
  // window becomes the parent if it exists.
  const auto placement = auth_placement(main_geometry(app), app.window(label::MAIN).has_value(),
                                        !platform::on_wayland_display());
  if (placement.position) {
    spec.position = platform::LogicalPosition{placement.position->x, placement.position->y};
  } else if (placement.over_main) {
    spec.transient_for = label::MAIN;
  } else {
    spec.centered = true;
  }
  // The hook owns a share of the settings, so they last as long as the hook does. An address that
  // does not parse is let through. A parsed one that `decide_auth` does not let proceed marks the
  // end of the sign-in: the main window takes over and false stops this navigation.
  spec.on_navigation = [app, settings](const platform::NavigationRequest& next) {
    const auto next_url = parse_url(next.url);
    if (!next_url || decide_auth(settings->hosts, *next_url) == AuthNav::Proceed) return true;
    finish_sign_in(app, *settings);
    return false;
  };
  (void)app.create_window(std::move(spec));
}

void open_terminal_window(const AppHandle& app, const std::string& url) {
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

// Opens the window for a URL the main window's policy sent away, or brings forward the one already
// open. Failures are ignored.
void open_child_window(const AppHandle& app, const std::string& url, bool page_drops,
                       const std::string& title) {
  const auto parsed = parse_url(url);
  if (!parsed) return;
  const auto label = child_label(parsed->path);
  if (!label) return;
  // Unlike the sign-in and terminal windows, an open child window is not navigated to the new
  // address, so whatever its page holds is kept. This comes before the limit, so with 12 child
  // windows open an existing one can still be brought forward.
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

bool main_navigation(const AppHandle& app, const std::shared_ptr<const ConsoleSettings>& settings,
                     OpenGate& gate, const platform::NavigationRequest& request) {
  const auto url = parse_url(request.url);
  // An address that does not parse is refused, as no rule can be applied to it.
  if (!url) return false;
  const MainNav nav =
      decide_main(settings->hosts, *url, {request.new_window, request.user_gesture});
  // What opens outside the main window is rationed, so that no page can flood the desktop with
  // browser tabs or windows. Bringing an open window forward costs nothing.
  const auto rationed = [&] { return gate.allow(std::chrono::steady_clock::now()); };
  switch (nav.kind) {
    // Neither opens anything; `proceeds()` below tells the two apart.
    case MainNav::Kind::Proceed:
    case MainNav::Kind::Drop:
      break;
    case MainNav::Kind::OpenTerminal:
      // The order matters: with a terminal window open the gate is not asked, and the link just
      // goes to that window.
      if (app.window(label::TERMINAL) || rationed()) open_terminal_window(app, nav.url);
      break;
    case MainNav::Kind::OpenChild: {
      const auto label = child_label(url->path);  // nav.url is url->full
      // The label is worked out as in `open_child_window`, so both look for the same window. A
      // path without a valid label still asks the gate, and then opens nothing.
      if ((label && app.window(*label)) || rationed()) {
        open_child_window(app, nav.url, nav.page_drops, nav.title);
      }
      break;
    }
    case MainNav::Kind::OpenBrowser:
      if (rationed()) app.open_in_browser(nav.url);
      break;
    case MainNav::Kind::OpenAuth:
      // Not rationed: `open_auth_window` reuses the window under its label, so repeated links do
      // not pile up windows.
      open_auth_window(app, settings, nav.url);
      break;
  }
  return nav.proceeds();
}

// Where the main window goes to try again after a failed load: the failed address when it is a
// console page, else (another site, or the console's API such as the sign-out) the console's home.
std::string retry_target(const ConsoleSettings& settings, const std::string& failed) {
  const auto url = parse_url(failed);
  if (url && is_console_address(settings.hosts, *url) && !url->path.starts_with("/api/")) {
    return url->full;
  }
  return settings.origin;
}

// Maps the platform's kinds to those of the failure page. The switch has no default, so a compiler
// that checks enum switches can point out a kind added later; a value matched by no case is
// reported as Dropped.
LoadFailureKind failure_kind(platform::LoadFailureKind kind) {
  switch (kind) {
    case platform::LoadFailureKind::Refused:
      return LoadFailureKind::Refused;
    case platform::LoadFailureKind::NameNotFound:
      return LoadFailureKind::NameNotFound;
    case platform::LoadFailureKind::Tls:
      return LoadFailureKind::Tls;
    case platform::LoadFailureKind::TimedOut:
      return LoadFailureKind::TimedOut;
    case platform::LoadFailureKind::Dropped:
      break;
  }
  return LoadFailureKind::Dropped;
}

}  // namespace

// The main window's load watchdog on the UI thread's loop, and its first load's report.
struct MainWindow::Watch {
  // The schedule is counted from the construction of the watch, shortly before the window is
  // created.
  explicit Watch(const Schedule& schedule) : watchdog(schedule, std::chrono::steady_clock::now()) {}
  LoadWatchdog watchdog;
  bool loaded = false;  // the main window has finished loading a page
  platform::Timer timer;
  std::function<void()> first_load_ended;  // emptied when it has run

  void load_ended() {
    // The callback is taken out before it is called, so a later load, or a load event during the
    // call itself, finds it empty and it cannot run twice.
    if (auto ended = std::exchange(first_load_ended, nullptr)) ended();
  }
};

namespace {

void arm_watchdog(const AppHandle& app, const std::string& origin,
                  const std::shared_ptr<MainWindow::Watch>& watch) {
  // One timer covers one check, and its callback arms the next. The chain ends when the watchdog
  // has no further check or the watch is gone.
  const auto next = watch->watchdog.next_check();
  if (!next) return;
  const auto delay = std::chrono::duration_cast<Millis>(*next - std::chrono::steady_clock::now());
  // The watch holds the timer, so the callback takes a weak pointer; a strong one could keep the
  // watch alive through its own timer.
  watch->timer = platform::ui_timer(delay, [app, origin, weak = std::weak_ptr(watch)] {
    auto watch = weak.lock();
    if (!watch) return;
    if (watch->watchdog.check(std::chrono::steady_clock::now(), watch->loaded)) {
      if (auto main = app.window(label::MAIN)) (void)main->navigate(origin);
    }
    // Armed after the check, so that `next_check` reads the state the check has left behind.
    arm_watchdog(app, origin, watch);
  });
}

}  // namespace

MainWindow::MainWindow(AppHandle app, ConsoleSettings settings)
    : app_(std::move(app)),
      settings_(std::make_shared<const ConsoleSettings>(std::move(settings))) {}

MainWindow::~MainWindow() = default;

platform::Result<void> MainWindow::create(std::function<void()> first_load_ended) {
  const auto origin = parse_url(settings_->origin);
  if (!origin) return platform::error(platform::Errc::Invalid, "valid console url");
  // Made before the window, because the load hooks below capture it. An origin that does not parse
  // has returned by now, with no watch made.
  watch_ = std::make_shared<Watch>(settings_->schedule);
  watch_->first_load_ended = std::move(first_load_ended);

  WindowSpec spec;
  spec.label = label::MAIN;
  spec.url = origin->full;
  spec.title = MAIN_TITLE;
  spec.inner_size = {1280, 840};
  spec.min_inner_size = platform::Size{960, 640};
  spec.user_script = main_startup_script();
  // The gate is shared so that copies of the hook draw on one ration; a gate per copy would
  // multiply it.
  spec.on_navigation = [app = app_, settings = settings_, gate = std::make_shared<OpenGate>()](
                           const platform::NavigationRequest& request) {
    return main_navigation(app, settings, *gate, request);
  };
  spec.on_page_load = [weak = std::weak_ptr(watch_)](platform::LoadEvent event) {
    auto watch = weak.lock();
    if (!watch || event != platform::LoadEvent::Finished) return;
    watch->loaded = true;
    watch->load_ended();
  };
  spec.on_load_failure = [weak = std::weak_ptr(watch_),
                          settings = settings_](const platform::LoadFailure& failure) {
    // A failure ends the wait for the first load but does not set `loaded`, which the watchdog's
    // checks read.
    if (auto watch = weak.lock()) watch->load_ended();
    return main_failure_page(*settings, failure);
  };
  auto window = app_.create_window(std::move(spec));
  if (!window.ok()) return window.error();

  // Started once the window exists; when its creation fails, neither the watchdog nor the network
  // watch runs.
  arm_watchdog(app_, settings_->origin, watch_);
  // Back on the network, a window that could not reach the console tries again by itself.
  network_ = platform::NetworkWatch::start([this] { (void)retry_failed_load(); });
  return platform::ok();
}

void MainWindow::close_to_tray() {
  auto main = app_.window(label::MAIN);
  if (!main) return;
  // Needs the window from `create`; without it no hook is set. The hook captures the handle and
  // the origin by value, not `this`. It hides the window instead of closing it, so `show` can
  // still find it by label.
  main->set_close_request_hook([app = app_, origin = settings_->origin] {
    if (auto main = app.window(label::MAIN)) {
      (void)main->eval(logout_script(origin));
      (void)main->hide();
    }
    return true;
  });
}

std::optional<std::string> main_failure_page(const ConsoleSettings& settings,
                                             const platform::LoadFailure& failure) {
  const auto url = parse_url(failure.url);
  // Other schemes have no console behind them to retry.
  if (!url || (url->scheme != "https" && url->scheme != "http")) return std::nullopt;
  return failure_page_html({settings.product_name, is_korean(), failure.url,
                            retry_target(settings, failure.url), failure_kind(failure.kind)});
}

// Tries the console again when the main window shows a failed load; true when it did.
bool MainWindow::retry_failed_load() {
  auto main = app_.window(label::MAIN);
  if (!main || !main->shows_failed_load()) return false;
  const auto current = main->current_url();
  (void)main->navigate(retry_target(*settings_, current.ok() ? current.value() : ""));
  // True means that a retry was made, not that it worked: the result of `navigate` is dropped.
  return true;
}

void MainWindow::reload() {
  // The engine cannot reload the page of a failed load: the console is requested again instead.
  if (!retry_failed_load()) {
    if (auto main = app_.window(label::MAIN)) (void)main->eval(RELOAD_SCRIPT);
  }
  // False, because the retry has been made above; another here could request the console twice.
  show(false);
}

void MainWindow::sign_out() {
  if (auto main = app_.window(label::MAIN)) (void)main->eval(logout_script(settings_->origin));
  // False, so that no retry navigates the window while the sign-out script is at work.
  show(false);
}

void MainWindow::show(bool retry) {
  auto main = app_.window(label::MAIN);
  if (!main) return;
  if (retry) (void)retry_failed_load();
  show_window(*main);
}

}  // namespace zel
