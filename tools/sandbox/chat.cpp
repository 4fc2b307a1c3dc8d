/*
 * Runs the chat over WebSockets and applies the control API's switches to it. Each socket gets a
 * Connection on the heap, whose address is the data of its "message" and "closed" signals. A text
 * frame is parsed and logged, then either signs the connection in or goes to the ChatWorld, and
 * the ChatOutcome that comes back is sent to the sender and to the connections of the people it
 * names. An empty user marks a connection that has not signed in yet. A closed socket leaves the
 * list first, and only then is its account's presence worked out.
 */
#include "chat.hpp"

#include <algorithm>

namespace zel::sandbox {

// One client's connection. It is dropped after its "closed" signal, from an idle callback, so
// that it never goes away inside its own signal.
struct Chat::Connection {
  Chat* chat;
  gobj<SoupWebsocketConnection> ws;
  gulong message_handler = 0;
  gulong closed_handler = 0;
  std::uint64_t id = 0;
  std::string user;   // set by the first accepted "auth"
  bool deaf = false;  // frames are logged, and nothing else: no answer, no effect

  // The body runs while ws still holds its reference, as members are released after it. A handler
  // id of 0 means there is nothing to disconnect; drop zeroes both ids after disconnecting them
  // itself.
  ~Connection() {
    if (message_handler) g_signal_handler_disconnect(ws.get(), message_handler);
    if (closed_handler) g_signal_handler_disconnect(ws.get(), closed_handler);
  }
};

Chat::Chat(Journal& journal, AccessCheck check) : journal_(journal), check_(std::move(check)) {}

// Only open sockets get a close frame, because libsoup takes a close in no other state. The
// Connections go afterwards, with the vector, and their destructors take the signal handlers off.
Chat::~Chat() {
  for (auto& conn : connections_) {
    if (soup_websocket_connection_get_state(conn->ws.get()) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(conn->ws.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    }
  }
}

void Chat::attach(SoupServer* server) {
  soup_server_add_websocket_handler(server, CHAT_PATH, nullptr, nullptr, on_connection, this,
                                    nullptr);
}

void Chat::on_connection(SoupServer*, SoupServerMessage* msg, const char*,
                         SoupWebsocketConnection* ws, gpointer self) {
  auto* chat = static_cast<Chat*>(self);
  auto conn = std::make_unique<Connection>();
  conn->chat = chat;
  conn->id = ++chat->last_connection_id_;
  record(chat->journal_, NAME, msg);
  // This writes to the log's newest entry, so nothing may append to the log between record and
  // here.
  chat->journal_.log.back()["connection"] = conn->id;
  conn->ws.reset(SOUP_WEBSOCKET_CONNECTION(g_object_ref(ws)));
  chat->set_keepalive(*conn);
  // The signals keep the Connection's bare address. It stays valid when the unique_ptr moves into
  // the vector and when the vector grows, because the object itself does not move.
  conn->message_handler = g_signal_connect(ws, "message", G_CALLBACK(on_message), conn.get());
  conn->closed_handler = g_signal_connect(ws, "closed", G_CALLBACK(on_closed), conn.get());
  chat->connections_.push_back(std::move(conn));
}

void Chat::on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
  if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
  auto* conn = static_cast<Connection*>(data);
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
  // The data pointer can be null for an empty message, and a std::string must not be built from
  // null. Passing the size keeps what follows an embedded zero byte.
  conn->chat->receive(*conn, std::string(bytes ? bytes : "", size));
}

void Chat::on_closed(SoupWebsocketConnection*, gpointer data) {
  auto* conn = static_cast<Connection*>(data);
  conn->chat->forget(conn);
}

// An interval of 0 turns the pings off. Silent is tested first, so a deaf connection stops pinging
// too while it is set.
guint Chat::keepalive_interval(const Connection& conn) const {
  if (state_.silent) return 0;
  return conn.deaf ? DEAF_KEEPALIVE_S : KEEPALIVE_S;
}

void Chat::set_keepalive(Connection& conn) const {
  soup_websocket_connection_set_keepalive_interval(conn.ws.get(), keepalive_interval(conn));
}

void Chat::log_frame(const Connection& conn, const std::string& type, const json& msg) {
  // Frames are logged by their type, and a room's frames by their room and sequence number: an
  // "auth" frame's token never reaches the log.
  json entry = {{"seq", ++journal_.seq}, {"t", now_seconds()}, {"service", NAME},
                {"method", "FRAME"},     {"host", ""},         {"path", CHAT_PATH},
                {"query", ""},           {"auth_scheme", ""},  {"frame", type},
                {"connection", conn.id}};
  if (conn.deaf) entry["deaf"] = true;
  if (type != "auth" && msg.is_object()) {
    if (const auto room = msg.find("room"); room != msg.end() && room->is_string()) {
      entry["room"] = *room;
    }
    if (const auto seq = msg.find("seq"); seq != msg.end() && seq->is_number_integer()) {
      entry["frame_seq"] = *seq;
    }
  }
  journal_.log.push_back(std::move(entry));
}

void Chat::receive(Connection& conn, const std::string& text) {
  // With exceptions off, bad JSON comes back as a discarded value, which is not an object. Such a
  // frame is logged with an empty type and goes no further.
  const json msg = json::parse(text, nullptr, false);
  const bool object = msg.is_object();
  const auto t = object ? msg.find("t") : msg.end();
  const std::string type = object && t != msg.end() && t->is_string() ? t->get<std::string>() : "";
  log_frame(conn, type, msg);
  if (!object || conn.deaf) return;
  if (type == "auth") {
    const auto token = msg.find("token");
    authenticate(conn, token != msg.end() && token->is_string() ? token->get<std::string>() : "");
    return;
  }
  if (conn.user.empty()) {
    soup_websocket_connection_close(conn.ws.get(), 4401, "authenticate first");
    return;
  }
  // handle throws for a person the world does not know; authenticate calls ensure_user before it
  // sets conn.user, which rules that out.
  deliver(state_.world.handle(conn.user, msg, now_seconds()), &conn);
}

void Chat::authenticate(Connection& conn, const std::string& token) {
  AccessVerdict verdict;
  // Scripted tokens win over the identity provider, which is asked only about a non-empty token
  // they do not list. With no check wired, the verdict stays Unknown and the socket closes with
  // 4401.
  if (const auto test = state_.tokens.find(token); test != state_.tokens.end()) {
    verdict = {AccessVerdict::Valid, test->second};
  } else if (check_ && !token.empty()) {
    verdict = check_(token);
  }
  if (verdict.kind != AccessVerdict::Valid || verdict.user.empty()) {
    soup_websocket_connection_close(
        conn.ws.get(), 4401,
        verdict.kind == AccessVerdict::Expired ? "token expired" : "token not accepted");
    return;
  }
  // This stands before the early return for ready connections, so an account refused after it
  // signed in is closed at its next "auth".
  if (state_.refused.count(verdict.user)) {
    soup_websocket_connection_close(conn.ws.get(), 4403, "account may not use chat");
    return;
  }
  if (!conn.user.empty()) return;  // a fresh token on a ready connection: nothing to answer
  // This has to come first: set_online ignores people the world does not know, and ready throws
  // for them.
  state_.world.ensure_user(verdict.user);
  conn.user = verdict.user;
  state_.world.set_online(conn.user, true);
  send(conn, state_.world.ready(conn.user));
  deliver(state_.world.presence(conn.user, true), &conn);
  if (state_.close_after_ready) {
    soup_websocket_connection_close(conn.ws.get(), static_cast<gushort>(state_.close_after_ready),
                                    "closed after ready");
  }
}

void Chat::send(Connection& conn, const json& msg) {
  // A null message means no answer, as after a "ping". Silent holds back "ready" as well, but
  // close frames still go out.
  if (state_.silent || msg.is_null()) return;
  if (soup_websocket_connection_get_state(conn.ws.get()) != SOUP_WEBSOCKET_STATE_OPEN) return;
  soup_websocket_connection_send_text(conn.ws.get(), msg.dump().c_str());
}

// The answer to the sender's connection; the rest to every connection of each person named but
// the sender's.
void Chat::deliver(const ChatOutcome& outcome, Connection* sender) {
  if (sender) send(*sender, outcome.reply);
  for (const auto& [user, msg] : outcome.to_users) {
    for (auto& conn : connections_) {
      // Someone with two connections who sends from one gets "sent" there and "msg" on the other.
      // A null sender leaves no connection out.
      if (conn.get() != sender && conn->user == user) send(*conn, msg);
    }
  }
}

void Chat::forget(Connection* conn) {
  const std::string user = conn->user;
  const auto it = std::find_if(connections_.begin(), connections_.end(),
                               [&](const auto& c) { return c.get() == conn; });
  if (it == connections_.end()) return;
  // Out of the list now, freed once the signal that brought it here has returned.
  Connection* leaving = it->release();
  connections_.erase(it);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) {
        delete static_cast<Connection*>(p);
        return G_SOURCE_REMOVE;
      },
      leaving, nullptr);
  if (user.empty()) return;
  // This must follow the erase, or the leaving connection would find itself. With two sockets
  // open, a person goes offline when the second closes, not the first.
  const bool still_there = std::any_of(connections_.begin(), connections_.end(),
                                       [&](const auto& c) { return c->user == user; });
  if (!still_there) {
    state_.world.set_online(user, false);
    deliver(state_.world.presence(user, false), nullptr);
  }
}

// Members are applied as they are met, so after an error the ones handled before it stay in
// effect.
std::string Chat::configure(const json& settings) {
  if (!settings.is_object()) return "expected a JSON object";
  for (const auto& [key, value] : settings.items()) {
    if (key == "tokens" && value.is_object()) {
      state_.tokens.clear();
      for (const auto& [token, user] : value.items()) {
        if (!user.is_string()) return "tokens: each account must be text";
        state_.tokens[token] = user.get<std::string>();
      }
    } else if (key == "refuse" && value.is_array()) {
      state_.refused.clear();
      for (const auto& user : value) {
        if (!user.is_string()) return "refuse: each account must be text";
        state_.refused.insert(user.get<std::string>());
      }
    } else if (key == "silent" && value.is_boolean()) {
      state_.silent = value.get<bool>();
      // Each open connection holds its own interval, so it is set again here; later connections
      // get theirs in on_connection.
      for (auto& conn : connections_) set_keepalive(*conn);
    } else if (key == "deaf" && value.is_boolean()) {
      // The connections open now; later ones answer as usual.
      for (auto& conn : connections_) {
        conn->deaf = value.get<bool>();
        set_keepalive(*conn);
      }
    } else if (key == "close_after_ready" && value.is_null()) {
      state_.close_after_ready = 0;
    } else if (key == "close_after_ready" && value.is_number_integer() &&
               value.get<long>() >= 1000 && value.get<long>() <= 4999) {
      state_.close_after_ready = value.get<int>();
    } else {
      return "unknown or ill-typed setting: " + key;
    }
  }
  return {};
}

std::string Chat::push(const json& request) {
  if (!request.is_object()) return "expected a JSON object";
  const auto text = [&](const char* key) {
    const auto it = request.find(key);
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // "count" pushes that many messages at once, numbered after the body, as fast as the
  // connections take them.
  const auto count_member = request.find("count");
  if (count_member != request.end() &&
      (!count_member->is_number_integer() || count_member->get<long>() < 1 ||
       count_member->get<long>() > MAX_PUSH_COUNT)) {
    return "expected \"count\": 1-" + std::to_string(MAX_PUSH_COUNT);
  }
  // 0 stands for a missing "count": one message goes out, its body unchanged. With body "hi", a
  // count of 2 gives "hi 1" and "hi 2", and a count of 1 gives "hi 1".
  const long count = count_member == request.end() ? 0 : count_member->get<long>();
  for (long i = 1; i <= std::max(count, 1L); ++i) {
    ChatOutcome outcome;
    const std::string body = count ? text("body") + " " + std::to_string(i) : text("body");
    if (auto error = state_.world.push(text("room"), text("from"), body, outcome); !error.empty()) {
      return error;
    }
    deliver(outcome, nullptr);
  }
  return {};
}

std::string Chat::close(const json& request) {
  const auto code = request.is_object() ? request.find("code") : request.end();
  if (code == request.end() || !code->is_number_integer() || code->get<int>() < 1000 ||
      code->get<int>() > 4999) {
    return "expected {\"code\": 1000-4999}";
  }
  // Without "user" every open connection is closed. A "user" that is not text matches none, and
  // the call still succeeds.
  const auto user = request.find("user");
  for (auto& conn : connections_) {
    if (user != request.end() && (!user->is_string() || *user != conn->user)) continue;
    if (soup_websocket_connection_get_state(conn->ws.get()) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(conn->ws.get(), static_cast<gushort>(code->get<int>()),
                                      "closed by the control API");
    }
  }
  return {};
}

void Chat::drop() {
  // The handles go first, so that the closing streams report nothing back here.
  auto dropped = std::move(connections_);
  connections_.clear();
  for (auto& conn : dropped) {
    g_signal_handler_disconnect(conn->ws.get(), conn->message_handler);
    g_signal_handler_disconnect(conn->ws.get(), conn->closed_handler);
    conn->message_handler = conn->closed_handler = 0;
    g_io_stream_close(soup_websocket_connection_get_io_stream(conn->ws.get()), nullptr, nullptr);
    // forget does not run for these connections, so the world is told here, and no presence
    // message goes out.
    if (!conn->user.empty()) state_.world.set_online(conn->user, false);
  }
}

json Chat::connections() const {
  json out = json::array();
  for (const auto& conn : connections_) {
    out.push_back({{"id", conn->id},
                   {"user", conn->user},
                   {"authenticated", !conn->user.empty()},
                   {"deaf", conn->deaf}});
  }
  return out;
}

void Chat::reset() {
  // This comes before the new state, so that no connection stays signed in as a user the new world
  // lacks. Connection ids go on counting.
  drop();
  state_ = ChatState{};
}

// The pointers are borrowed from connections_; a caller that keeps one for later has to take its
// own reference.
std::vector<SoupWebsocketConnection*> Chat::signed_in_connections() const {
  std::vector<SoupWebsocketConnection*> open;
  for (const auto& conn : connections_) {
    if (!conn->user.empty() &&
        soup_websocket_connection_get_state(conn->ws.get()) == SOUP_WEBSOCKET_STATE_OPEN) {
      open.push_back(conn->ws.get());
    }
  }
  return open;
}

}  // namespace zel::sandbox
