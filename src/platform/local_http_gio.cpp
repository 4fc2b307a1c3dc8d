// The local HTTP receiver over GIO sockets, on the thread-default context of the thread that
// started it.
#include <gio/gio.h>

#include <algorithm>
#include <utility>

#include "platform/detail/timeout.hpp"
#include "platform/handles.hpp"
#include "platform/local_http.hpp"

namespace zel::platform {

struct LocalHttpReceiver::State {
  LocalHttpOptions options;
  LocalRequestHandler on_request;
  std::function<void()> on_finished;
  std::function<void(Error)> on_failed;
  gcontext context;  // where the limits run, as the sockets' calls answer there
  int port = 0;

  gobj<GSocketListener> listener;
  gobj<GCancellable> accept_cancel;
  // The connection being served, and its number: an answer to a call made for an earlier
  // connection finds another number and leaves this one alone.
  gobj<GSocketConnection> connection;
  gobj<GCancellable> connection_cancel;
  unsigned connection_number = 0;
  std::string buffer;     // one read
  std::string answer;     // being written
  bool last = false;      // the answer being written ends the serving
  detail::Timeout limit;  // the connection's read or write limit
  bool ended = false;     // no callback runs any more

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { end(); }

  void drop_connection() {
    limit.cancel();
    if (connection_cancel) g_cancellable_cancel(connection_cancel.get());
    connection_cancel.reset();
    if (connection) g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    connection.reset();
    answer.clear();
  }

  void close_listener() {
    if (accept_cancel) g_cancellable_cancel(accept_cancel.get());
    accept_cancel.reset();
    if (listener) g_socket_listener_close(listener.get());
    listener.reset();
  }

  // Closes the listener and the connection at once; the calls still pending find it ended.
  void end() {
    ended = true;
    drop_connection();
    close_listener();
    on_request = nullptr;
    on_finished = nullptr;
    on_failed = nullptr;
  }

  // A limit cancels the connection's call, whose answer then ends the connection.
  void start_limit(std::chrono::milliseconds time) {
    limit = detail::Timeout(context.get(), time, [this] {
      if (connection_cancel) g_cancellable_cancel(connection_cancel.get());
    });
  }
};

namespace {

using StatePtr = std::shared_ptr<LocalHttpReceiver::State>;

// What a pending call holds: the receiver's state, and the connection it was made for.
struct Pending {
  StatePtr state;
  unsigned connection_number = 0;
};

gpointer hold(const StatePtr& state) {
  return new Pending{state, state->connection_number};
}

Pending release(gpointer data) {
  Pending pending = std::move(*static_cast<Pending*>(data));
  delete static_cast<Pending*>(data);
  return pending;
}

// Whether the call's answer still concerns the connection being served.
bool current(const Pending& pending) {
  const auto& state = *pending.state;
  return !state.ended && state.connection && state.connection_number == pending.connection_number;
}

void accept_next(const StatePtr& state);

void on_written(GObject* source, GAsyncResult* result, gpointer data) {
  Pending pending = release(data);
  // An answer that could not be written, or was not taken in time, only ends the connection.
  (void)g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
  if (!current(pending)) return;
  const StatePtr& state = pending.state;
  GSocket* socket = g_socket_connection_get_socket(state->connection.get());
  (void)g_socket_shutdown(socket, FALSE, TRUE, nullptr);
  state->drop_connection();
  if (!state->last) return accept_next(state);
  auto finished = std::exchange(state->on_finished, nullptr);
  state->end();
  if (finished) finished();
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  Pending pending = release(data);
  gerror error;
  const gssize size = g_input_stream_read_finish(G_INPUT_STREAM(source), result, out(error));
  if (!current(pending)) return;
  const StatePtr& state = pending.state;
  state->limit.cancel();
  if (size < 0) {
    // A connection that failed or stayed silent: closed without an answer.
    state->drop_connection();
    return accept_next(state);
  }
  // A copy: the handler may drop the receiver, which lets go of its own.
  const LocalRequestHandler handler = state->on_request;
  LocalAnswer answer = handler(std::string_view(state->buffer.data(), static_cast<size_t>(size)));
  // The request may carry a secret (a sign-in's code): it does not stay in memory.
  std::fill(state->buffer.begin(), state->buffer.end(), '\0');
  if (state->ended) return;
  if (answer.last) {
    state->last = true;
    state->close_listener();
  }
  state->answer = std::move(answer.bytes);
  // A browser that does not take the answer is not waited for long.
  state->start_limit(state->options.write_limit);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(state->connection.get()));
  g_output_stream_write_all_async(out, state->answer.data(), state->answer.size(),
                                  G_PRIORITY_DEFAULT, state->connection_cancel.get(), on_written,
                                  hold(state));
}

bool from_loopback(GSocketConnection* connection) {
  gobj<GSocketAddress> peer{g_socket_connection_get_remote_address(connection, nullptr)};
  return peer && G_IS_INET_SOCKET_ADDRESS(peer.get()) &&
         g_inet_address_get_is_loopback(
             g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(peer.get())));
}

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
  if (!from_loopback(connection.get())) {
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    return accept_next(state);
  }
  state->connection = std::move(connection);
  state->connection_cancel.reset(g_cancellable_new());
  ++state->connection_number;
  state->start_limit(state->options.read_limit);
  state->buffer.assign(std::max<std::size_t>(state->options.max_request_bytes, 1), '\0');
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(state->connection.get()));
  g_input_stream_read_async(in, state->buffer.data(), state->buffer.size(), G_PRIORITY_DEFAULT,
                            state->connection_cancel.get(), on_read, hold(state));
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
