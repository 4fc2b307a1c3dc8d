#pragma once
// A local HTTP receiver: a listener on 127.0.0.1 for a request the user's browser is sent to (the
// redirect at the end of a sign-in). It serves its connections side by side, a bounded number at
// once, with one read and one answer each, asynchronously on the thread-default context of the
// thread that starts it, where its callbacks run and where it is dropped.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace zel::platform {

struct LocalHttpOptions {
  std::size_t max_request_bytes = 8192;         // the most read of one connection, in one read
  std::chrono::milliseconds read_limit{5000};   // one connection's request must come within this
  std::chrono::milliseconds write_limit{5000};  // and its answer must be taken within this
  // The most connections served at once: any process of the machine can connect, and however
  // many it opens, the program keeps only these.
  std::size_t max_connections = 32;
};

// The whole HTTP answer to one request, as bytes. `last` ends the serving.
struct LocalAnswer {
  std::string bytes;
  bool last = false;
};

// Gets what one read of a connection brought: at most max_request_bytes, possibly only part of a
// request, and empty when the peer closed its sending side without sending anything.
using LocalRequestHandler = std::function<LocalAnswer(std::string_view request)>;

// Move-only. Dropping it closes the listener and any connection at once; no callback runs after.
class LocalHttpReceiver {
 public:
  // Listens on 127.0.0.1 at a port the system chooses and serves each connection as it comes,
  // beside the others, each within its own limits: its request (one read, within read_limit) goes
  // to `on_request`, and its answer is written (within write_limit), the sending side shut down
  // and the connection closed. A connection that sends nothing in time, or fails, is closed
  // without an answer; one from a peer that is not on this machine's loopback is closed at once,
  // unread. One that comes while max_connections are being served takes the place of the one that
  // has waited longest for its request (closed unanswered), or is closed at once, unread, when
  // every one is being answered. An answer with `last`
  // closes the listener and every other connection (unanswered) at once, before it is written, so
  // that no request reaches `on_request` after it; `on_finished` runs once it is written or could
  // not be. A failure to accept ends the receiver: `on_failed`. Fails when nothing can listen on
  // 127.0.0.1.
  static Result<LocalHttpReceiver> listen(LocalHttpOptions options, LocalRequestHandler on_request,
                                          std::function<void()> on_finished,
                                          std::function<void(Error)> on_failed);

  // A receiver that listens nowhere.
  LocalHttpReceiver();
  ~LocalHttpReceiver();
  LocalHttpReceiver(LocalHttpReceiver&&) noexcept;
  LocalHttpReceiver& operator=(LocalHttpReceiver&& other) noexcept;
  LocalHttpReceiver(const LocalHttpReceiver&) = delete;
  LocalHttpReceiver& operator=(const LocalHttpReceiver&) = delete;

  // The port listened on (0 for a receiver that listens nowhere).
  int port() const;

  // The sockets' side (local_http_gio.cpp).
  struct State;

 private:
  explicit LocalHttpReceiver(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace zel::platform
