/*
 * Plays a WebSocket server on the loopback interface whose answers are set by a script. One thread
 * accepts clients and serves them one after another: it reads the request head, records it, copies
 * the current script, and sends the handshake and frames as that script says. The test's thread
 * shares the script and the recorded requests with it under `mutex_`. Waits on a socket go through
 * `ready`, which watches `stop_`, so the destructor can end the thread even with a client
 * connected.
 */
#include "frame_server.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace zel::test {
namespace {

// The longest a single poll waits before `stop` is looked at again.
constexpr int TICK_MS = 20;
// Tested before a read, so a head can grow to 64 KiB plus one chunk of 4096 bytes.
constexpr std::size_t MAX_HEAD = 64 * 1024;

// Waits for `events` on `fd`, in ticks, while `stop` is clear: false when stopped or broken.
bool ready(int fd, short events, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, TICK_MS);
    // Also true for a hang-up or an error on the socket; the read or send that follows finds out
    // which.
    if (n > 0) return true;
    if (n < 0) return false;
  }
  return false;
}

// Sends all of `data`; false when the client went (or the server stops) first.
bool send_all(int fd, std::string_view data, const std::atomic<bool>& stop) {
  while (!data.empty()) {
    if (!ready(fd, POLLOUT, stop)) return false;
    // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end the
    // test program. MSG_DONTWAIT makes a full buffer return EAGAIN, so the wait goes back to
    // `ready`, where a stop is noticed.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The Sec-WebSocket-Accept that answers `key`.
std::string accept_for(const std::string& key) {
  // The WebSocket standard fixes this suffix; the answer is the base64 of the SHA-1 of key and
  // suffix.
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(sha1, reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  guint8 digest[20];
  gsize size = sizeof digest;
  g_checksum_get_digest(sha1, digest, &size);
  g_checksum_free(sha1);
  gchar* encoded = g_base64_encode(digest, size);
  std::string accept(encoded);
  g_free(encoded);
  return accept;
}

// The value of the header `name` (given in lower case) in a request head, or "".
std::string header_value(const std::string& head, const std::string& name) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  // The line break in the pattern ties the name to the start of a line, so it cannot match inside
  // another header's value.
  const auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  // The 3 skips CR, LF and the colon. The value is cut from `head`, not `lower`, because the
  // base64 key depends on its case.
  const auto start = head.find_first_not_of(' ', at + name.size() + 3);
  const auto end = head.find("\r\n", start);
  return head.substr(start, end - start);
}

}  // namespace

std::string FrameServer::frame(bool fin, int opcode, std::string_view payload) {
  std::string out(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  const std::size_t size = payload.size();
  // Up to 125 the length fits in one byte. A size of 300 gives 126, then 0x01 0x2c; from 65536 on
  // it is 127 and eight bytes, high byte first. There is no mask, as servers send frames unmasked.
  if (size < 126) {
    out += static_cast<char>(size);
  } else if (size < 65536) {
    out += static_cast<char>(126);
    for (int shift = 8; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  }
  out += payload;
  return out;
}

FrameServer::FrameServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the system picks a free one, which `getsockname` then reads back for
  // `url()`.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    std::abort();
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Last, since the thread uses the listening socket. Clients can already connect, as the socket
  // is listening.
  thread_ = std::thread([this] { run(); });
}

FrameServer::~FrameServer() {
  stop_ = true;
  // Joined before the socket is closed, because the thread still polls it.
  thread_.join();
  ::close(listen_fd_);
}

std::string FrameServer::url() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + "/v1/ws";
}

void FrameServer::script(Script s) {
  std::lock_guard lock(mutex_);
  script_ = std::move(s);
}

std::vector<std::string> FrameServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FrameServer::run() {
  while (ready(listen_fd_, POLLIN, stop_)) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
  }
}

void FrameServer::serve(int fd) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > MAX_HEAD || !ready(fd, POLLIN, stop_)) return;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A client that leaves before its head is complete is neither recorded nor counted in `gone_`.
    if (n <= 0) return;
    head.append(chunk, static_cast<std::size_t>(n));
  }
  Script script;
  {
    // Held just for the copy, so slow sends do not block the test. A later `script()` call leaves
    // this connection as it is.
    std::lock_guard lock(mutex_);
    requests_.push_back(head);
    script = script_;
  }
  const std::string accept =
      script.accept.value_or(accept_for(header_value(head, "sec-websocket-key")));
  // Handshake and frames form one string, so they can reach the client in a single read. `fields`
  // goes in as it is and must end its own lines with CR LF.
  const std::string bytes =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      accept + "\r\n" + script.fields + "\r\n" + script.frames;
  // False when the client went first.
  const auto send = [&](std::string_view data) {
    if (send_all(fd, data, stop_)) return true;
    // A send cut short by the server's own stop is not counted as a client that went.
    if (!stop_) ++gone_;
    return false;
  };
  const std::size_t step = script.write_size ? script.write_size : bytes.size();
  // Slices ignore frame borders: 10 bytes with a `write_size` of 4 go out as 4, 4 and 2, with a
  // pause before the second and third.
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    if (at > 0) std::this_thread::sleep_for(script.pause);
    if (!send(std::string_view(bytes).substr(at, step))) return;
  }

  if (script.endless_fragments > 0) {
    const std::string fragment =
        frame(false, CONTINUATION, std::string(script.endless_fragments, 'x'));
    // Opens a text message without the final bit, and no fragment after it has that bit either, so
    // the message stays unfinished.
    if (!send(frame(false, TEXT, "["))) return;
    // Counts fragment payload and is tested before a send: a bound of 100 with fragments of 30
    // stops at 120.
    while (endless_sent_ < script.endless_bound) {
      if (!send(fragment)) return;
      endless_sent_ += script.endless_fragments;
    }
  }

  // Held until the client goes; what it sends (its pongs, a close frame) goes unanswered.
  while (ready(fd, POLLIN, stop_)) {
    char chunk[4096];
    // Zero is an orderly close and a negative result a broken connection; both count as gone.
    if (::recv(fd, chunk, sizeof chunk, 0) <= 0) {
      ++gone_;
      return;
    }
  }
}

}  // namespace zel::test
