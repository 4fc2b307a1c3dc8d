// The poller: its cycles run on the monitor's worker, one asynchronous step after another.
#include <chrono>
#include <memory>
#include <optional>

#include "monitor/fetch.hpp"
#include "monitor/monitor.hpp"
#include "monitor/monitor_state.hpp"
#include "monitor/token_store.hpp"
#include "notify/notify.hpp"
#include "services.hpp"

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

// Lives on the worker; every callback below runs there. The operation and timer it holds are
// cancelled when it goes, so no callback outlives it.
class Poller {
 public:
  Poller(platform::AppHandle app, std::shared_ptr<MonitorState> state)
      : app_(std::move(app)),
        state_(std::move(state)),
        core_(state_->schedule.poll_interval),
        client_(client_options(state_->schedule)) {}

  void start() { begin_cycle(); }

 private:
  void begin_cycle() {
    cycle_epoch_ = state_->epoch.load();
    step_ = get_token(state_->schedule.keychain_limit, [this](std::optional<std::string> token) {
      if (!token) return end_cycle(core_.on_no_token());
      step_ = fetch_summary(client_, *token, [this](platform::Result<Summary> fetched) {
        if (fetched.ok()) return end_cycle(core_.on_summary(fetched.value()));
        end_cycle(core_.on_failure(fetch_err(fetched.error())));
      });
    });
  }

  bool stale() const { return state_->epoch.load() != cycle_epoch_; }

  void end_cycle(CycleOutput out) {
    if (!stale()) {
      for (const auto& notice : out.notices) notify::show(app_, notice.title, notice.body);
      if (out.tray) {
        // The tray is built on the UI thread, and this cycle waits for it. Monitoring may have
        // been stopped meanwhile: then the stopped state stays.
        const auto epoch = cycle_epoch_;
        auto state = state_;
        (void)app_.call_and_wait([&] {
          if (state->epoch.load() == epoch && state->view) state->view(*out.tray);
        });
      }
    }
    const auto now = std::chrono::steady_clock::now();
    const auto wait = std::chrono::duration_cast<Millis>(core_.next_cycle(now) - now);
    timer_ = state_->worker.after(wait, [this] { begin_cycle(); });
  }

  platform::AppHandle app_;
  std::shared_ptr<MonitorState> state_;
  PollerCore core_;
  platform::HttpClient client_;
  std::uint64_t cycle_epoch_ = 0;
  platform::Operation step_;
  platform::Timer timer_;
};

}  // namespace

platform::Status spawn_poller(const platform::AppHandle& app, TrayView view) {
  auto shared = services(app);
  if (!shared) return platform::error(platform::Errc::Invalid, "the services are not started");
  auto worker = platform::Worker::start("zel-monitor");
  if (!worker.ok()) return worker.error();
  auto state = std::make_shared<MonitorState>(worker.value(), std::move(view), shared->schedule);
  app.manage(state);
  worker->post([app, state] {
    auto poller = std::make_shared<Poller>(app, state);
    // The poller goes with the worker, on the worker.
    state->worker.on_stop([poller]() mutable { poller.reset(); });
    poller->start();
  });
  return platform::ok();
}

void stop_poller(const platform::AppHandle& app, Millis deadline) {
  if (auto state = app.state<MonitorState>()) (void)state->worker.stop(deadline);
}

}  // namespace zel::monitor
