/*
 * Runs a scripted HTTP responder on one background thread: the constructor binds a loopback port
 * and starts the thread, which accepts a connection, reads one request, records it and answers by
 * the script held at that moment. Waits for input are cut into short polls that recheck the stop
 * flag, so the destructor can join while a client stays silent. The mutex guards the script and
 * the recorded requests, which the tests and the server's thread share; the counters are atomics.
 */
#include "raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zel::test {
namespace {

constexpr int TICK_MS = 20;

// Waits for `fd` to be readable, in ticks, while `stop` is clear: false when stopped.
bool readable(int fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, TICK_MS);
    if (n > 0) return true;
    if (n < 0) return false;
  }
  return false;
}

}  // namespace

RawServer::RawServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname() reads back which one, for url() and
  // port().
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    std::abort();
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

RawServer::~RawServer() {
  stop_ = true;
  // The thread polls and accepts on the listening socket until it ends, so the join comes before
  // the close.
  thread_.join();
  ::close(listen_fd_);
}

std::string RawServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RawServer::script(Script s) {
  std::lock_guard lock(mutex_);
  script_ = std::move(s);
}

std::vector<std::string> RawServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawServer::run() {
  while (readable(listen_fd_, stop_)) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
  }
}

void RawServer::serve(int fd) {
  // One request per connection: the answer closes it.
  std::string buffer;
  {
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!readable(fd, stop_)) return;
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    size_t length = 0;
    const std::string head = buffer.substr(0, head_end + 4);
    if (auto at = head.find("Content-Length: "); at != std::string::npos) {
      // 16 is the length of "Content-Length: ", and strtoul stops at the carriage return after the
      // digits. Without the field the length stays 0 and the request ends with its head.
      length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
    }
    while (buffer.size() < head.size() + length) {
      if (!readable(fd, stop_)) return;
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    Script script;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(buffer.substr(0, head.size() + length));
      // Copied under the lock, so a script() call made while this request is being answered
      // changes only later ones.
      script = script_;
    }
    buffer.erase(0, head.size() + length);

    const auto answer_at = std::chrono::steady_clock::now() + script.delay;
    while (script.never_answer || std::chrono::steady_clock::now() < answer_at) {
      if (stop_) return;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, TICK_MS) > 0) {
        char probe;
        // Readable means more bytes or the end of the stream; the peek tells them apart without
        // consuming anything, and 0 or an error means the client has gone.
        if (::recv(fd, &probe, 1, MSG_PEEK) <= 0) {
          ++abandoned_;  // the client gave up on this request
          return;
        }
      }
    }
    if (::write(fd, script.answer.data(), script.answer.size()) < 0) return;
    if (script.endless_chunks > 0) {
      char size_line[32];
      // A chunk's size line is in hex: 1000 bytes gives "3e8".
      const int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", script.endless_chunks);
      const std::string chunk = std::string(size_line, static_cast<size_t>(n)) +
                                std::string(script.endless_chunks, ' ') + "\r\n";
      constexpr std::size_t BOUND = 512u * 1024 * 1024;
      // The count is never reset, so the bound covers all connections of one server together.
      while (!stop_ && endless_sent_ < BOUND) {
        if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return;
        endless_sent_ += script.endless_chunks;
      }
      return;
    }
    ::shutdown(fd, SHUT_WR);
  }
}

}  // namespace zel::test
