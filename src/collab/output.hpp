#pragma once
// The engine driver's output side, on the chat's worker: the effects the page is to see, and the
// books kept for it in the shared state. Everything one turn of the engine gives is handed to the
// view as one batch.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "collab/chat.hpp"

namespace zel::collab {

class Output {
 public:
  Output(std::shared_ptr<ChatShared> shared, ChatView view)
      : shared_(std::move(shared)), view_(std::move(view)) {}

  // Records the status; the page hears of it when it changed.
  void set_status(const Status& status);
  // Forgets everything learned from the server (the status stays); nothing is unread any more.
  void clear_session();
  void set_me(std::optional<nlohmann::json> me);
  // A "notice" event.
  void notice(const std::string& code, const std::optional<std::string>& detail);
  // A server message: the books (rooms, peers, the last state), the notification it may call for
  // (and with it a message unread until the page reads it), and the "server" event with the
  // message as the server wrote it (`text`, valid JSON).
  void server_message(const nlohmann::json& msg, std::string_view text);
  // The command channel has closed: the page's commands answer "channel closed" from now on.
  void close_channel();

  // Hands what has gathered since the last flush to the view, as one batch; nothing when empty.
  void flush();

 private:
  // `is_state`: a "server" event of a "state" message (see ChatBatch).
  void event(std::string_view kind, std::string_view data_json, bool is_state = false);

  std::shared_ptr<ChatShared> shared_;
  ChatView view_;
  ChatBatch batch_;
};

}  // namespace zel::collab
