#include "collab/output.hpp"

#include <utility>

#include "collab/server.hpp"
#include "collab/wire.hpp"

namespace zel::collab {

void Output::set_status(const Status& status) {
  {
    std::lock_guard lock(shared_->mutex);
    if (!record_status(shared_->shared, status)) return;
  }
  event("status", compact(status_json(status)));
}

void Output::clear_session() {
  {
    std::lock_guard lock(shared_->mutex);
    collab::clear_session(shared_->shared);
  }
  batch_.sign_out();
}

void Output::set_me(std::optional<nlohmann::json> me) {
  std::lock_guard lock(shared_->mutex);
  shared_->shared.me = std::move(me);
}

void Output::notice(const std::string& code, const std::optional<std::string>& detail) {
  nlohmann::json data{{"code", code}};
  if (detail) data["detail"] = *detail;
  event("notice", compact(data));
}

void Output::server_message(const nlohmann::json& msg, std::string_view text) {
  std::optional<Notice> due;
  {
    std::lock_guard lock(shared_->mutex);
    due = keep_books(shared_->shared, msg);
  }
  if (due) {
    // What calls for a notification is unread until the page reads it.
    if (due->lead.to == Lead::To::ChatRoom) batch_.add_arrival({due->lead.room, message_seq(msg)});
    batch_.add_notice(std::move(*due));
  }
  event("server", text, message_type(msg) == "state");
}

void Output::close_channel() {
  shared_->closed.store(true);
}

void Output::event(std::string_view kind, std::string_view data_json, bool is_state) {
  std::string payload = R"({"kind":")";
  payload += kind;
  payload += R"(","data":)";
  payload += data_json;
  payload += '}';
  batch_.add_event(std::move(payload), is_state);
}

void Output::flush() {
  if (batch_.empty()) return;
  if (view_) view_(std::exchange(batch_, {}));
}

}  // namespace zel::collab
