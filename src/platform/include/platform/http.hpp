#pragma once
// An asynchronous HTTPS client. A client belongs to the thread that created it: its requests run
// on that thread's context (a worker's, or the UI thread's) and their callbacks run there.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/form.hpp"
#include "platform/operation.hpp"
#include "platform/result.hpp"

namespace zel::platform {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given, in this order; the client adds only what HTTP needs (Host, Content-Length,
  // Content-Type of a form).
  Pairs headers;
  // POST: an application/x-www-form-urlencoded body with these pairs in this order.
  std::optional<Pairs> form;
  // Whether to read the body of an answer with this status; the default reads every body. A body
  // not read is not drained: the connection is closed instead.
  std::function<bool(int status)> read_body;
  // Redirects are answers like any other (a 3xx status) unless this is set: a request that carries
  // a credential must not follow one to another host or to plain HTTP.
  bool follow_redirects = false;
};

struct HttpResponse {
  int status = 0;
  std::string body;  // empty when it was not read
};

using HttpCallback = std::function<void(Result<HttpResponse>)>;

// The most of a body any request reads: a larger answer (or one that never ends) fails with
// TooLarge once this much has arrived.
inline constexpr std::size_t MAX_BODY_BYTES = 4 * 1024 * 1024;

struct HttpClientOptions {
  // The longest one request may take, from connecting until its body is read; none when empty.
  std::optional<std::chrono::milliseconds> time_limit;
  std::size_t max_body_bytes = MAX_BODY_BYTES;
  // How long an unused connection is kept for the next request (libsoup's default, 60 s, when
  // empty). A client that asks once a minute keeps it a little longer, so that its requests do
  // not each open a new TLS connection (each one reads the system's trusted certificates again).
  std::optional<std::chrono::seconds> keep_idle_connections = std::nullopt;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request. `done` runs exactly once on this client's thread unless the operation is
  // cancelled (or dropped) first: with the response (any status), or with an error — TimedOut,
  // Unavailable (no connection), Invalid (a URL that does not parse), TooLarge (a body over the
  // client's limit), Failed (anything else).
  // The client may go before its requests: they are cancelled then.
  Operation send(HttpRequest request, HttpCallback done);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zel::platform
