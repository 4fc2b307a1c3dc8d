#pragma once
// A libsoup server for client tests, on a thread of its own with its own main context, listening
// on 127.0.0.1 at a free port (over TLS when given a certificate).
#include <libsoup/soup.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace zel::test {

class ServerThread {
 public:
  // `setup` runs on the server's thread before it listens: add the handlers there.
  explicit ServerThread(std::function<void(SoupServer*)> setup, GTlsCertificate* tls = nullptr);
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // 0 when the server could not listen.
  int port() const { return port_; }
  std::string origin(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  void run(const std::function<void(SoupServer*)>& setup, GTlsCertificate* tls);

  std::thread thread_;
  std::atomic<int> port_{0};
  std::atomic<bool> ready_{false};
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

}  // namespace zel::test
