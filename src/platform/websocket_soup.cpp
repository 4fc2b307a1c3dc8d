// The WebSocket client: the connection and the opening handshake over GIO (ws_handshake.hpp), the
// protocol over libsoup 3's WebSocket connection, on a stream that holds whole messages to their
// limit (ws_stream.hpp). libsoup's session would make the connection's stream itself, with no way
// to put that limit under it.
#include <libsoup/soup.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>

#include "platform/detail/operation_state.hpp"
#include "platform/detail/soup_common.hpp"
#include "platform/detail/ws_handshake.hpp"
#include "platform/detail/ws_stream.hpp"
#include "platform/websocket.hpp"

namespace zel::platform {

namespace {

constexpr Signal<void(SoupWebsocketConnection*, gint, GBytes*, gpointer)> WS_MESSAGE{"message"};
constexpr Signal<void(SoupWebsocketConnection*, GError*, gpointer)> WS_ERROR{"error"};
constexpr Signal<void(SoupWebsocketConnection*, gpointer)> WS_CLOSED{"closed"};
constexpr Signal<void(GSocketClient*, GSocketClientEvent, GSocketConnectable*, GIOStream*,
                      gpointer)>
    CLIENT_EVENT{"event"};

// libsoup's own default for a frame.
constexpr std::size_t DEFAULT_MAX_INCOMING = std::size_t{128} << 10;

bool too_large(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE) ||
         g_error_matches(error, SOUP_WEBSOCKET_ERROR, SOUP_WEBSOCKET_CLOSE_TOO_BIG);
}

}  // namespace

struct WebSocket::Impl : std::enable_shared_from_this<WebSocket::Impl> {
  guri uri;
  std::string host;
  std::vector<std::string> protocols;
  std::size_t max_incoming = DEFAULT_MAX_INCOMING;
  detail::UpgradeRequest request;
  std::shared_ptr<Operation::State> handshake;
  gobj<GSocketClient> client;
  SignalConnection client_event;  // on `client`, pointing into this
  SignalConnection trust;         // on the TLS connection
  // What the client made: under TLS and GIO's wrappers, its socket is the TCP socket.
  gobj<GSocketConnection> socket;
  std::string answer;  // of the server, as read so far
  std::array<char, 4096> buffer{};
  gobj<SoupWebsocketConnection> connection;
  std::vector<SignalConnection> signals;  // on `connection`, pointing into this
  WsHandler handler;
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
      let_go_of_handshake();
    }
    auto keep = shared_from_this();
    call(std::move(event));
  }

  // Whatever the handshake still holds goes now, not with the handle: the server sees the end.
  void let_go_of_handshake() {
    client_event.disconnect();
    client.reset();
    if (socket && !connection) {
      (void)g_socket_close(g_socket_connection_get_socket(socket.get()), nullptr);
      socket.reset();
    }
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
    let_go_of_handshake();
  }

  // The handshake failed: its one answer, unless the limit or the owner came first.
  void fail(Error failure) {
    if (handshake->take_answer()) emit(WsFailed{std::move(failure)});
  }

  // A step of the handshake finished: whether the next may start (the limit has not passed and
  // the owner has not let go).
  bool going() const { return !handshake->answered; }

  // A continuation of the handshake: it keeps this alive until it runs.
  static gpointer hold(const std::shared_ptr<Impl>& self) {
    return new std::shared_ptr<Impl>(self);
  }
  static std::shared_ptr<Impl> release(gpointer data) {
    auto* held = static_cast<std::shared_ptr<Impl>*>(data);
    std::shared_ptr<Impl> self = std::move(*held);
    delete held;
    return self;
  }

  static void on_client_event(GSocketClient*, GSocketClientEvent event, GSocketConnectable*,
                              GIOStream* stream, gpointer data) {
    if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CONNECTION(stream)) return;
    auto* self = static_cast<Impl*>(data);
    GTlsConnection* tls = G_TLS_CONNECTION(stream);
    // A server that drops the connection without TLS's close notice has ended it all the same,
    // as an HTTP client takes it.
    g_tls_connection_set_require_close_notify(tls, FALSE);
    static const gchar* const HTTP_1_1[] = {"http/1.1", nullptr};
    g_tls_connection_set_advertised_protocols(tls, HTTP_1_1);
    self->trust = detail::prepare_tls(tls, self->host);
  }

  static void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
    const std::shared_ptr<Impl> self = release(data);
    gerror error;
    gobj<GSocketConnection> socket{
        g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, out(error))};
    if (!self->going()) return;
    if (!socket) {
      return self->fail(detail::network_error(error.get(), "the WebSocket connection failed"));
    }
    self->socket = std::move(socket);
    self->client_event.disconnect();
    self->client.reset();
    g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(self->socket.get())),
                                    self->request.text.data(), self->request.text.size(),
                                    G_PRIORITY_DEFAULT, self->handshake->cancellable.get(),
                                    on_written, hold(self));
  }

  static void on_written(GObject* source, GAsyncResult* result, gpointer data) {
    const std::shared_ptr<Impl> self = release(data);
    gerror error;
    const bool written =
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, out(error));
    if (!self->going()) return;
    if (!written) {
      return self->fail(detail::network_error(error.get(), "the WebSocket request failed"));
    }
    self->read_answer();
  }

  void read_answer() {
    g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(socket.get())),
                              buffer.data(), buffer.size(), G_PRIORITY_DEFAULT,
                              handshake->cancellable.get(), on_read, hold(shared_from_this()));
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    const std::shared_ptr<Impl> self = release(data);
    gerror error;
    const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, out(error));
    if (!self->going()) return;
    if (got < 0) {
      return self->fail(detail::network_error(error.get(), "the WebSocket answer failed"));
    }
    if (got == 0) {
      return self->fail(platform::error(
          Errc::Failed, "the server closed the connection before its WebSocket answer"));
    }
    const std::size_t searched = self->answer.size();
    self->answer.append(self->buffer.data(), static_cast<std::size_t>(got));
    const std::size_t end = detail::answer_head_end(self->answer, searched);
    if (end == std::string::npos ? self->answer.size() > detail::MAX_ANSWER_HEAD
                                 : end > detail::MAX_ANSWER_HEAD) {
      return self->fail(
          platform::error(Errc::TooLarge, "the server's WebSocket answer is too long"));
    }
    if (end == std::string::npos) return self->read_answer();
    auto protocol = detail::check_upgrade_answer(std::string_view(self->answer).substr(0, end),
                                                 self->request.accept, self->protocols);
    if (!protocol.ok()) return self->fail(protocol.error());
    if (!self->handshake->take_answer()) return;
    self->open(protocol.value(), self->answer.substr(end));
  }

  // `pending`: what came in behind the answer, the first frames.
  void open(const std::string& protocol, std::string pending) {
    answer.clear();
    const gobj<GIOStream> stream{
        detail::capped_stream_new(G_IO_STREAM(socket.get()), std::move(pending), max_incoming)};
    connection.reset(soup_websocket_connection_new(
        stream.get(), uri.get(), SOUP_WEBSOCKET_CONNECTION_CLIENT, nullptr,
        protocol.empty() ? nullptr : protocol.c_str(), nullptr));
    SoupWebsocketConnection* raw = connection.get();
    // The stream holds whole messages to the limit before libsoup sees their frames; libsoup's
    // own limit on a frame stays as a second guard.
    soup_websocket_connection_set_max_incoming_payload_size(raw, max_incoming);
    signals.push_back(connect_signal(raw, WS_MESSAGE, on_message, this));
    signals.push_back(connect_signal(raw, WS_ERROR, on_error, this));
    signals.push_back(connect_signal(raw, WS_CLOSED, on_closed, this));
    emit(WsOpened{});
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
    if (self->broke) return;
    self->broke = detail::network_error(error, "the WebSocket connection failed");
    if (too_large(error)) self->broke->code = Errc::TooLarge;
  }

  static void on_closed(SoupWebsocketConnection* connection, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const int code = soup_websocket_connection_get_close_code(connection);
    const char* reason = soup_websocket_connection_get_close_data(connection);
    if (code == 0 && self->broke) return self->emit(WsFailed{*self->broke});
    self->emit(WsClosed{code == 0 ? SOUP_WEBSOCKET_CLOSE_ABNORMAL : code, reason ? reason : ""});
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
  impl->max_incoming = options.max_incoming_bytes.value_or(DEFAULT_MAX_INCOMING);
  impl->protocols = std::move(options.protocols);
  impl->handshake = std::make_shared<Operation::State>();

  impl->uri.reset(g_uri_parse(
      url.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY),
      nullptr));
  const char* scheme = impl->uri ? g_uri_get_scheme(impl->uri.get()) : nullptr;
  const bool secure = g_strcmp0(scheme, "wss") == 0;
  const char* host = impl->uri ? g_uri_get_host(impl->uri.get()) : nullptr;
  if ((!secure && g_strcmp0(scheme, "ws") != 0) || !host || !*host) {
    impl->fail(error(Errc::Invalid, "not a WebSocket address"));
    return socket;
  }
  impl->host = host;
  auto request = detail::upgrade_request(impl->uri.get(), options.headers, impl->protocols);
  if (!request.ok()) {
    impl->fail(request.error());
    return socket;
  }
  impl->request = std::move(request.value());

  impl->handshake->on_expire = [weak = std::weak_ptr<Impl>(impl)] {
    if (auto self = weak.lock(); self && self->handshake->take_answer()) {
      self->emit(WsFailed{error(Errc::TimedOut, "the WebSocket handshake did not finish in time")});
    }
  };
  impl->handshake->set_time_limit(options.handshake_limit);

  impl->client.reset(g_socket_client_new());
  if (secure) {
    g_socket_client_set_tls(impl->client.get(), TRUE);
    impl->client_event =
        connect_signal(impl->client.get(), CLIENT_EVENT, Impl::on_client_event, impl.get());
  }
  // The scheme of an HTTP request, for the system's proxy settings.
  const int port = g_uri_get_port(impl->uri.get());
  const gobj<GSocketConnectable> address{G_SOCKET_CONNECTABLE(g_object_new(
      G_TYPE_NETWORK_ADDRESS, "hostname", host, "port", port > 0 ? port : (secure ? 443 : 80),
      "scheme", secure ? "https" : "http", nullptr))};
  g_socket_client_connect_async(impl->client.get(), address.get(),
                                impl->handshake->cancellable.get(), Impl::on_connected,
                                Impl::hold(impl));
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

// The file descriptor of the connection's TCP socket; -1 when there is none.
int tcp_socket_of(GSocketConnection* connection) {
  if (!connection) return -1;
  return g_socket_get_fd(g_socket_connection_get_socket(connection));
}

}  // namespace

std::optional<std::chrono::milliseconds> WebSocket::quiet_for() const {
  if (!is_open()) return std::nullopt;
  const int fd = tcp_socket_of(impl_->socket.get());
  if (fd < 0) return std::nullopt;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  return std::chrono::milliseconds(info.tcpi_last_data_recv);
}

std::optional<std::size_t> WebSocket::unacknowledged_bytes() const {
  if (!is_open()) return std::nullopt;
  const int fd = tcp_socket_of(impl_->socket.get());
  int queued = 0;
  // Written but not yet acknowledged by the peer, whether sent yet or not (tcp(7)).
  if (fd < 0 || ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

}  // namespace zel::platform
