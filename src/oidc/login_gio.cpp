// The interactive sign-in over GIO sockets on the calling thread's context: a listener on
// 127.0.0.1, one connection at a time, one read per connection, then the code exchange.
#include <gio/gio.h>

#include <array>
#include <string>
#include <type_traits>

#include "oidc/callback.hpp"
#include "oidc/pkce.hpp"
#include "oidc/sign_in.hpp"
#include "platform/handles.hpp"

namespace zel::oidc {

using platform::gerror;
using platform::gobj;
using platform::out;

namespace {

// One attempt. Every pending GIO call holds a reference to it; once it has finished or been
// abandoned, their callbacks only let go.
struct LoginState {
  // The attempt's own copy, as login() has long returned when the exchange uses it.
  SignIn sign_in;
  Provider provider;
  LoginSettings settings;
  TokensDone done;
  // Kept for the token request, which must name the same URI as the authorization request did.
  std::string redirect;
  std::string expected_state;
  std::string verifier;

  // The caller's thread-default context, on which the timers run.
  platform::gcontext context;
  // Null once closed; on_accept() takes that as the sign to drop a late connection.
  gobj<GSocketListener> listener;
  // Set once, after the browser was asked; accept_next() works out what is left of it.
  Clock::time_point deadline;
  gobj<GCancellable> accept_cancel;
  // Null while no connection is served. on_read() and on_written() return early when they find it
  // so.
  gobj<GSocketConnection> connection;
  gobj<GCancellable> connection_cancel;
  // Part of the state because a pending read writes into it; the reference that read holds keeps
  // it in place.
  std::array<char, CALLBACK_READ_BYTES> buffer{};
  std::string answer;                  // being written to the connection
  std::function<void()> after_answer;  // what follows once it is out
  GSource* timer = nullptr;            // the deadline, a read limit or a write limit
  std::function<void()> on_timer;
  platform::Operation exchange;
  bool finished = false;

  LoginState(SignIn sign_in, Provider provider, LoginSettings settings)
      : sign_in(std::move(sign_in)), provider(std::move(provider)), settings(settings) {}
  // A copy would share the raw timer and release it twice, and the timer's callback holds the
  // address of this object.
  LoginState(const LoginState&) = delete;
  LoginState& operator=(const LoginState&) = delete;
  // Stopping the timer is essential here: it holds a raw pointer to this object and no reference.
  ~LoginState() { close_all(); }

  // There is one timer for the whole attempt, so starting a read or write limit replaces the
  // deadline, and accept_next() must start that again.
  void start_timer(std::chrono::milliseconds limit, std::function<void()> action) {
    stop_timer();
    on_timer = std::move(action);
    // A negative limit means the time is already over. Cast to guint unclamped, -1 would become
    // 4294967295 ms, about 49 days.
    const auto ms = limit.count() < 0 ? 0 : limit.count();
    timer = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<LoginState*>(data);
          // The timer is forgotten before its action runs, because the action may start a new one
          // or call stop_timer() through finish().
          g_source_unref(self->timer);
          self->timer = nullptr;
          // Moved to a local first: stop_timer() empties on_timer, which would destroy the
          // function while it runs. Nothing touches `self` after the action.
          if (auto action = std::move(self->on_timer)) action();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(timer, context.get());
  }

  void stop_timer() {
    on_timer = nullptr;
    if (!timer) return;
    // Destroying detaches the source from the context; the unref then gives up the reference held
    // since its creation.
    g_source_destroy(timer);
    g_source_unref(timer);
    timer = nullptr;
  }

  void drop_connection() {
    // Cancelling makes a pending read or write report back soon; its callback then finds no
    // connection and returns.
    if (connection_cancel) g_cancellable_cancel(connection_cancel.get());
    connection_cancel.reset();
    if (connection) g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    connection.reset();
    answer.clear();
    after_answer = nullptr;
  }

  void close_listener() {
    if (accept_cancel) g_cancellable_cancel(accept_cancel.get());
    accept_cancel.reset();
    if (listener) g_socket_listener_close(listener.get());
    listener.reset();
  }

  // Closes the listener and the connection at once; the pending calls' callbacks find nothing.
  void close_all() {
    // Pending calls keep their own references to the GIO objects and to this state, so members can
    // be reset while calls are still out.
    stop_timer();
    drop_connection();
    close_listener();
  }

  // Only the first result counts. The flag is set before anything closes, so callbacks woken by
  // the closing do nothing. The caller's function runs last, from a local, as it may abandon the
  // attempt and thereby clear `done`.
  void finish(TokenResult result) {
    if (finished) return;
    finished = true;
    close_all();
    // The secrets of the attempt go with it.
    verifier.clear();
    expected_state.clear();
    if (auto callback = std::move(done)) callback(std::move(result));
  }

  void abandon() {
    finished = true;
    done = nullptr;
    close_all();
    // finish() does not cancel the exchange, since it may itself be running inside the exchange's
    // callback.
    exchange.cancel();
  }
};

using State = LoginState;
using StatePtr = std::shared_ptr<State>;

// Carries a strong reference through a gpointer. GIO calls back exactly once, also after a cancel,
// so each hold() is matched by one release().
gpointer hold(const StatePtr& state) {
  return new StatePtr(state);
}
StatePtr release(gpointer data) {
  // The returned pointer keeps the state alive to the end of the callback, even if the caller's
  // handle goes meanwhile.
  StatePtr state = std::move(*static_cast<StatePtr*>(data));
  delete static_cast<StatePtr*>(data);
  return state;
}

std::string message_of(const gerror& error, const char* fallback) {
  // A missing error and an empty message both give the fallback.
  return error && error->message && *error->message ? error->message : fallback;
}

void accept_next(const StatePtr& state);

void on_written(GObject* source, GAsyncResult* result, gpointer data) {
  StatePtr state = release(data);
  // Writing the answer never fails the attempt: an error only ends the writing.
  (void)g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
  if (state->finished || !state->connection) return;
  state->stop_timer();
  GSocket* socket = g_socket_connection_get_socket(state->connection.get());
  (void)g_socket_shutdown(socket, FALSE, TRUE, nullptr);
  // Taken out first, because drop_connection() clears it; `next` may then accept another
  // connection, which needs the old one gone.
  auto next = std::move(state->after_answer);
  state->drop_connection();
  if (next) next();
}

// Writes one whole answer, shuts the sending side down and closes the connection, then `next`.
void respond(const StatePtr& state, std::string_view status, std::string_view body,
             std::function<void()> next) {
  // Stored in the state because the asynchronous write reads from this memory and makes no copy of
  // it.
  state->answer = answer_bytes(status, body);
  state->after_answer = std::move(next);
  // A browser that does not take the answer is not waited for long.
  state->start_timer(state->settings.read_limit, [s = state.get()] {
    // The cancelled write still ends in on_written(), which ignores the error and runs `next`: a
    // browser that stalls here does not stop the exchange.
    if (s->connection_cancel) g_cancellable_cancel(s->connection_cancel.get());
  });
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(state->connection.get()));
  g_output_stream_write_all_async(out, state->answer.data(), state->answer.size(),
                                  G_PRIORITY_DEFAULT, state->connection_cancel.get(), on_written,
                                  hold(state));
}

void exchange_code(const StatePtr& state, std::string code) {
  // A weak pointer, as the operation is stored in the state and a strong one would form a cycle.
  // No GIO call is pending by now, so the caller's handle is what keeps the attempt alive.
  std::weak_ptr<State> weak = state;
  state->exchange = state->sign_in.token_request({{"grant_type", "authorization_code"},
                                                  {"code", std::move(code)},
                                                  {"redirect_uri", state->redirect},
                                                  {"client_id", state->provider.client_id},
                                                  {"code_verifier", state->verifier}},
                                                 std::nullopt, [weak](TokenResult result) {
                                                   if (auto s = weak.lock())
                                                     s->finish(std::move(result));
                                                 });
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  StatePtr state = release(data);
  gerror error;
  // A size of 0 means the peer closed without sending; the empty line then parses as NotCallback
  // and is answered like any other stray request.
  const gssize size = g_input_stream_read_finish(G_INPUT_STREAM(source), result, out(error));
  if (state->finished || !state->connection) return;
  state->stop_timer();
  if (size < 0) {
    // A read error or a connection that stayed silent: closed without an answer.
    state->drop_connection();
    return accept_next(state);
  }
  CallbackOutcome outcome = parse_callback(
      request_line({state->buffer.data(), static_cast<std::size_t>(size)}), state->expected_state);
  // The request may hold the authorization code and the buffer lives as long as the attempt, so it
  // is wiped. The outcome owns its strings and is unaffected.
  state->buffer.fill(0);
  std::weak_ptr<State> weak = state;
  // A browser may ask for more than the callback: "GET /favicon.ico HTTP/1.1" gets a 404, and the
  // wait goes on. The lambda is stored in the state, hence the weak pointer.
  if (std::holds_alternative<NotCallback>(outcome)) {
    return respond(state, STATUS_NOT_FOUND, "", [weak] {
      if (auto s = weak.lock()) accept_next(s);
    });
  }
  // The redirect came: nothing more is served.
  state->close_listener();
  if (auto* failed = std::get_if<CallbackFailed>(&outcome)) {
    return respond(state, STATUS_BAD_REQUEST, FAILURE_PAGE,
                   [weak, reason = std::move(failed->reason)]() mutable {
                     if (auto s = weak.lock()) s->finish(refused(std::move(reason)));
                   });
  }
  // The browser shows the success page before the exchange, which may still fail.
  respond(state, STATUS_OK, SUCCESS_PAGE,
          [weak, code = std::move(std::get<CallbackCode>(outcome).code)]() mutable {
            if (auto s = weak.lock()) exchange_code(s, std::move(code));
          });
}

void on_accept(GObject* source, GAsyncResult* result, gpointer data) {
  StatePtr state = release(data);
  gerror error;
  gobj<GSocketConnection> connection{
      g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), result, nullptr, out(error))};
  // The attempt ended while the accept was pending; a connection that still came through is closed
  // here, as nobody else owns it.
  if (state->finished || !state->listener) {
    if (connection) g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    return;
  }
  // Stops the deadline while the connection is served; the read limit takes its place.
  state->stop_timer();
  if (!connection) return state->finish(unreachable(message_of(error, "accept failed")));
  gobj<GSocketAddress> peer{g_socket_connection_get_remote_address(connection.get(), nullptr)};
  // An unknown peer address counts as not loopback. Such a connection is closed unread and the
  // wait goes on.
  const bool loopback = peer && G_IS_INET_SOCKET_ADDRESS(peer.get()) &&
                        g_inet_address_get_is_loopback(
                            g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(peer.get())));
  if (!loopback) {
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    return accept_next(state);
  }
  state->connection = std::move(connection);
  // A fresh one for each connection: drop_connection() cancels the old one, and a cancelled one
  // would fail the next read at once.
  state->connection_cancel.reset(g_cancellable_new());
  state->start_timer(state->settings.read_limit, [s = state.get()] {
    if (s->connection_cancel) g_cancellable_cancel(s->connection_cancel.get());
  });
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(state->connection.get()));
  g_input_stream_read_async(in, state->buffer.data(), state->buffer.size(), G_PRIORITY_DEFAULT,
                            state->connection_cancel.get(), on_read, hold(state));
}

// Waits for the next connection until the deadline; served connections do not move it.
void accept_next(const StatePtr& state) {
  state->accept_cancel.reset(g_cancellable_new());
  // With 300 s allowed and 20 s gone, the new timer gets 280 s. Once the deadline has passed the
  // difference is negative and the timer fires as soon as it can.
  const auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(state->deadline - Clock::now());
  state->start_timer(remaining, [s = state.get()] { s->finish(cancelled()); });
  g_socket_listener_accept_async(state->listener.get(), state->accept_cancel.get(), on_accept,
                                 hold(state));
}

// Answers on the context, after the caller has its handle.
void answer_later(const StatePtr& state, platform::Error error) {
  // Even a zero timeout waits for the context to dispatch it, so `done` cannot run inside login().
  state->start_timer(
      std::chrono::milliseconds(0),
      [s = state.get(), error = std::move(error)]() mutable { s->finish(std::move(error)); });
}

}  // namespace

platform::Operation SignIn::login(TokensDone done) const {
  auto state = std::make_shared<State>(*this, provider_, login_);
  state->done = std::move(done);
  state->context.reset(g_main_context_ref_thread_default());
  // The handle holds a strong reference, which matters on the early returns below: their timer has
  // just a raw pointer to the state.
  platform::Operation attempt{[state] { state->abandon(); }};

  state->listener.reset(g_socket_listener_new());
  gobj<GInetAddress> loopback{g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4)};
  // Port 0 lets the system pick a free port; the address bound in the end tells which.
  gobj<GSocketAddress> any_port{g_inet_socket_address_new(loopback.get(), 0)};
  GSocketAddress* raw_bound = nullptr;
  gerror error;
  if (!g_socket_listener_add_address(state->listener.get(), any_port.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_TCP, nullptr, &raw_bound, out(error))) {
    answer_later(state, unreachable(message_of(error, "cannot listen on 127.0.0.1")));
    return attempt;
  }
  gobj<GSocketAddress> bound{raw_bound};
  const int port = G_IS_INET_SOCKET_ADDRESS(bound.get())
                       ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()))
                       : 0;
  if (port == 0) {
    answer_later(state, unreachable("the listener's port is unknown"));
    return attempt;
  }
  // Needs the bound port, so the listener must exist before the URL can be built. It also means
  // that the redirect finds a listener however fast the browser is.
  state->redirect = redirect_uri(port);

  auto pair = pkce();
  auto state_value = rand_b64(STATE_BYTES);
  if (!pair || !state_value) {
    answer_later(state, unreachable("no random source"));
    return attempt;
  }
  // The verifier stays here until the exchange, while its challenge goes into the URL; the state
  // goes into the URL too and is compared when the callback comes.
  state->verifier = std::move(pair->verifier);
  state->expected_state = std::move(*state_value);
  const auto url = auth_url(provider_.issuer, provider_.client_id, state->redirect, pair->challenge,
                            state->expected_state);
  if (!url) {
    // The issuer is a build-time setting: this is a faulty build, not a user's problem.
    answer_later(state, refused("issuer url"));
    return attempt;
  }
  open_(*url);
  // Must be set before accept_next(), which computes its timer from it.
  state->deadline = Clock::now() + login_.deadline;
  accept_next(state);
  return attempt;
}

}  // namespace zel::oidc
