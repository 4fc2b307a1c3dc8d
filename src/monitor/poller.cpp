#include "monitor/poller.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "monitor/fetch.hpp"
#include "monitor/token.hpp"

namespace zel::monitor {
namespace {

// The connection to the console outlives the pause between cycles, so that a console that keeps
// it open is not asked for a new TLS connection every cycle.
platform::HttpClientOptions client_options(const Schedule& schedule) {
  platform::HttpClientOptions options;
  options.time_limit = schedule.poll_timeout;
  options.keep_idle_connections =
      std::chrono::duration_cast<std::chrono::seconds>(schedule.poll_interval * 2);
  return options;
}

}  // namespace

Poller::Poller(platform::Worker worker, std::shared_ptr<MonitorLinks> links)
    : worker_(std::move(worker)),
      links_(std::move(links)),
      core_(links_->settings.schedule.poll_interval),
      client_(client_options(links_->settings.schedule)) {}

void Poller::begin_cycle() {
  cycle_epoch_ = links_->epoch.load();
  step_ = links_->token_entry.read([this](std::optional<std::string> token) {
    // An entry without the token form is no token (and is left where it is).
    if (!token || !has_token_form(*token)) return end_cycle(core_.on_no_token());
    step_ =
        fetch_summary(client_, links_->settings.summary_url, *token, [this](FetchResult fetched) {
          if (fetched.ok()) return end_cycle(core_.on_summary(fetched.value()));
          end_cycle(core_.on_failure(fetched.error()));
        });
  });
}

bool Poller::stale() const {
  return links_->epoch.load() != cycle_epoch_;
}

void Poller::end_cycle(CycleOutput out) {
  if (!stale()) {
    for (const auto& notice : out.notices) links_->notifier.show(notice);
    // The tray is built on the UI thread, and this cycle waits for it. Monitoring may have been
    // stopped meanwhile: then the stopped state stays.
    if (out.tray) {
      links_->view(*out.tray,
                   [links = links_, epoch = cycle_epoch_] { return links->epoch.load() == epoch; });
    }
  }
  const auto now = std::chrono::steady_clock::now();
  const auto wait = std::chrono::duration_cast<Millis>(core_.next_cycle(now) - now);
  timer_ = worker_.after(wait, [this] { begin_cycle(); });
}

}  // namespace zel::monitor
