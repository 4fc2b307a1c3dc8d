#include "collab/state.hpp"

namespace zel::collab {

using nlohmann::json;

json status_json(const Status& status) {
  struct Writer {
    json operator()(const LoggedOut&) const { return {{"state", "loggedOut"}}; }
    json operator()(const LoggingIn&) const { return {{"state", "loggingIn"}}; }
    json operator()(const Connecting&) const { return {{"state", "connecting"}}; }
    json operator()(const Online&) const { return {{"state", "online"}}; }
    json operator()(const Offline& o) const {
      return {{"state", "offline"}, {"retry_secs", o.retry_secs}, {"reason", o.reason}};
    }
    json operator()(const Forbidden&) const { return {{"state", "forbidden"}}; }
  };
  return std::visit(Writer{}, status);
}

bool record_status(Shared& shared, const Status& next) {
  if (shared.status == next) return false;
  shared.status = next;
  return true;
}

void clear_session(Shared& shared) {
  shared.me.reset();
  shared.last_state.reset();
  shared.rooms.clear();
  shared.peers.clear();
}

json status_answer(const Shared& shared, bool korean, std::string_view version) {
  return {
      {"status", status_json(shared.status.value_or(LoggedOut{}))},
      {"me", shared.me.value_or(nullptr)},
      {"lastState", shared.last_state.value_or(nullptr)},
      {"lang", korean ? "ko" : "en"},
      {"version", version},
  };
}

}  // namespace zel::collab
