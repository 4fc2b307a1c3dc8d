/*
 * Runs the chat's driver on a worker and passes commands to it as posted tasks, so the driver
 * handles them there in the order queued. The closed flag and the status state are shared with the
 * driver's output through shared_.
 */
#include "collab/chat.hpp"

#include <utility>

#include "collab/driver.hpp"

namespace zel::collab {

Chat::Chat(platform::Worker worker, ChatSettings settings, oidc::SignIn sign_in,
           KeychainEntry refresh_store)
    : worker_(std::move(worker)),
      settings_(std::move(settings)),
      sign_in_(std::move(sign_in)),
      refresh_store_(std::move(refresh_store)) {}

Chat::~Chat() {
  (void)stop(std::chrono::milliseconds(1000));
}

void Chat::start(ChatView view) {
  if (std::exchange(started_, true)) return;
  driver_ = std::make_shared<Driver>(worker_, settings_, sign_in_, refresh_store_,
                                     Output(shared_, std::move(view)));
  // The driver lives on the worker: it starts there and goes there when the worker stops, after
  // the channel has closed (which is no sign-out).
  worker_.on_stop([driver = driver_] { driver->close(); });
  worker_.post([driver = driver_] { driver->start(); });
}

bool Chat::queue(Cmd cmd) {
  // Also false before start, when there is no driver to feed.
  if (shared_->closed.load() || !driver_) return false;
  worker_.post([driver = driver_, cmd = std::move(cmd)]() mutable {
    std::visit([&](auto& c) { driver->feed(Event{std::move(c)}); }, cmd);
  });
  return true;
}

nlohmann::json Chat::status_answer(bool korean, std::string_view version) const {
  std::lock_guard lock(shared_->mutex);
  return collab::status_answer(shared_->shared, korean, version);
}

platform::Result<void> Chat::stop(std::chrono::milliseconds deadline) {
  // Closed before the worker stops, so that queue refuses new commands while it winds down. The
  // worker's stop hook holds its own reference to the driver, apart from the one dropped below.
  shared_->closed.store(true);
  auto stopped = worker_.stop(deadline);
  driver_.reset();
  return stopped;
}

}  // namespace zel::collab
