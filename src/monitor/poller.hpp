#pragma once
// The poller, on the monitor's worker: its cycles run one asynchronous step after another (the
// token from the keychain, the summary from the console), each fed to the poller's core.
#include <cstdint>
#include <memory>

#include "monitor/monitor.hpp"
#include "monitor/poller_core.hpp"
#include "platform/http.hpp"
#include "platform/operation.hpp"
#include "platform/worker.hpp"

namespace zel::monitor {

// Every callback runs on the worker. The operation and timer it holds are cancelled when it goes,
// so no callback outlives it.
class Poller {
 public:
  Poller(platform::Worker worker, std::shared_ptr<MonitorLinks> links);

  void start() { begin_cycle(); }

 private:
  void begin_cycle();
  bool stale() const;
  void end_cycle(CycleOutput out);

  platform::Worker worker_;
  std::shared_ptr<MonitorLinks> links_;
  PollerCore core_;
  platform::HttpClient client_;
  std::uint64_t cycle_epoch_ = 0;
  platform::Operation step_;
  platform::Timer timer_;
};

}  // namespace zel::monitor
