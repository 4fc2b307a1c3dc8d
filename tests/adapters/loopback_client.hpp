#pragma once
// A client of a listener on 127.0.0.1 for the tests: one connection, one request (or none), and
// every byte of the answer until the listener closes the connection.
#include <chrono>
#include <string>
#include <vector>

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

// Connections to 127.0.0.1:`port` opened together and kept open until this goes. Opening them
// does not wait: a listener that does not accept them leaves them in its queue, or still
// connecting once the queue is full. Each send, read and wait here is bounded by its own limit.
class Connections {
 public:
  Connections(int port, int count);
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  int size() const { return static_cast<int>(fds_.size()); }
  // How many have finished their handshake (whether or not the listener accepted them yet).
  int connected() const;
  // Waits until every one has finished its handshake; false when one failed or `limit` passed.
  bool wait_connected(std::chrono::milliseconds limit) const;
  // How many the listener has closed, without an answer or after one.
  int closed_by_peer() const;
  // Waits until every one has been closed by the listener; false when `limit` passed first.
  bool wait_closed(std::chrono::milliseconds limit) const;

  void send(int index, const std::string& request);
  // Closes the sending side of one connection, as HANG_UP does.
  void hang_up(int index);
  // Reads one connection until the listener closes it or `give_up` has passed.
  Visit read(int index, std::chrono::milliseconds give_up);

 private:
  std::vector<int> fds_;
  std::chrono::steady_clock::time_point opened_;
};

// Whether something listens at `host` (an IPv4 address) and `port` now.
bool can_connect(int port, const char* host = "127.0.0.1");

// Whether a server could listen on 127.0.0.1 at `port` now. With SO_REUSEADDR, as servers bind: a
// connection the listener closed stays in TIME_WAIT on the port, which only that option lets a
// server ignore, while a socket still listening there keeps the port from it either way.
bool can_bind(int port);

}  // namespace zel::test
