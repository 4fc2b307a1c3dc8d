/*
 * Maps control requests, by exact method and path, to calls on the services or reads of the
 * journal, and answers in JSON. The services are reached through the references in state_, so what
 * a request changes takes effect in them directly. Calls that take settings return an error text,
 * which becomes a 400 when it is not empty; reads and plain actions answer 200. A reset goes
 * through the services first and empties the journal last.
 */
#include "control.hpp"

namespace zel::sandbox {
namespace {

// The setters report failure as text, so the empty string is the success case, and a new setter
// has to follow the same rule.
void answer_ok_or_error(SoupServerMessage* msg, const std::string& error) {
  if (error.empty())
    respond_json(msg, 200, {{"ok", true}});
  else
    respond_json(msg, 400, {{"error", error}});
}

}  // namespace

void Control::attach(SoupServer* server) {
  soup_server_add_handler(server, nullptr, on_request, this, nullptr);
}

void Control::on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                         gpointer self) {
  static_cast<Control*>(self)->handle(msg, path);
}

// Method and path must match together: GET /chat reads the connections while POST /chat configures
// the service, and a known path with another method, such as GET /reset, ends in the 404 at the
// bottom.
void Control::handle(SoupServerMessage* msg, const std::string& path) {
  const std::string method = soup_server_message_get_method(msg);
  if (method == "GET" && path == "/health") {
    // How often the chat server pings: tools/run-with-sandbox.sh checks it against its build's
    // silence limit before it uses a sandbox that is already running.
    respond_json(msg, 200, {{"service", "zel-sandbox"}, {"chat_ping_s", Chat::KEEPALIVE_S}});
  } else if (method == "GET" && path == "/log") {
    respond_json(msg, 200, state_.journal.log);
  } else if (method == "GET" && path == "/reports") {
    respond_json(msg, 200, state_.journal.reports);
  } else if (method == "POST" && path == "/reset") {
    reset();
    respond_json(msg, 200, {{"ok", true}});
  } else if (method == "POST" && path == "/mode") {
    answer_ok_or_error(msg, state_.console.set_modes(request_json(msg)));
  } else if (method == "POST" && path == "/identity") {
    answer_ok_or_error(msg, state_.identity.set(request_json(msg)));
  } else if (method == "POST" && path == "/identity/revoke") {
    state_.identity.revoke_all();
    respond_json(msg, 200, {{"ok", true}});
  } else if (method == "GET" && path == "/identity/secrets") {
    respond_json(msg, 200, state_.identity.secrets());
  } else if (method == "POST" && path == "/monitor") {
    answer_ok_or_error(msg, state_.console.set_summary(request_json(msg)));
  } else if (method == "POST" && path == "/cluster") {
    answer_ok_or_error(msg, state_.console.set_cluster_status(request_json(msg)));
  } else if (method == "GET" && path == "/chat") {
    respond_json(msg, 200, state_.chat.connections());
  } else if (method == "POST" && path == "/chat") {
    answer_ok_or_error(msg, state_.chat.configure(request_json(msg)));
  } else if (method == "POST" && path == "/chat/push") {
    answer_ok_or_error(msg, state_.chat.push(request_json(msg)));
  } else if (method == "POST" && path == "/chat/close") {
    answer_ok_or_error(msg, state_.chat.close(request_json(msg)));
  } else if (method == "POST" && path == "/chat/misbehave") {
    answer_ok_or_error(msg, state_.chat.misbehave(request_json(msg)));
  } else if (method == "POST" && path == "/chat/drop") {
    state_.chat.drop();
    respond_json(msg, 200, {{"ok", true}});
  } else {
    respond_json(msg, 404, {{"error", "unknown control request"}});
  }
}

// Held responses are finished before the log is cleared, so nothing they cause is kept.
void Control::reset() {
  state_.console.reset();
  state_.issuer.reset();
  // Keeps the secrets collected so far, so GET /identity/secrets still lists them after a reset.
  state_.identity.reset();
  state_.other.reset();
  state_.chat.reset();
  state_.journal.clear();
}

}  // namespace zel::sandbox
