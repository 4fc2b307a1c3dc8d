#pragma once
// The cluster monitor: the poller on a worker of its own, which shows what it finds in the tray and
// raises change notifications, and the tray's token actions (paste a monitor token, stop
// monitoring). The monitor token lives only in the keychain.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "keychain_entry.hpp"
#include "monitor/poller_core.hpp"
#include "notify/notify.hpp"
#include "platform/clipboard.hpp"
#include "platform/result.hpp"
#include "platform/worker.hpp"
#include "schedule.hpp"

namespace zel::monitor {

// Shows a monitor state in the tray: runs on the UI thread, and the caller waits until it has.
// `current` is asked there first: false drops the state (monitoring was stopped meanwhile, and the
// stopped state stays).
using TrayView = std::function<void(const TrayState& state, const std::function<bool()>& current)>;

struct MonitorSettings {
  Schedule schedule;        // the poll interval, the request's and the keychain's time limits
  std::string summary_url;  // the console's usage summary
};

// What the poller and the tray actions share.
struct MonitorLinks {
  MonitorLinks(MonitorSettings settings, KeychainEntry token_entry, notify::Notifier notifier,
               TrayView view)
      : settings(std::move(settings)),
        token_entry(std::move(token_entry)),
        notifier(std::move(notifier)),
        view(std::move(view)) {}

  MonitorSettings settings;
  KeychainEntry token_entry;
  notify::Notifier notifier;
  TrayView view;
  // Moves on (UI thread) whenever monitoring is stopped: a cycle that began before shows nothing
  // of its result, so it cannot put its clusters back over the stopped state.
  std::atomic<std::uint64_t> epoch{0};
};

class Monitor {
 public:
  // `worker`: the poller's own; `tasks`: the shared worker, where pasted tokens are validated.
  Monitor(platform::Worker worker, platform::Worker tasks, MonitorSettings settings,
          KeychainEntry token_entry, notify::Notifier notifier, TrayView view);
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Starts the poller, once: the first cycle at once, each next one a poll interval after the
  // previous cycle's work ended.
  void start();

  // Tray actions, UI thread: every outcome ends in a notification.
  void paste_token_from_clipboard();
  void stop_monitoring();

  // At quit: the poller's worker stops within `deadline`.
  platform::Result<void> stop(std::chrono::milliseconds deadline);

  struct Validations;

 private:
  void take_pasted(const std::string& pasted);

  platform::Worker worker_;
  platform::Worker tasks_;
  std::shared_ptr<MonitorLinks> links_;
  std::shared_ptr<Validations> validations_;  // touched only on `tasks_`
  platform::PasteWindow paste_window_;
  bool started_ = false;
};

}  // namespace zel::monitor
