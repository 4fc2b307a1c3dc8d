#pragma once
// The system's network, as GIO's network monitor sees it.
#include <functional>
#include <memory>

namespace zel::platform {

// While it lives, calls `on_available` each time the system reports a change of its network after
// which the network is available (a connection comes back, a route is added). Made on the UI
// thread, which is where the calls come.
class NetworkWatch {
 public:
  static std::shared_ptr<NetworkWatch> start(std::function<void()> on_available);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  struct Impl;

 private:
  explicit NetworkWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zel::platform
