#include "app.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "collab/collab.hpp"
#include "config.hpp"
#include "monitor/monitor.hpp"
#include "platform/shell.hpp"
#include "platform/tls.hpp"
#include "platform/tray.hpp"
#include "platform/ui_thread.hpp"
#include "platform/unix_signal.hpp"
#include "services.hpp"
#include "tray.hpp"
#include "tray_pictures.hpp"
#include "windows.hpp"

namespace zel {

using platform::AppHandle;
using platform::Status;

namespace {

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
constexpr std::chrono::seconds UI_HOLD{15};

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

bool is_numeric_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return s.size() == 1 || s.front() != '0';
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated non-empty identifiers; `numeric_rule`: all-digit identifiers have no leading zero.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  while (true) {
    const auto dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      if (!is_identifier_char(c)) return false;
      all_digits = all_digits && c >= '0' && c <= '9';
    }
    if (numeric_rule && all_digits && !is_numeric_identifier(id)) return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  unsigned long* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view number = text.substr(0, dot);
    if (!is_numeric_identifier(number) || number.size() > 9) return std::nullopt;
    *parts[i] = std::stoul(std::string(number));
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return version;
}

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

// The monitor and the chat start once the console's first page has loaded or failed, and at the
// latest this long after set-up: their first keychain reads and connections would otherwise share
// the processor with that page, which is what the user waits for.
constexpr Millis WORKERS_START_LIMIT{1000};

struct WorkersStart {
  bool started = false;
  platform::Timer limit;
};

void start_workers(AppHandle app) {
  // Nothing here ends the start: a poller that cannot start leaves the tray as is.
  (void)monitor::spawn_poller(app, [](const monitor::TrayState& state) { set_tray(state); });
  collab::init(app);
}

Status setup(AppHandle app) {
  const Schedule schedule = build_schedule();
  if (auto status = start_services(app, schedule); !status.ok()) return status;
  auto workers = std::make_shared<WorkersStart>();
  auto start_once = [app, weak = std::weak_ptr(workers)] {
    auto workers = weak.lock();
    if (!workers || std::exchange(workers->started, true)) return;
    start_workers(app);
  };
  if (auto status = create_main_window(app, schedule, start_once); !status.ok()) return status;
  if (auto status = setup_tray(app); !status.ok()) return status;
  workers->limit = platform::ui_timer(WORKERS_START_LIMIT, start_once);
  app.manage(workers);
  return platform::ok();
}

int run() {
  if (!parse_semver(config::VERSION)) {
    std::fprintf(stderr, "invalid version: %s\n", config::VERSION);
    return 1;
  }

  trust_test_certificate();
  platform::Shell shell(shell_config());
  shell.on_second_instance(
      [](AppHandle app, std::vector<std::string>, std::string) { show_main(app); });
  shell.enable_opener();
  // Desktop notifications and the chat command dispatcher register here.
  shell.on_setup(setup);
  // The workers end before the windows and the tray go.
  shell.on_shutdown([app = shell.handle()] { stop_services(app); });
#if ZEL_SANDBOX_BUILD
  hold_ui_thread_on_sigusr2();
#endif
  const int status = shell.run();
  // Take the icon off the panel before the process goes.
  platform::Tray::remove_all();
  return status;
}

}  // namespace zel
