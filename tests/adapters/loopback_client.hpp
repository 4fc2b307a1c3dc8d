#pragma once
// A client of a listener on 127.0.0.1 for the tests: one connection, one request (or none), and
// every byte of the answer until the listener closes the connection.
#include <chrono>
#include <string>

namespace zel::test {

// A request that connects and closes its sending side at once, without sending anything.
inline constexpr const char* HANG_UP = "\x04";

struct Visit {
  bool connected = false;
  std::string answer;           // every byte received until the listener closed
  bool closed_by_peer = false;  // false: refused, or still open when the client gave up
  std::chrono::milliseconds closed_after{0};
};

struct VisitOptions {
  // How long the client leaves the answer unread (with a small receive buffer).
  std::chrono::milliseconds unread_for{0};
  std::chrono::milliseconds give_up{30000};
};

// Connects to 127.0.0.1:`port`, sends `request` (nothing when empty; see HANG_UP) and reads until
// the listener closes the connection or `give_up` has passed.
Visit visit(int port, const std::string& request, VisitOptions options = {});

// Whether something listens at `host` (an IPv4 address) and `port` now.
bool can_connect(int port, const char* host = "127.0.0.1");

// Whether a server could listen on 127.0.0.1 at `port` now. With SO_REUSEADDR, as servers bind: a
// connection the listener closed stays in TIME_WAIT on the port, which only that option lets a
// server ignore, while a socket still listening there keeps the port from it either way.
bool can_bind(int port);

}  // namespace zel::test
