#pragma once
// A WebSocket client connection, asynchronous on the creating thread's context (a worker's, or the
// UI thread's): its events arrive there.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/http.hpp"
#include "platform/result.hpp"

namespace zel::platform {

struct WsOpened {};
struct WsText {
  std::string text;
};
// The connection ended with a close frame: the peer's code and reason (when this side closed
// first, the code the peer echoed). A connection that just dropped ends with code 1006.
struct WsClosed {
  int code = 0;
  std::string reason;
};
// The connection could not be made (TimedOut: the handshake did not finish within its limit;
// Unavailable: nobody answered; Refused: the server turned the upgrade down; Invalid: the address
// or a header cannot be sent), or broke (TooLarge: a message over max_incoming_bytes).
struct WsFailed {
  Error error;
};
using WsEvent = std::variant<WsOpened, WsText, WsClosed, WsFailed>;
using WsHandler = std::function<void(WsEvent)>;

struct WebSocketOptions {
  Pairs headers;                       // on the upgrade request, in this order
  std::vector<std::string> protocols;  // Sec-WebSocket-Protocol offers; none when empty
  // The longest the handshake may take: name resolution, connecting, TLS and the upgrade.
  std::chrono::milliseconds handshake_limit{20000};
  // The largest incoming message, however the server fragments it; a larger one ends the
  // connection with WsFailed (TooLarge) once its frames' headers announce more than this, so no
  // more than about this much of it is ever held. Unset: 128 KiB.
  std::optional<std::size_t> max_incoming_bytes;
};

class WebSocket {
 public:
  WebSocket();
  ~WebSocket();
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Starts connecting to a ws:// or wss:// URL. `handler` gets WsOpened once the handshake is
  // done, then a WsText per text message, then exactly one WsClosed or WsFailed; a connection
  // that never opens gets only the WsFailed. Dropping the handle (or reset()) ends the connection
  // at once and no event follows.
  static WebSocket connect(const std::string& url, WebSocketOptions options, WsHandler handler);

  // Sends one text message. Closed when the connection is not open.
  Result<void> send_text(std::string_view text);
  // Starts the closing handshake with `code` and `reason`; the WsClosed event follows.
  void close(int code, std::string_view reason);
  // Ends the connection (or the attempt) now, without events.
  void reset();
  bool is_open() const;
  // How long ago data last came in on the connection's socket, frames the events do not report
  // (pings, which are answered here) included; nullopt when not open or not known.
  std::optional<std::chrono::milliseconds> quiet_for() const;
  // How many bytes this side has written that the peer's network stack has not yet acknowledged
  // (0 once everything sent so far has arrived); nullopt when not open or not known. A peer that
  // stops reading still acknowledges what its buffers take.
  std::optional<std::size_t> unacknowledged_bytes() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zel::platform
