#include <thread>

#include "monitor/fetch.hpp"
#include "monitor/monitor.hpp"
#include "monitor/poller_core.hpp"
#include "monitor/token_store.hpp"
#include "notify/notify.hpp"
#include "platform/runtime.hpp"

namespace zel::monitor {
namespace {

void run_poller(platform::AppHandle app) {
  platform::HttpClient client{std::chrono::milliseconds(POLL_TIMEOUT)};
  PollerCore core;
  for (;;) {
    CycleOutput out;
    if (auto token = get_token()) {
      FetchResult fetched = fetch_summary(client, *token);
      if (auto* summary = std::get_if<Summary>(&fetched)) {
        out = core.on_summary(*summary);
      } else {
        out = core.on_failure(std::get<FetchErr>(fetched));
      }
    } else {
      out = core.on_no_token();
    }
    for (const auto& notice : out.notices) notify::show(notice.title, notice.body);
    if (out.tray)
      set_tray(app, out.tray->level, out.tray->header, out.tray->rows, out.tray->token_flag);
    // The pause starts when a cycle's work has ended.
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
}

}  // namespace

bool spawn_poller(const platform::AppHandle& app) {
  return runtime::spawn_long_lived([app] { run_poller(app); });
}

}  // namespace zel::monitor
