#include "loopback_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace zel::test {

namespace {

sockaddr_in address(const char* host, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, host, &addr.sin_addr);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

using Clock = std::chrono::steady_clock;

// Whether the peer has closed the connection (or refused or reset it), without reading from it.
bool peer_closed(int fd) {
  // POLLRDHUP reports that the peer shut its sending side even while answer bytes are still
  // unread, and the zero timeout makes this a snapshot.
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool handshake_done(int fd) {
  pollfd p{fd, POLLOUT, 0};
  // A socket still connecting is not writable, so it counts as not done.
  if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLOUT) == 0) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Polls `done` every few milliseconds until it holds or `limit` has passed.
template <class Done>
bool poll_until(Done done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  // The condition is tested before the clock, so one that already holds succeeds even with a zero
  // limit, and it gets a last look after the final sleep.
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

Connections::Connections(int port, int count) : opened_(Clock::now()) {
  const sockaddr_in addr = address("127.0.0.1", port);
  for (int i = 0; i < count; ++i) {
    // SOCK_NONBLOCK lets connect return at once, so one unaccepted connection does not delay the
    // next; recv in read relies on it too.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    (void)::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);  // EINPROGRESS
    fds_.push_back(fd);
  }
}

Connections::~Connections() {
  for (const int fd : fds_) ::close(fd);
}

int Connections::connected() const {
  int n = 0;
  for (const int fd : fds_) n += handshake_done(fd) ? 1 : 0;
  return n;
}

bool Connections::wait_connected(std::chrono::milliseconds limit) const {
  return poll_until([&] { return connected() == size(); }, limit);
}

int Connections::closed_by_peer() const {
  int n = 0;
  for (const int fd : fds_) n += peer_closed(fd) ? 1 : 0;
  return n;
}

bool Connections::wait_closed(std::chrono::milliseconds limit) const {
  return poll_until([&] { return closed_by_peer() == size(); }, limit);
}

void Connections::send(int index, const std::string& request) {
  (void)::send(fds_.at(index), request.data(), request.size(), MSG_NOSIGNAL);
}

void Connections::hang_up(int index) {
  ::shutdown(fds_.at(index), SHUT_WR);
}

Visit Connections::read(int index, std::chrono::milliseconds give_up) {
  const int fd = fds_.at(index);
  Visit v;
  v.connected = true;
  char buffer[65536];
  const auto end = Clock::now() + give_up;
  while (Clock::now() < end) {
    // Waiting 20 ms at a time brings the loop back to the deadline, so a silent listener cannot
    // hold it much past give_up.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0 && errno == ECONNREFUSED) {
      v.connected = false;
      break;
    }
    if (n <= 0) {  // closed, or reset: by the listener either way
      v.closed_by_peer = true;
      break;
    }
    v.answer.append(buffer, static_cast<size_t>(n));
  }
  // Counted from the opening of the whole group, not from this call, and set on giving up as well.
  v.closed_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened_);
  return v;
}

bool can_connect(int port, const char* host) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = address(host, port);
  // A successful probe is a real connection: the listener sees it open and then close without a
  // request.
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

bool can_bind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in addr = address("127.0.0.1", port);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

Visit visit(int port, const std::string& request, VisitOptions options) {
  Visit v;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (options.unread_for > std::chrono::milliseconds(0)) {
    // Set before connect, because the receive window is negotiated during the handshake.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  // A listener that does not accept leaves the connect waiting: not longer than the visit.
  const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(options.give_up);
  // Splits microseconds into the two timeval fields: a give_up of 1500 ms is 1500000 us, giving 1
  // s and 500000 us.
  const timeval wait{static_cast<time_t>(limit.count() / 1000000),
                     static_cast<suseconds_t>(limit.count() % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  const sockaddr_in addr = address("127.0.0.1", port);
  // Started before connect, so connecting and the unread pause both use up give_up: with
  // unread_for at 2000 ms and give_up at 30000 ms, at most 28000 ms remain for reading.
  const auto start = Clock::now();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return v;
  }
  v.connected = true;
  // Compared by content, so this one-byte string is never sent as data. Only the sending side
  // closes, and an answer can still be read below.
  if (request == HANG_UP) {
    ::shutdown(fd, SHUT_WR);
  } else if (!request.empty()) {
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  std::this_thread::sleep_for(options.unread_for);
  char buffer[65536];
  while (Clock::now() - start < options.give_up) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative result an error such as a reset; both end the visit
    // as closed by the peer.
    if (n <= 0) {
      v.closed_by_peer = true;
      break;
    }
    v.answer.append(buffer, static_cast<size_t>(n));
  }
  v.closed_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  ::close(fd);
  return v;
}

}  // namespace zel::test
