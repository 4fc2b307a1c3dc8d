// The local HTTP receiver over GIO sockets, on the thread-default context of the thread that
// started it.
#include <gio/gio.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/detail/timeout.hpp"
#include "platform/handles.hpp"
#include "platform/local_http.hpp"

namespace zel::platform {

struct LocalHttpReceiver::State {
  // One connection being served. The calls pending on it hold it, so that what they read into
  // and write from outlives them even once the connection is dropped.
  struct Connection {
    gobj<GSocketConnection> stream;  // empty once the connection is dropped
    gobj<GCancellable> cancel;
    std::string buffer;      // its one read
    std::string answer;      // being written
    bool answering = false;  // its request was read, its answer is being written
    bool last = false;       // its answer ends the serving
    detail::Timeout limit;   // its read limit, then its write limit

    // The request may carry a secret (a sign-in's code): it does not stay in memory.
    void wipe() { std::fill(buffer.begin(), buffer.end(), '\0'); }
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  LocalHttpOptions options;
  LocalRequestHandler on_request;
  std::function<void()> on_finished;
  std::function<void(Error)> on_failed;
  gcontext context;  // where the limits run, as the sockets' calls answer there
  int port = 0;

  gobj<GSocketListener> listener;
  gobj<GCancellable> accept_cancel;
  std::vector<ConnectionPtr> connections;  // being served: at most options.max_connections
  bool ended = false;                      // no callback runs any more

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { end(); }

  void drop(Connection& connection) {
    connection.limit.cancel();
    if (connection.cancel) g_cancellable_cancel(connection.cancel.get());
    if (connection.stream)
      g_io_stream_close(G_IO_STREAM(connection.stream.get()), nullptr, nullptr);
    connection.stream.reset();
    std::erase_if(connections, [&](const ConnectionPtr& c) { return c.get() == &connection; });
  }

  // Every connection but `keep` (none: every one), closed unanswered.
  void drop_others(const Connection* keep) {
    const auto others = connections;
    for (const auto& c : others) {
      if (c.get() != keep) drop(*c);
    }
  }

  void close_listener() {
    if (accept_cancel) g_cancellable_cancel(accept_cancel.get());
    accept_cancel.reset();
    if (listener) g_socket_listener_close(listener.get());
    listener.reset();
  }

  // Closes the listener and every connection at once; the calls still pending find it ended.
  void end() {
    ended = true;
    drop_others(nullptr);
    close_listener();
    on_request = nullptr;
    on_finished = nullptr;
    on_failed = nullptr;
  }

  // A limit cancels the connection's call, whose answer then ends the connection.
  void start_limit(Connection& connection, std::chrono::milliseconds time) const {
    connection.limit = detail::Timeout(context.get(), time, [c = &connection] {
      if (c->cancel) g_cancellable_cancel(c->cancel.get());
    });
  }
};

namespace {

using StatePtr = std::shared_ptr<LocalHttpReceiver::State>;
using Connection = LocalHttpReceiver::State::Connection;
using ConnectionPtr = LocalHttpReceiver::State::ConnectionPtr;

// What a pending call holds: the receiver's state, and the connection it was made for (none for
// an accept).
struct Pending {
  StatePtr state;
  ConnectionPtr connection;
};

gpointer hold(const StatePtr& state, const ConnectionPtr& connection = nullptr) {
  return new Pending{state, connection};
}

Pending release(gpointer data) {
  Pending pending = std::move(*static_cast<Pending*>(data));
  delete static_cast<Pending*>(data);
  return pending;
}

// Whether the call's answer still concerns a connection being served.
bool current(const Pending& pending) {
  return !pending.state->ended && pending.connection->stream;
}

void on_written(GObject* source, GAsyncResult* result, gpointer data) {
  Pending pending = release(data);
  // An answer that could not be written, or was not taken in time, only ends the connection.
  (void)g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
  if (!current(pending)) return;
  const StatePtr& state = pending.state;
  Connection& connection = *pending.connection;
  GSocket* socket = g_socket_connection_get_socket(connection.stream.get());
  (void)g_socket_shutdown(socket, FALSE, TRUE, nullptr);
  state->drop(connection);
  if (!connection.last) return;
  auto finished = std::exchange(state->on_finished, nullptr);
  state->end();
  if (finished) finished();
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  Pending pending = release(data);
  gerror error;
  const gssize size = g_input_stream_read_finish(G_INPUT_STREAM(source), result, out(error));
  Connection& connection = *pending.connection;
  if (!current(pending)) return connection.wipe();
  const StatePtr& state = pending.state;
  connection.limit.cancel();
  if (size < 0) {
    // A connection that failed or stayed silent: closed without an answer.
    return state->drop(connection);
  }
  // A copy: the handler may drop the receiver, which lets go of its own.
  const LocalRequestHandler handler = state->on_request;
  LocalAnswer answer =
      handler(std::string_view(connection.buffer.data(), static_cast<size_t>(size)));
  connection.wipe();
  if (state->ended) return;
  if (answer.last) {
    // Nothing more is served: no other request can reach the handler once it has answered.
    connection.last = true;
    state->close_listener();
    state->drop_others(&connection);
  }
  connection.answering = true;
  connection.answer = std::move(answer.bytes);
  // A browser that does not take the answer is not waited for long.
  state->start_limit(connection, state->options.write_limit);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.stream.get()));
  g_output_stream_write_all_async(out, connection.answer.data(), connection.answer.size(),
                                  G_PRIORITY_DEFAULT, connection.cancel.get(), on_written,
                                  hold(state, pending.connection));
}

bool from_loopback(GSocketConnection* connection) {
  gobj<GSocketAddress> peer{g_socket_connection_get_remote_address(connection, nullptr)};
  return peer && G_IS_INET_SOCKET_ADDRESS(peer.get()) &&
         g_inet_address_get_is_loopback(
             g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(peer.get())));
}

// Reads the connection's request, within the read limit, beside the other connections.
void serve(const StatePtr& state, gobj<GSocketConnection> stream) {
  auto connection = std::make_shared<Connection>();
  connection->stream = std::move(stream);
  connection->cancel.reset(g_cancellable_new());
  connection->buffer.assign(std::max<std::size_t>(state->options.max_request_bytes, 1), '\0');
  state->connections.push_back(connection);
  state->start_limit(*connection, state->options.read_limit);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection->stream.get()));
  g_input_stream_read_async(in, connection->buffer.data(), connection->buffer.size(),
                            G_PRIORITY_DEFAULT, connection->cancel.get(), on_read,
                            hold(state, connection));
}

void accept_next(const StatePtr& state);

void on_accept(GObject* source, GAsyncResult* result, gpointer data) {
  Pending pending = release(data);
  const StatePtr& state = pending.state;
  gerror error;
  gobj<GSocketConnection> connection{
      g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), result, nullptr, out(error))};
  if (state->ended || !state->listener) {
    if (connection) g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    return;
  }
  if (!connection) {
    auto failed = std::exchange(state->on_failed, nullptr);
    const std::string message = error && error->message && *error->message
                                    ? error->message
                                    : "a connection could not be accepted";
    state->end();
    if (failed) failed(platform::error(Errc::Failed, message));
    return;
  }
  accept_next(state);
  // A peer off this machine's loopback is not served: it is closed at once, before anything is
  // read.
  if (!from_loopback(connection.get())) {
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    return;
  }
  if (state->connections.size() >= state->options.max_connections) {
    // At the cap the connection that has waited longest for its request makes room (a flood of
    // silent connections must not keep the browser's out); when every one is being answered, the
    // new one is closed unread.
    const auto oldest_waiting = std::find_if(state->connections.begin(), state->connections.end(),
                                             [](const ConnectionPtr& c) { return !c->answering; });
    if (oldest_waiting == state->connections.end()) {
      g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
      return;
    }
    const ConnectionPtr waiting = *oldest_waiting;
    state->drop(*waiting);
  }
  serve(state, std::move(connection));
}

void accept_next(const StatePtr& state) {
  state->accept_cancel.reset(g_cancellable_new());
  g_socket_listener_accept_async(state->listener.get(), state->accept_cancel.get(), on_accept,
                                 hold(state));
}

}  // namespace

Result<LocalHttpReceiver> LocalHttpReceiver::listen(LocalHttpOptions options,
                                                    LocalRequestHandler on_request,
                                                    std::function<void()> on_finished,
                                                    std::function<void(Error)> on_failed) {
  if (!on_request) return error(Errc::Invalid, "a local receiver needs a request handler");
  auto state = std::make_shared<State>();
  state->options = options;
  state->on_request = std::move(on_request);
  state->on_finished = std::move(on_finished);
  state->on_failed = std::move(on_failed);
  state->context.reset(g_main_context_ref_thread_default());

  state->listener.reset(g_socket_listener_new());
  // Room in the system's queue for as many connections as are served at once: a burst that
  // overflows it has its handshakes dropped and retried a second or more later, the browser's
  // among them.
  const auto backlog = std::clamp<std::size_t>(options.max_connections, 10, 1024);
  g_socket_listener_set_backlog(state->listener.get(), static_cast<int>(backlog));
  gobj<GInetAddress> loopback{g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4)};
  gobj<GSocketAddress> any_port{g_inet_socket_address_new(loopback.get(), 0)};
  GSocketAddress* raw_bound = nullptr;
  gerror failure;
  if (!g_socket_listener_add_address(state->listener.get(), any_port.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_TCP, nullptr, &raw_bound, out(failure))) {
    return error(Errc::Unavailable, std::string("cannot listen on 127.0.0.1: ") +
                                        (failure ? failure->message : "unknown error"));
  }
  const gobj<GSocketAddress> bound{raw_bound};
  state->port = G_IS_INET_SOCKET_ADDRESS(bound.get())
                    ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()))
                    : 0;
  if (state->port == 0) return error(Errc::Failed, "the listener's port is unknown");
  accept_next(state);
  return LocalHttpReceiver{std::move(state)};
}

LocalHttpReceiver::LocalHttpReceiver() = default;
LocalHttpReceiver::LocalHttpReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
LocalHttpReceiver::LocalHttpReceiver(LocalHttpReceiver&&) noexcept = default;

LocalHttpReceiver::~LocalHttpReceiver() {
  if (state_) state_->end();
}

LocalHttpReceiver& LocalHttpReceiver::operator=(LocalHttpReceiver&& other) noexcept {
  if (this != &other) {
    if (state_) state_->end();
    state_ = std::move(other.state_);
  }
  return *this;
}

int LocalHttpReceiver::port() const {
  return state_ ? state_->port : 0;
}

}  // namespace zel::platform
