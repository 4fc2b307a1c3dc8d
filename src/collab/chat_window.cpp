#include "collab/chat_window.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "collab/wire.hpp"
#include "labels.hpp"
#include "locale.hpp"

namespace zel::collab {

using nlohmann::json;

namespace {

constexpr const char* EVENT = "collab";
constexpr platform::Size CHAT_SIZE{960, 680};
constexpr platform::Size CHAT_MIN_SIZE{640, 460};
// What one turn of the UI thread hands to the page at most (one event at least, whatever its size):
// a few milliseconds of checking and copying.
constexpr std::size_t MAX_EVENT_BYTES_PER_TURN = std::size_t{512} * 1024;

void show(platform::Window window) {
  // Each step is tried whatever the one before it gave.
  (void)window.show();
  (void)window.unminimize();
  (void)window.focus();
}

}  // namespace

ChatWindow::ChatWindow(platform::AppHandle app, std::shared_ptr<Chat> chat,
                       notify::Notifier notifier, PageHosts pages, std::string version,
                       UnreadView unread_view)
    : app_(std::move(app)),
      chat_(std::move(chat)),
      notifier_(std::move(notifier)),
      pages_(std::move(pages)),
      version_(std::move(version)),
      unread_view_(std::move(unread_view)) {}

void ChatWindow::start_chat() {
  if (!chat_) return;
  // The batches wait in the mailbox; one UI task takes all that came before it, so a flood of them
  // never floods the UI thread. A window already gone takes nothing.
  chat_->start([app = app_, weak = weak_from_this(), mailbox = mailbox_](ChatBatch batch) {
    if (!mailbox->put(std::move(batch))) return;  // the task that takes it is on its way
    app.post([weak] {
      if (auto window = weak.lock()) window->take_batches();
    });
  });
}

void ChatWindow::take_batches() {
  pending_.append(mailbox_->take());
  deliver(pending_.take_front(MAX_EVENT_BYTES_PER_TURN));
  if (pending_.empty()) return;
  // The rest in later turns, with what else the UI thread has to do (the tray's menu, input) in
  // between.
  app_.post([weak = weak_from_this()] {
    if (auto window = weak.lock()) window->take_batches();
  });
}

void ChatWindow::deliver(const ChatBatch& batch) {
  bool changed = batch.signed_out() && unread_.clear();
  for (const auto& arrival : batch.arrivals()) {
    if (unread_.arrived(arrival.room, arrival.seq)) changed = true;
  }
  if (!batch.notices().empty() && !focused()) {
    std::vector<Notice> notices = batch.notices();
    for (auto& notice : notices) {
      if (notice.lead.to == Lead::To::ChatRoom) {
        notice.title = counted_title(notice.title, unread_.count(notice.lead.room));
      }
    }
    notifier_.show(std::move(notices));
  }
  for (const auto& payload : batch.events()) {
    (void)platform::emit_event(app_, label::CHAT, EVENT, payload);
  }
  if (changed && unread_view_) unread_view_(unread_.total());
}

void ChatWindow::page_read(const json& msg) {
  const auto room = msg.find("room");
  const auto seq = msg.find("seq");
  if (room == msg.end() || !room->is_string() || seq == msg.end() || !seq->is_number_integer()) {
    return;
  }
  if (unread_.read(room->get<std::string>(), seq->get<std::int64_t>()) && unread_view_) {
    unread_view_(unread_.total());
  }
}

void ChatWindow::emit_open(const std::string& room) {
  const json event{{"kind", "open"}, {"data", {{"room", room}}}};
  (void)platform::emit_event(app_, label::CHAT, EVENT, compact(event));
}

bool ChatWindow::focused() const {
  auto window = app_.window(label::CHAT);
  return window && window->is_visible() && window->is_focused();
}

// The page's calls. The caller and the arguments are checked before anything is read or queued.
platform::Result<std::string> ChatWindow::dispatch(const platform::BridgeCall& call) {
  if (!chat_) return platform::error(platform::Errc::Closed, CHANNEL_CLOSED);
  json args = json::parse(call.args_json, nullptr, false);
  if (args.is_discarded()) args = nullptr;
  auto read = read_call(pages_, call.label, call.page_url, call.command, args);
  if (!read.ok()) return read.error();
  auto& request = read.value();
  Cmd cmd;
  switch (request.command) {
    case Command::Status:
      page_ready_ = true;
      if (room_to_open_) {
        // After this answer: the page takes the room once it knows its state.
        app_.post([weak = weak_from_this(), room = *std::exchange(room_to_open_, std::nullopt)] {
          if (auto self = weak.lock()) self->emit_open(room);
        });
      }
      return compact(chat_->status_answer(is_korean(), version_));
    case Command::Send:
      if (message_type(request.msg) == "read") page_read(request.msg);
      cmd = Send{std::move(request.msg)};
      break;
    case Command::Login:
      cmd = Login{};
      break;
    case Command::Logout:
      cmd = Logout{};
      break;
  }
  if (!chat_->queue(std::move(cmd))) return platform::error(platform::Errc::Closed, CHANNEL_CLOSED);
  return std::string("null");
}

bool ChatWindow::on_navigation(const platform::NavigationRequest& request) {
  switch (decide_chat(pages_, request.url)) {
    case ChatNav::Allow:
      return true;
    case ChatNav::OpenBrowser:
      // Rationed as the main window's are: no page can flood the desktop with browser tabs.
      if (browser_gate_.allow(std::chrono::steady_clock::now())) app_.open_in_browser(request.url);
      return false;
    case ChatNav::Refuse:
      break;
  }
  return false;
}

void ChatWindow::open_room(const std::string& room) {
  if (app_.window(label::CHAT) && page_ready_) {
    open();
    emit_open(room);
    return;
  }
  room_to_open_ = room;
  open();
}

void ChatWindow::open() {
  if (auto window = app_.window(label::CHAT)) return show(*window);
  // The chat starts shortly after the program; a window opened in the first moments starts it.
  start_chat();
  page_ready_ = false;
  platform::WindowSpec spec;
  spec.label = label::CHAT;
  spec.url = chat_page_url(pages_);
  spec.title = is_korean() ? "ZelCloud 대화" : "ZelCloud Chat";
  spec.inner_size = CHAT_SIZE;
  spec.min_inner_size = CHAT_MIN_SIZE;
  spec.centered = true;
  spec.packaged_pages = true;
  const std::weak_ptr<ChatWindow> weak = weak_from_this();
  spec.on_navigation = [weak](const platform::NavigationRequest& request) {
    auto self = weak.lock();
    return self && self->on_navigation(request);
  };
  // A page that loads again listens again: what is to be opened waits for it.
  spec.on_page_load = [weak](platform::LoadEvent event) {
    auto self = weak.lock();
    if (self && event == platform::LoadEvent::Started) self->page_ready_ = false;
  };
  // Closing only hides the window: its page keeps running and keeps its state.
  spec.on_close_request = [app = app_] {
    if (auto window = app.window(label::CHAT)) (void)window->hide();
    return true;
  };
  platform::grant_bridge(spec, [weak](const platform::BridgeCall& call) {
    if (auto self = weak.lock()) return self->dispatch(call);
    return platform::Result<std::string>(platform::error(platform::Errc::Closed, CHANNEL_CLOSED));
  });
  auto created = app_.create_window(std::move(spec));
  if (created.ok()) show(created.value());
}

}  // namespace zel::collab
