#pragma once
// The team chat's native side: the session engine on a worker of its own, the state the page's
// commands read, and the channel that carries their commands to the engine. What the page is to
// see leaves the worker as one batch per turn of the engine; the chat window delivers it on the UI
// thread, and nothing on the worker waits for it.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "collab/batch.hpp"
#include "collab/commands.hpp"
#include "collab/state.hpp"
#include "keychain_entry.hpp"
#include "notice.hpp"
#include "oidc/sign_in.hpp"
#include "platform/result.hpp"
#include "platform/worker.hpp"
#include "schedule.hpp"

namespace zel::collab {

// Takes each batch, what one turn of the engine has for the page, on the chat's worker and hands it
// on without waiting (the chat window leaves it in its mailbox for the UI thread).
using ChatView = std::function<void(ChatBatch)>;

// The state the engine's output side writes and the page's commands read, behind one lock held
// only for short copies; and whether the command channel has closed.
struct ChatShared {
  mutable std::mutex mutex;
  Shared shared;
  std::atomic<bool> closed{false};
};

struct ChatSettings {
  ChatSchedule schedule;
  std::string endpoint;  // the chat server's WebSocket address
};

class Driver;

class Chat {
 public:
  Chat(platform::Worker worker, ChatSettings settings, oidc::SignIn sign_in,
       KeychainEntry refresh_store);
  ~Chat();
  Chat(const Chat&) = delete;
  Chat& operator=(const Chat&) = delete;

  // Starts the engine on the worker, once; later calls do nothing. It reads the stored refresh
  // token first.
  void start(ChatView view);

  // Any thread. Puts a command on the channel (first in, first out, unbounded; never waits): false
  // once the channel has closed.
  bool queue(Cmd cmd);

  // Any thread. The answer of collab_status (status_answer of state.hpp).
  nlohmann::json status_answer(bool korean, std::string_view version) const;

  // At the end of the program: the channel closes and the worker stops within `deadline`. This is
  // no sign-out: the stored refresh token stays, so the next start connects without the browser.
  platform::Result<void> stop(std::chrono::milliseconds deadline);

 private:
  platform::Worker worker_;
  ChatSettings settings_;
  oidc::SignIn sign_in_;
  KeychainEntry refresh_store_;
  std::shared_ptr<ChatShared> shared_ = std::make_shared<ChatShared>();
  std::shared_ptr<Driver> driver_;  // made on the caller's thread, used and dropped on the worker
  bool started_ = false;
};

}  // namespace zel::collab
