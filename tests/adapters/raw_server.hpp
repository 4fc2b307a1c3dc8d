#pragma once
// A small HTTP server on 127.0.0.1 for client tests, on a thread of its own and plain sockets, so
// the tests see the exact bytes a client sends. It serves one connection at a time and one request
// per connection: reads it (head and Content-Length body), records it, answers as scripted and
// closes the connection.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {

class RawServer {
 public:
  struct Script {
    std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n"
        "\r\nok";
    std::chrono::milliseconds delay{0};  // before answering
    bool never_answer = false;           // hold the connection until the client goes
    // After `answer` (a head for a chunked body), chunks of this many bytes of JSON-ish text
    // until the client goes (or 512 MiB have been sent).
    std::size_t endless_chunks = 0;
  };

  RawServer();
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  void script(Script s);
  // Every request received so far, head and body as sent.
  std::vector<std::string> requests() const;
  // Connections the client closed before they were answered.
  int abandoned() const { return abandoned_; }
  // Bytes of endless body sent before the client went.
  std::size_t endless_sent() const { return endless_sent_; }

 private:
  void run();
  void serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> abandoned_{0};
  std::atomic<std::size_t> endless_sent_{0};
  mutable std::mutex mutex_;
  Script script_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace zel::test
