#pragma once
// The chat window, on the UI thread: the chat page in a web view of its own, the page's four
// commands behind its bridge, and the delivery of what the chat has for the page (its events, and
// the notifications due while the window is not focused).
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "collab/batch.hpp"
#include "collab/chat.hpp"
#include "collab/commands.hpp"
#include "collab/unread.hpp"
#include "notify/notify.hpp"
#include "open_gate.hpp"
#include "platform/app_handle.hpp"
#include "platform/bridge.hpp"

namespace zel::collab {

// Told on the UI thread how many chat messages are unread, whenever that changes.
using UnreadView = std::function<void(std::size_t unread)>;

class ChatWindow : public std::enable_shared_from_this<ChatWindow> {
 public:
  // `version`: the program's version, for collab_status.
  ChatWindow(platform::AppHandle app, std::shared_ptr<Chat> chat, notify::Notifier notifier,
             PageHosts pages, std::string version, UnreadView unread_view = {});

  // Starts the chat, once, with this window as the place its batches go.
  void start_chat();

  // Opens the window, or shows and focuses it when it exists (its page untouched). A window opened
  // before the chat has started starts it.
  void open();

  // Opens the window as open() does, on the room `room`: its page gets the event "open" with the
  // room, at once when it has asked for its status already, else when it does.
  void open_room(const std::string& room);

  // UI thread. Counts the batch's messages as unread (after its sign-out, if any), shows its
  // notifications unless the window is shown and focused (the notifier rations them; a room's with
  // the count of its unread messages), and hands its events to the page (when the window exists).
  void deliver(const ChatBatch& batch);

 private:
  // UI thread: what the mailbox holds joins what waits, and a turn's worth of it is delivered.
  void take_batches();
  platform::Result<std::string> dispatch(const platform::BridgeCall& call);
  bool on_navigation(const platform::NavigationRequest& request);
  bool focused() const;
  // The page has read a room (its "read" message): fewer may be unread.
  void page_read(const nlohmann::json& msg);
  void emit_open(const std::string& room);

  platform::AppHandle app_;
  std::shared_ptr<Chat> chat_;
  notify::Notifier notifier_;
  PageHosts pages_;
  std::string version_;
  OpenGate browser_gate_;
  std::shared_ptr<BatchMailbox> mailbox_ = std::make_shared<BatchMailbox>();
  ChatBatch pending_;  // taken from the mailbox, not yet delivered (UI thread)
  UnreadView unread_view_;
  UnreadBooks unread_;
  // The page's listener is in place once it asks for its status; until then the room a
  // notification's click opens waits here.
  bool page_ready_ = false;
  std::optional<std::string> room_to_open_;
};

}  // namespace zel::collab
