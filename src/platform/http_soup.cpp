// The HTTP client over libsoup 3, asynchronous on the creating thread's context.
#include <libsoup/soup.h>

#include <algorithm>

#include "platform/detail/operation_state.hpp"
#include "platform/detail/soup_common.hpp"
#include "platform/http.hpp"

namespace zel::platform {

struct HttpClient::Impl {
  gobj<SoupSession> session;
  HttpClientOptions options;
  // Weak, so the list does not keep a finished operation alive; send() prunes the expired entries.
  std::vector<std::weak_ptr<Operation::State>> in_flight;

  // Each exchange holds its own reference to the session, so releasing the client's reference
  // would not stop requests under way. They are cancelled and the session aborted explicitly.
  ~Impl() {
    for (auto& weak : in_flight) {
      if (auto op = weak.lock()) op->cancel();
    }
    soup_session_abort(session.get());
  }
};

namespace {

constexpr gsize READ_CHUNK = gsize{64} * 1024;

// One request in flight. Every step's callback holds it; the client may be gone by then.
struct Exchange {
  std::shared_ptr<Operation::State> op;
  gobj<SoupSession> session;
  gobj<SoupMessage> msg;
  // Declared after msg so that it is destroyed first, while the message it is connected to is
  // still held.
  SignalConnection trust;  // on msg
  gobj<GInputStream> stream;
  std::function<bool(int)> read_body;
  std::size_t max_body_bytes = MAX_BODY_BYTES;
  HttpCallback done;
  HttpResponse response;

  // Success, failure and expiry all end here. take_answer() decides whether this outcome is
  // delivered; when it refuses, the result is dropped and the callback does not run.
  void finish(Result<HttpResponse> result) {
    if (stream) {
      // A body left unread is not drained: closing its stream closes the connection.
      g_input_stream_close(stream.get(), nullptr, nullptr);
      stream.reset();
    }
    if (!op->take_answer()) return;
    // Moved to a local so that whatever the callback captured is released when this call returns,
    // not when the last holder of the exchange goes.
    HttpCallback callback = std::move(done);
    done = nullptr;
    callback(std::move(result));
  }

  // The time limit is checked before the error's code, so a request that ran out of time is
  // reported as interrupted whichever error the I/O step returned.
  Error failure(GError* error) const {
    if (op->timed_out || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return op->interruption("the request");
    }
    return detail::network_error(error, "the request failed");
  }
};

using ExchangePtr = std::shared_ptr<Exchange>;

void read_more(ExchangePtr exchange);

// Takes the exchange out of its heap holder and frees the holder first, so no return below can
// leak it. An empty chunk marks the end of the body; otherwise read_more() asks for the next one.
void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  ExchangePtr exchange = std::move(*static_cast<ExchangePtr*>(data));
  delete static_cast<ExchangePtr*>(data);
  gerror error;
  gbytes chunk{g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, out(error))};
  if (!chunk) return exchange->finish(exchange->failure(error.get()));
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
  if (size == 0) return exchange->finish(std::move(exchange->response));
  // Checked before appending, so the stored body never exceeds the limit. With a limit of 100000
  // and 65536 bytes held, a chunk of 34464 still fits; one byte more gives TooLarge.
  if (exchange->response.body.size() + size > exchange->max_body_bytes) {
    return exchange->finish(platform::error(
        Errc::TooLarge,
        "the answer's body is larger than " + std::to_string(exchange->max_body_bytes) + " bytes"));
  }
  exchange->response.body.append(bytes, size);
  read_more(std::move(exchange));
}

void read_more(ExchangePtr exchange) {
  // Both pointers are read before the call because its last argument moves the exchange away, and
  // the order in which arguments are evaluated is not fixed.
  GInputStream* stream = exchange->stream.get();
  GCancellable* cancellable = exchange->op->cancellable.get();
  g_input_stream_read_bytes_async(stream, READ_CHUNK, G_PRIORITY_DEFAULT, cancellable, on_read,
                                  new ExchangePtr(std::move(exchange)));
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  ExchangePtr exchange = std::move(*static_cast<ExchangePtr*>(data));
  delete static_cast<ExchangePtr*>(data);
  gerror error;
  exchange->stream.reset(soup_session_send_finish(SOUP_SESSION(source), result, out(error)));
  if (!exchange->stream) return exchange->finish(exchange->failure(error.get()));
  const int status = static_cast<int>(soup_message_get_status(exchange->msg.get()));
  exchange->response.status = status;
  // Without a read_body function the body is read for every status. When the function declines,
  // the answer carries the status and an empty body.
  if (exchange->read_body && !exchange->read_body(status)) {
    return exchange->finish(std::move(exchange->response));
  }
  read_more(std::move(exchange));
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  // The session keeps the calling thread's context for its I/O.
  impl_->session.reset(soup_session_new());
  detail::prepare_session(impl_->session.get());
  if (options.keep_idle_connections) {
    g_object_set(impl_->session.get(), "idle-timeout",
                 static_cast<guint>(options.keep_idle_connections->count()), nullptr);
  }
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
// Assigning over a client destroys its previous Impl, which cancels the requests that client still
// had in flight.
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Operation HttpClient::send(HttpRequest request, HttpCallback done) {
  auto exchange = std::make_shared<Exchange>();
  exchange->op = std::make_shared<Operation::State>();
  exchange->session = take_ref(impl_->session.get());
  exchange->read_body = std::move(request.read_body);
  exchange->max_body_bytes = impl_->options.max_body_bytes;
  exchange->done = std::move(done);
  Operation handle = Operation::State::handle(exchange->op);

  if (request.form) {
    // The message takes ownership of the encoded form and frees it with g_free, hence the g_strdup
    // copy.
    exchange->msg.reset(
        soup_message_new_from_encoded_form(request.method.c_str(), request.url.c_str(),
                                           g_strdup(form_urlencode(*request.form).c_str())));
  } else {
    exchange->msg.reset(soup_message_new(request.method.c_str(), request.url.c_str()));
  }
  if (!exchange->msg) {
    // Here the callback runs inside send(), before the caller has received the handle.
    exchange->finish(error(Errc::Invalid, "not a URL the client can request"));
    return handle;
  }
  SoupMessageHeaders* headers = soup_message_get_request_headers(exchange->msg.get());
  for (const auto& [name, value] : request.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  exchange->trust = detail::prepare_message(exchange->msg.get());
  if (!request.follow_redirects) {
    soup_message_add_flags(exchange->msg.get(), SOUP_MESSAGE_NO_REDIRECT);
  }

  auto& in_flight = impl_->in_flight;
  in_flight.erase(std::remove_if(in_flight.begin(), in_flight.end(),
                                 [](const auto& weak) { return weak.expired(); }),
                  in_flight.end());
  in_flight.push_back(exchange->op);

  if (impl_->options.time_limit) {
    // The exchange owns op and op owns this function, so a strong pointer would form a cycle and
    // keep both alive.
    exchange->op->on_expire = [weak = std::weak_ptr<Exchange>(exchange)] {
      if (auto e = weak.lock()) e->finish(e->op->interruption("the request"));
    };
    exchange->op->set_time_limit(*impl_->options.time_limit);
  }
  GCancellable* cancellable = exchange->op->cancellable.get();
  // The heap-held pointer keeps the exchange alive until on_sent takes it over and deletes the
  // holder.
  soup_session_send_async(impl_->session.get(), exchange->msg.get(), G_PRIORITY_DEFAULT,
                          cancellable, on_sent, new ExchangePtr(exchange));
  return handle;
}

}  // namespace zel::platform
