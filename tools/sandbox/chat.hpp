#pragma once
// The chat server: the WebSocket protocol at /v1/ws over the world of chat_world.*, the check of
// access tokens, and what the control API scripts (README.md, "Chat server").

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chat_world.hpp"
#include "config.hpp"
#include "shared.hpp"

namespace zel::sandbox {

inline constexpr const char* CHAT_PATH = "/v1/ws";

// What the identity provider says of an access token.
struct AccessVerdict {
  enum Kind { Unknown, Expired, Valid } kind = Unknown;
  std::string user;  // Valid: the account's id
};
// Asks the identity provider about a token; main.cpp wires it.
using AccessCheck = std::function<AccessVerdict(const std::string& token)>;

struct ChatState {
  ChatWorld world;
  std::map<std::string, std::string> tokens;  // test tokens from the control API → account id
  std::set<std::string> refused;              // accounts closed with 4403 at "auth"
  bool silent = false;                        // nothing is sent: no answer, no fan-out
  int close_after_ready = 0;  // a close code sent right after each "ready"; 0: none
};

class Chat {
 public:
  static constexpr const char* NAME = "chat";
  static constexpr long MAX_PUSH_COUNT = 10000;
  // The server pings every connection as a live server does, unless silent: three times within the
  // program's silence limit for a chat connection, so that a quiet room stays connected with the
  // build's timing (every 2 s with the tests' short limit of 6 s, every 25 s with the program's
  // 75).
  static constexpr guint KEEPALIVE_S =
      std::max<guint>(1, static_cast<guint>(config::CHAT_IDLE_LIMIT_MS / 3000));
  // A deaf connection pings this often, so that the client's idle check still sees it alive.
  static constexpr guint DEAF_KEEPALIVE_S = 1;

  Chat(Journal& journal, AccessCheck check);
  ~Chat();
  Chat(const Chat&) = delete;
  Chat& operator=(const Chat&) = delete;

  void attach(SoupServer* server);

  // POST /chat: any of {"tokens": {token: account}, "refuse": [account…], "silent": bool,
  // "deaf": bool, "close_after_ready": code or null}; members left out keep their value. Returns an error text, empty when every
  // member was taken.
  std::string configure(const json& settings);
  // POST /chat/push {"room", "from", "body"}: a message from someone else.
  std::string push(const json& request);
  // POST /chat/close {"code"} (and "user" to close only that account's connections): the
  // closing handshake with that code.
  std::string close(const json& request);
  // POST /chat/drop: every connection's TCP stream is closed, without a close frame.
  void drop();
  // POST /chat/misbehave: what a hostile chat server sends to every authenticated connection
  // (chat_hostile.cpp). Returns an error text, empty when it was done.
  std::string misbehave(const json& request);
  // The open connections whose client has authenticated.
  std::vector<SoupWebsocketConnection*> signed_in_connections() const;
  // GET /chat: the open connections, each {"id", "user", "authenticated", "deaf"}.
  json connections() const;
  // POST /reset: drops every connection and puts the world and the switches back.
  void reset();

  struct Connection;

 private:
  static void on_connection(SoupServer*, SoupServerMessage* msg, const char* path,
                            SoupWebsocketConnection* ws, gpointer self);
  static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer conn);
  static void on_closed(SoupWebsocketConnection*, gpointer conn);

  void receive(Connection& conn, const std::string& text);
  void authenticate(Connection& conn, const std::string& token);
  void send(Connection& conn, const json& msg);
  void deliver(const ChatOutcome& outcome, Connection* sender);
  void forget(Connection* conn);
  void log_frame(const Connection& conn, const std::string& type, const json& msg);
  guint keepalive_interval(const Connection& conn) const;
  void set_keepalive(Connection& conn) const;

  Journal& journal_;
  AccessCheck check_;
  ChatState state_;
  std::vector<std::unique_ptr<Connection>> connections_;
  long hostile_rounds_ = 0;  // "state" messages misbehave sent, so that each names new ids
  std::uint64_t last_connection_id_ = 0;  // counts up for the life of the process
};

}  // namespace zel::sandbox
