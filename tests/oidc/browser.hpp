#pragma once
// A stand-in for the system browser in the sign-in tests: given the authorization URL, it makes
// the requests a browser would make to the loopback listener, one connection each and in order,
// on a thread of its own, and keeps every answer byte for byte.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.hpp"

namespace zel::test {

class LoopbackBrowser {
 public:
  using Visit = test::Visit;

  // Each request is sent on a connection of its own; "{state}" becomes the URL's state and "{port}"
  // the listener's port. An empty request connects and sends nothing; HANG_UP connects and closes
  // its sending side at once.
  static constexpr const char* HANG_UP = test::HANG_UP;
  explicit LoopbackBrowser(std::vector<std::string> requests) : requests_(std::move(requests)) {}
  ~LoopbackBrowser();

  // What the sign-in calls to open the URL: notes it and starts the visits.
  void open(const std::string& url);

  // Waits for the visits to end.
  std::vector<Visit> visits();
  int opens() const;
  std::string url() const;
  int port() const;
  std::string state() const;
  std::string challenge() const;

 private:
  void run();

  std::vector<std::string> requests_;
  mutable std::mutex mutex_;
  int opens_ = 0;
  std::string url_;
  int port_ = 0;
  std::string state_;
  std::string challenge_;
  std::vector<Visit> visits_;
  std::thread thread_;
};

// The value of a query parameter of a URL, form-decoded; empty when absent.
std::string query_value(const std::string& url, const std::string& name);

}  // namespace zel::test
