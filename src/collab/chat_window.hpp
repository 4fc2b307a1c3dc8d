#pragma once
// The chat window, on the UI thread: the chat page in a web view of its own, the page's four
// commands behind its bridge, and the delivery of what the chat has for the page (its events, and
// the notifications due while the window is not focused).
#include <memory>
#include <string>

#include "collab/batch.hpp"
#include "collab/chat.hpp"
#include "collab/commands.hpp"
#include "notify/notify.hpp"
#include "open_gate.hpp"
#include "platform/app_handle.hpp"
#include "platform/bridge.hpp"

namespace zel::collab {

class ChatWindow : public std::enable_shared_from_this<ChatWindow> {
 public:
  // `version`: the program's version, for collab_status.
  ChatWindow(platform::AppHandle app, std::shared_ptr<Chat> chat, notify::Notifier notifier,
             PageHosts pages, std::string version);

  // Starts the chat, once, with this window as the place its batches go.
  void start_chat();

  // Opens the window, or shows and focuses it when it exists (its page untouched). A window opened
  // before the chat has started starts it.
  void open();

  // UI thread. Shows a batch's notifications unless the window is shown and focused (the notifier
  // rations them), and hands its events to the page (when the window exists).
  void deliver(const ChatBatch& batch);

 private:
  // UI thread: what the mailbox holds joins what waits, and a turn's worth of it is delivered.
  void take_batches();
  platform::Result<std::string> dispatch(const platform::BridgeCall& call);
  bool on_navigation(const platform::NavigationRequest& request);
  bool focused() const;

  platform::AppHandle app_;
  std::shared_ptr<Chat> chat_;
  notify::Notifier notifier_;
  PageHosts pages_;
  std::string version_;
  OpenGate browser_gate_;
  std::shared_ptr<BatchMailbox> mailbox_ = std::make_shared<BatchMailbox>();
  ChatBatch pending_;  // taken from the mailbox, not yet delivered (UI thread)
};

}  // namespace zel::collab
