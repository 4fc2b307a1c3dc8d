// The WebSocket client over libsoup 3.
#include <libsoup/soup.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "platform/detail/operation_state.hpp"
#include "platform/detail/soup_common.hpp"
#include "platform/websocket.hpp"

namespace zel::platform {

namespace {

constexpr Signal<void(SoupWebsocketConnection*, gint, GBytes*, gpointer)> WS_MESSAGE{"message"};
constexpr Signal<void(SoupWebsocketConnection*, GError*, gpointer)> WS_ERROR{"error"};
constexpr Signal<void(SoupWebsocketConnection*, gpointer)> WS_CLOSED{"closed"};

}  // namespace

struct WebSocket::Impl : std::enable_shared_from_this<WebSocket::Impl> {
  gobj<SoupSession> session;
  gobj<SoupMessage> msg;
  SignalConnection trust;  // on msg
  std::shared_ptr<Operation::State> handshake;
  gobj<SoupWebsocketConnection> connection;
  std::vector<SignalConnection> signals;  // on `connection`, pointing into this
  WsHandler handler;
  std::optional<std::size_t> max_incoming_bytes;
  std::optional<Error> broke;  // an error the connection reported before it closed
  bool ended = false;          // the last event has been delivered, or the owner let go

  ~Impl() { end_quietly(); }

  void emit(WsEvent event) {
    if (ended) return;
    if (std::holds_alternative<WsClosed>(event) || std::holds_alternative<WsFailed>(event)) {
      ended = true;
    }
    // A copy: the handler may drop the socket, and with it this.
    WsHandler call = handler;
    if (ended) {
      handler = nullptr;
      // Whatever the session still holds for this connection goes now, not with the handle.
      if (session) soup_session_abort(session.get());
    }
    auto keep = shared_from_this();
    call(std::move(event));
  }

  void end_quietly() {
    ended = true;
    handler = nullptr;
    if (handshake) handshake->cancel();
    signals.clear();
    if (connection &&
        soup_websocket_connection_get_state(connection.get()) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(connection.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    }
    connection.reset();
    if (session) soup_session_abort(session.get());
  }

  static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;  // binary messages are not part of the protocol
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    self->emit(WsText{std::string(bytes ? bytes : "", size)});
  }

  static void on_error(SoupWebsocketConnection*, GError* error, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->broke) {
      self->broke = detail::network_error(error, "the WebSocket connection failed");
    }
  }

  static void on_closed(SoupWebsocketConnection* connection, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const int code = soup_websocket_connection_get_close_code(connection);
    const char* reason = soup_websocket_connection_get_close_data(connection);
    if (code == 0 && self->broke) return self->emit(WsFailed{*self->broke});
    self->emit(WsClosed{code == 0 ? SOUP_WEBSOCKET_CLOSE_ABNORMAL : code, reason ? reason : ""});
  }

  static void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
    std::shared_ptr<Impl> self = std::move(*static_cast<std::shared_ptr<Impl>*>(data));
    delete static_cast<std::shared_ptr<Impl>*>(data);
    gerror error;
    gobj<SoupWebsocketConnection> connection{
        soup_session_websocket_connect_finish(SOUP_SESSION(source), result, out(error))};
    if (!self->handshake->take_answer()) return;  // cancelled, or the limit already answered
    if (!connection) {
      Error failure = detail::network_error(error.get(), "the WebSocket handshake failed");
      if (g_error_matches(error.get(), SOUP_WEBSOCKET_ERROR, SOUP_WEBSOCKET_ERROR_NOT_WEBSOCKET) ||
          g_error_matches(error.get(), SOUP_WEBSOCKET_ERROR, SOUP_WEBSOCKET_ERROR_BAD_HANDSHAKE)) {
        failure.code = Errc::Refused;
      }
      return self->emit(WsFailed{std::move(failure)});
    }
    self->connection = std::move(connection);
    SoupWebsocketConnection* raw = self->connection.get();
    if (self->max_incoming_bytes) {
      soup_websocket_connection_set_max_incoming_payload_size(raw, *self->max_incoming_bytes);
    }
    self->signals.push_back(connect_signal(raw, WS_MESSAGE, on_message, self.get()));
    self->signals.push_back(connect_signal(raw, WS_ERROR, on_error, self.get()));
    self->signals.push_back(connect_signal(raw, WS_CLOSED, on_closed, self.get()));
    self->emit(WsOpened{});
  }
};

WebSocket::WebSocket() = default;
WebSocket::~WebSocket() {
  reset();
}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&& other) noexcept {
  if (this != &other) {
    reset();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

WebSocket WebSocket::connect(const std::string& url, WebSocketOptions options, WsHandler handler) {
  WebSocket socket;
  auto impl = std::make_shared<Impl>();
  socket.impl_ = impl;
  impl->handler = std::move(handler);
  impl->max_incoming_bytes = options.max_incoming_bytes;
  impl->handshake = std::make_shared<Operation::State>();

  impl->msg.reset(soup_message_new("GET", url.c_str()));
  if (!impl->msg) {
    impl->handshake->answered = true;
    impl->emit(WsFailed{error(Errc::Invalid, "not a WebSocket address")});
    return socket;
  }
  SoupMessageHeaders* headers = soup_message_get_request_headers(impl->msg.get());
  for (const auto& [name, value] : options.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  impl->trust = detail::prepare_message(impl->msg.get());
  impl->session.reset(soup_session_new());
  detail::prepare_session(impl->session.get());

  impl->handshake->on_expire = [weak = std::weak_ptr<Impl>(impl)] {
    if (auto self = weak.lock(); self && self->handshake->take_answer()) {
      self->emit(WsFailed{error(Errc::TimedOut, "the WebSocket handshake did not finish in time")});
    }
  };
  impl->handshake->set_time_limit(options.handshake_limit);

  std::vector<char*> protocols;
  for (auto& p : options.protocols) protocols.push_back(p.data());
  protocols.push_back(nullptr);
  soup_session_websocket_connect_async(impl->session.get(), impl->msg.get(), nullptr,
                                       options.protocols.empty() ? nullptr : protocols.data(),
                                       G_PRIORITY_DEFAULT, impl->handshake->cancellable.get(),
                                       Impl::on_connected, new std::shared_ptr<Impl>(impl));
  return socket;
}

Result<void> WebSocket::send_text(std::string_view text) {
  if (!is_open()) return error(Errc::Closed, "the WebSocket connection is not open");
  // libsoup takes a NUL-terminated text; a message is UTF-8 and holds no NUL byte.
  const std::string copy(text);
  soup_websocket_connection_send_text(impl_->connection.get(), copy.c_str());
  return ok();
}

void WebSocket::close(int code, std::string_view reason) {
  if (!is_open()) return;
  const std::string copy(reason);
  soup_websocket_connection_close(impl_->connection.get(), static_cast<gushort>(code),
                                  copy.c_str());
}

void WebSocket::reset() {
  if (!impl_) return;
  impl_->end_quietly();
  impl_.reset();
}

bool WebSocket::is_open() const {
  return impl_ && !impl_->ended && impl_->connection &&
         soup_websocket_connection_get_state(impl_->connection.get()) == SOUP_WEBSOCKET_STATE_OPEN;
}

namespace {

// The file descriptor of the TCP socket under the connection's TLS layer and the HTTP library's
// own stream wrappers; -1 when it cannot be found.
int tcp_socket_of(SoupWebsocketConnection* connection) {
  GIOStream* stream = soup_websocket_connection_get_io_stream(connection);
  gobj<GIOStream> base;
  for (int depth = 0; stream && !G_IS_SOCKET_CONNECTION(stream) && depth < 4; ++depth) {
    GIOStream* next = nullptr;
    for (const char* name : {"base-io-stream", "base-iostream"}) {
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(stream), name)) {
        g_object_get(stream, name, &next, nullptr);
        break;
      }
    }
    base.reset(next);
    stream = next;
  }
  if (!stream || !G_IS_SOCKET_CONNECTION(stream)) return -1;
  return g_socket_get_fd(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)));
}

}  // namespace

std::optional<std::chrono::milliseconds> WebSocket::quiet_for() const {
  if (!is_open()) return std::nullopt;
  const int fd = tcp_socket_of(impl_->connection.get());
  if (fd < 0) return std::nullopt;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  return std::chrono::milliseconds(info.tcpi_last_data_recv);
}

std::optional<std::size_t> WebSocket::unacknowledged_bytes() const {
  if (!is_open()) return std::nullopt;
  const int fd = tcp_socket_of(impl_->connection.get());
  int queued = 0;
  // Written but not yet acknowledged by the peer, whether sent yet or not (tcp(7)).
  if (fd < 0 || ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

}  // namespace zel::platform
