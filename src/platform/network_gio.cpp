// The network watch over GNetworkMonitor.
#include <gio/gio.h>

#include <utility>

#include "platform/handles.hpp"
#include "platform/network.hpp"

namespace zel::platform {
namespace {

constexpr Signal<void(GNetworkMonitor*, gboolean, gpointer)> NETWORK_CHANGED{"network-changed"};

}  // namespace

struct NetworkWatch::Impl {
  std::function<void()> on_available;
  SignalConnection changed;

  static void on_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    if (!available) return;
    auto callback = static_cast<Impl*>(data)->on_available;  // it may end the watch
    if (callback) callback();
  }
};

NetworkWatch::NetworkWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NetworkWatch::~NetworkWatch() = default;

std::shared_ptr<NetworkWatch> NetworkWatch::start(std::function<void()> on_available) {
  auto impl = std::make_unique<Impl>();
  impl->on_available = std::move(on_available);
  // The default monitor is the process's own and lives as long as it does.
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  impl->changed = connect_signal(monitor, NETWORK_CHANGED, Impl::on_changed, impl.get());
  return std::shared_ptr<NetworkWatch>(new NetworkWatch(std::move(impl)));
}

}  // namespace zel::platform
