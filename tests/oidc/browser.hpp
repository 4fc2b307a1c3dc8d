#pragma once
// A stand-in for the system browser in the sign-in tests: given the authorization URL, it makes
// the requests a browser would make to the loopback listener, one connection each and in order,
// on a thread of its own, and keeps every answer byte for byte. It can also crowd the listener as
// another local process could: silent connections first, or every request at once.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.hpp"

namespace zel::test {

struct BrowserOptions {
  // Connections opened before the requests, which send nothing and stay open until the listener
  // closes them (or a few seconds after the visits).
  int silent_first = 0;
  // The requests sent together, each on a connection opened (and given time to be accepted)
  // before any of them is sent, instead of one connection after another.
  bool together = false;
};

class LoopbackBrowser {
 public:
  using Visit = test::Visit;

  // Each request is sent on a connection of its own; "{state}" becomes the URL's state and "{port}"
  // the listener's port. An empty request connects and sends nothing; HANG_UP connects and closes
  // its sending side at once.
  static constexpr const char* HANG_UP = test::HANG_UP;
  explicit LoopbackBrowser(std::vector<std::string> requests, BrowserOptions options = {})
      : requests_(std::move(requests)), options_(options) {}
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
  // How many of the silent connections the listener had closed by the end of the visits; waits
  // for them.
  int silent_closed();

 private:
  void run();
  std::vector<Visit> visit_all(int port, const std::vector<std::string>& requests) const;

  std::vector<std::string> requests_;
  BrowserOptions options_;
  mutable std::mutex mutex_;
  int opens_ = 0;
  std::string url_;
  int port_ = 0;
  std::string state_;
  std::string challenge_;
  std::vector<Visit> visits_;
  int silent_closed_ = 0;
  std::thread thread_;
};

// The value of a query parameter of a URL, form-decoded; empty when absent.
std::string query_value(const std::string& url, const std::string& name);

}  // namespace zel::test
