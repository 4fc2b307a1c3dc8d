// The composition root: the program's features made as objects with what each uses, started in
// order, and stopped from one list at quit.
#include "app.hpp"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "collab/chat.hpp"
#include "collab/chat_window.hpp"
#include "config.hpp"
#include "keychain_entry.hpp"
#include "monitor/monitor.hpp"
#include "monitor/summary.hpp"
#include "notify/notify.hpp"
#include "oidc/sign_in.hpp"
#include "platform/notifications.hpp"
#include "platform/shell.hpp"
#include "platform/tls.hpp"
#include "platform/ui_thread.hpp"
#include "platform/unix_signal.hpp"
#include "platform/worker.hpp"
#include "semver.hpp"
#include "tray.hpp"
#include "tray_pictures.hpp"
#include "windows.hpp"

namespace zel {

using platform::AppHandle;

namespace {

// A worker still busy after this at quit is left to end with the process.
constexpr Millis STOP_DEADLINE{1000};

// The monitor and the chat start once the console's first page has loaded or failed, and at the
// latest this long after set-up: their first keychain reads and connections would otherwise share
// the processor with that page, which is what the user waits for.
constexpr Millis WORKERS_START_LIMIT{1000};

std::vector<std::string> split_hosts(std::string_view list) {
  std::vector<std::string> hosts;
  while (true) {
    const auto comma = list.find(',');
    std::string_view piece = list.substr(0, comma);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
      piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (!piece.empty()) hosts.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return hosts;
}

platform::ShellConfig shell_config() {
  platform::ShellConfig shell;
  shell.app_id = config::APP_ID;
  shell.page_scheme = config::PAGE_SCHEME;
  shell.page_host = config::PAGE_HOST;
  shell.page_resource_root = std::string(config::RESOURCE_PREFIX) + "/pages";
  shell.wm_class = config::APP_ID;
  shell.icon_name = config::APP_ID;
  shell.icon_pngs = window_icon_pictures();
#if ZEL_SANDBOX_BUILD
  // Sandbox builds only: ZEL_TEST_NO_WEB_SANDBOX=1 runs the program as on a system where the web
  // sandbox cannot run (for its test, and to measure the program without the sandbox).
  const char* no_web_sandbox = std::getenv("ZEL_TEST_NO_WEB_SANDBOX");
  shell.web_sandbox_unavailable_for_testing =
      no_web_sandbox && std::string_view(no_web_sandbox) == "1";
#endif
  return shell;
}

#if ZEL_SANDBOX_BUILD
// Sandbox builds only: SIGUSR2 keeps the UI thread busy for a while, so that the end-to-end tests
// can show what the workers do meanwhile. The line on stderr tells them it has begun. (SIGUSR1 is
// the web engine's: its garbage collector suspends threads with it.)
constexpr std::chrono::seconds UI_HOLD{3};

void hold_ui_thread_on_sigusr2() {
  platform::on_unix_signal(SIGUSR2, [] {
    std::fprintf(stderr, "holding the UI thread for %lld s\n",
                 static_cast<long long>(UI_HOLD.count()));
    std::this_thread::sleep_for(UI_HOLD);
  });
}
#endif

// Test builds trust their certificate from the program's own hosts, and from no other.
void trust_test_certificate() {
  if (!config::TEST_BUILD) return;
  platform::ExtraTrust trust{config::TEST_CERT_FILE, {}};
  for (const char* list : {config::CONSOLE_HOST, config::EXTRA_CONSOLE_HOSTS, config::ISSUER_HOST,
                           config::EXTRA_ISSUER_HOSTS, config::CHAT_HOST}) {
    for (auto& host : split_hosts(list)) trust.hosts.push_back(std::move(host));
  }
  platform::set_extra_trust(std::move(trust));
}

// The schedule this build runs on: the release timing, or a test build's shorter one.
Schedule build_schedule() {
  constexpr ChatSchedule chat = [] {
    ChatSchedule c = RELEASE_SCHEDULE.chat;
    c.idle_check = Millis{config::CHAT_IDLE_CHECK_MS};
    c.idle_limit = Millis{config::CHAT_IDLE_LIMIT_MS};
    c.backoff_max = Millis{config::CHAT_BACKOFF_MAX_MS};
    return c;
  }();
  constexpr Schedule built{Millis{config::POLL_INTERVAL_MS},    RELEASE_SCHEDULE.poll_timeout,
                           Millis{config::WATCHDOG_SPACING_MS}, RELEASE_SCHEDULE.watchdog_rounds,
                           Millis{config::KEYCHAIN_LIMIT_MS},   chat};
  static_assert(config::TEST_BUILD || built == RELEASE_SCHEDULE,
                "only test builds may change the schedule");
  return built;
}

ConsoleSettings console_settings(const Schedule& schedule) {
  return {HostConfig{config::CONSOLE_HOST, config::EXTRA_CONSOLE_HOSTS, config::ISSUER_HOST,
                     config::EXTRA_ISSUER_HOSTS, config::CONSOLE_PORT, config::ISSUER_PORT},
          config::CONSOLE_ORIGIN, config::PRODUCT_NAME, schedule};
}

KeychainEntry keychain_entry(const char* username, const Schedule& schedule) {
  return KeychainEntry{config::APP_ID, username, schedule.keychain_limit};
}

// The program's features and the workers they run on: made by the set-up handler, started as it
// says, and stopped at quit from one list, in order.
class Program {
 public:
  Program(AppHandle app, Schedule schedule)
      : app_(std::move(app)), schedule_(schedule), main_(app_, console_settings(schedule_)) {}

  // The set-up handler: the main window, the tray, then the monitor and the chat (made now,
  // started a little later). A main window or tray that cannot be made ends the start.
  platform::Result<void> setup() {
    auto tasks = platform::Worker::start("zel-tasks");
    if (!tasks.ok()) return tasks.error();
    tasks_ = tasks.value();
    const notify::Notifier notifier(*tasks_);
    make_monitor(notifier);
    make_chat(notifier);
    // The chat first at quit: it still shows notifications through the shared worker while it
    // winds down; then the monitor; the shared worker last.
    stop_order_ = {
        [this](Millis deadline) { return chat_ ? chat_->stop(deadline) : platform::ok(); },
        [this](Millis deadline) { return monitor_ ? monitor_->stop(deadline) : platform::ok(); },
        [this](Millis deadline) { return tasks_->stop(deadline); },
    };

    if (auto status = main_.create([this] { start_workers(); }); !status.ok()) return status;
    auto tray = TrayIcon::create(tray_actions());
    if (!tray.ok()) return tray.error();
    tray_ = std::move(tray.value());
    main_.close_to_tray();
    notification_clicks_ = platform::listen_notification_actions(
        [this, notifier](std::uint32_t id, const std::string& action) {
          if (const auto lead = notifier.lead_for(id, action)) follow(*lead);
        });
    workers_start_ = platform::ui_timer(WORKERS_START_LIMIT, [this] { start_workers(); });
    return platform::ok();
  }

  // A later start of the program brings the console back.
  void show_main() { main_.show(); }

  // At quit, before the windows and the tray go.
  void stop() {
    workers_start_ = {};
    notification_clicks_ = {};
    for (const auto& stop : stop_order_) (void)stop(STOP_DEADLINE);
  }

  // Takes the icon off the panel.
  void remove_tray() { tray_.reset(); }

 private:
  void make_monitor(const notify::Notifier& notifier) {
    auto worker = platform::Worker::start("zel-monitor");
    // Nothing here ends the start: without its worker the monitor stays unconfigured.
    if (!worker.ok()) return;
    monitor::TrayView view = [this](const TrayState& state, const std::function<bool()>& current) {
      (void)app_.call_and_wait([&] {
        if (tray_ && current()) tray_->show(state);
      });
    };
    monitor_ = std::make_unique<monitor::Monitor>(
        worker.value(), *tasks_,
        monitor::MonitorSettings{schedule_,
                                 std::string(config::CONSOLE_ORIGIN) + monitor::SUMMARY_PATH},
        keychain_entry("monitor-token", schedule_), notifier, std::move(view));
  }

  void make_chat(const notify::Notifier& notifier) {
    auto worker = platform::Worker::start("zel-chat");
    oidc::SignIn sign_in(
        oidc::Provider{std::string(config::ISSUER_ORIGIN) + "/realms/" + config::REALM,
                       config::CLIENT_ID, std::string("ZelCloudDesktop/") + config::VERSION},
        [app = app_](const std::string& url) { app.open_in_browser(url); });
    // Without its worker the chat window still opens; its commands answer "channel closed".
    if (worker.ok()) {
      chat_ = std::make_shared<collab::Chat>(
          worker.value(), collab::ChatSettings{schedule_.chat, config::CHAT_ENDPOINT},
          std::move(sign_in), keychain_entry("collab-refresh", schedule_));
    }
    chat_window_ = std::make_shared<collab::ChatWindow>(
        app_, chat_, notifier,
        collab::PageHosts{config::PAGE_SCHEME, config::PAGE_HOST, config::LOCAL_PAGE_HOST},
        config::VERSION, [this](std::size_t unread) {
          if (tray_) tray_->show_unread(unread);
        });
  }

  // Where a click on one of the program's notifications leads.
  void follow(const Lead& lead) {
    switch (lead.to) {
      case Lead::To::Console:
        main_.show();
        break;
      case Lead::To::ChatRoom:
        chat_window_->open_room(lead.room);
        break;
      case Lead::To::Nowhere:
        break;
    }
  }

  TrayActions tray_actions() {
    return TrayActions{
        .open_main = [this] { main_.show(); },
        .open_chat = [this] { chat_window_->open(); },
        .reload = [this] { main_.reload(); },
        .logout = [this] { main_.sign_out(); },
        .paste_token =
            [this] {
              if (monitor_) monitor_->paste_token_from_clipboard();
            },
        .stop_monitor =
            [this] {
              if (monitor_) monitor_->stop_monitoring();
            },
        .quit = [app = app_] { app.quit(0); },
    };
  }

  // The monitor's poller and the chat, once.
  void start_workers() {
    if (std::exchange(workers_started_, true)) return;
    if (monitor_) monitor_->start();
    chat_window_->start_chat();
  }

  AppHandle app_;
  Schedule schedule_;
  std::optional<platform::Worker> tasks_;  // short tasks: notifications, token validations
  MainWindow main_;
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<monitor::Monitor> monitor_;
  std::shared_ptr<collab::Chat> chat_;
  std::shared_ptr<collab::ChatWindow> chat_window_;
  platform::Timer workers_start_;
  platform::NotificationActionListener notification_clicks_;  // on the UI thread
  bool workers_started_ = false;
  std::vector<std::function<platform::Result<void>(Millis)>> stop_order_;
};

}  // namespace

int run() {
  if (!parse_semver(config::VERSION)) {
    std::fprintf(stderr, "invalid version: %s\n", config::VERSION);
    return 1;
  }

  trust_test_certificate();
  platform::Shell shell(shell_config());
  Program program(shell.handle(), build_schedule());
  shell.on_second_instance([&program] { program.show_main(); });
  shell.enable_opener();
  shell.on_setup([&program](const AppHandle&) { return program.setup(); });
  // The workers end before the windows and the tray go.
  shell.on_shutdown([&program] { program.stop(); });
#if ZEL_SANDBOX_BUILD
  hold_ui_thread_on_sigusr2();
#endif
  const int status = shell.run();
  // Take the icon off the panel before the process goes.
  program.remove_tray();
  return status;
}

}  // namespace zel
