#pragma once
// A small HTTPS client for one-shot requests made from a worker thread.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel::platform {

struct HttpResponse {
  int status = 0;
  std::optional<std::string> body;  // read only when the caller asked for it
};

struct HttpError {
  std::string message;
};

struct HttpResult {
  std::optional<HttpResponse> response;  // empty on a transport failure
  HttpError error;                       // set when response is empty
  bool ok() const { return response.has_value(); }
};

class HttpClient {
 public:
  // `total_limit`: the longest one request may take from connecting until its body is read;
  // nullopt means no overall limit. The client must be used on the thread that created it.
  explicit HttpClient(std::optional<std::chrono::milliseconds> total_limit);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A GET request with exactly the given headers. The body is read only when `read_body(status)`
  // says so. Blocks the calling thread, iterating its thread-default main context.
  template <class ReadBody>
  HttpResult get(const std::string& url,
                 const std::vector<std::pair<std::string, std::string>>& headers,
                 ReadBody read_body) {
    return get_impl(
        url, headers, [](void* fn, int status) { return (*static_cast<ReadBody*>(fn))(status); },
        &read_body);
  }

 private:
  HttpResult get_impl(const std::string& url,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      bool (*read_body)(void*, int), void* read_body_fn);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zel::platform
