#include <algorithm>
#include <utility>

#include "platform/detail/timeout.hpp"

namespace zel::platform::detail {
namespace {

using Callback = std::function<void()>;

gboolean fire(gpointer data) {
  // Destroyed before the callback runs, so that the Timeout reads as fired there. GLib keeps the
  // callback alive until this dispatch returns, whatever the callback does to its Timeout.
  g_source_destroy(g_main_current_source());
  try {
    (*static_cast<Callback*>(data))();
  } catch (...) {
    // A failing callback must not take the thread that runs the context with it.
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

Timeout::Timeout(GMainContext* context, std::chrono::milliseconds delay, Callback callback) {
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT);
  source_.reset(g_timeout_source_new(static_cast<guint>(ms)));
  g_source_set_callback(source_.get(), fire, new Callback(std::move(callback)),
                        [](gpointer data) { delete static_cast<Callback*>(data); });
  g_source_attach(source_.get(), context);
}

Timeout& Timeout::operator=(Timeout&& other) noexcept {
  if (this != &other) {
    cancel();
    source_ = std::move(other.source_);
  }
  return *this;
}

void Timeout::cancel() {
  if (source_) g_source_destroy(source_.get());
  source_.reset();
}

}  // namespace zel::platform::detail
