#pragma once
// A WebSocket server on 127.0.0.1 for client tests, on a thread of its own and plain sockets, so a
// test decides every byte a client receives: it answers the upgrade, sends its script's frames
// right behind the answer, and then holds the connection until the client goes. One connection at
// a time.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zel::test {

class FrameServer {
 public:
  struct Script {
    std::string frames{};  // after the upgrade answer, in the same bytes
    // The answer and the frames go out in writes of at most this many bytes (0: one write), this
    // long apart, so that headers fall across the client's reads.
    std::size_t write_size = 0;
    std::chrono::milliseconds pause{0};
    // Then one text message without end: a first fragment and continuation frames of this many
    // payload bytes each, until the client goes or `endless_bound` bytes of them have been sent.
    std::size_t endless_fragments = 0;
    std::size_t endless_bound = std::size_t{64} << 20;
    // The upgrade answer's Sec-WebSocket-Accept (the right one for the request's key when unset)
    // and the fields after it, each line with its CRLF.
    std::optional<std::string> accept{};
    std::string fields{};
  };

  // One frame as a server sends it (unmasked), its length in the shortest form.
  static constexpr int CONTINUATION = 0x0, TEXT = 0x1, PING = 0x9;
  static std::string frame(bool fin, int opcode, std::string_view payload);

  FrameServer();
  ~FrameServer();
  FrameServer(const FrameServer&) = delete;
  FrameServer& operator=(const FrameServer&) = delete;

  std::string url() const;
  void script(Script s);
  // The head of every upgrade request received so far.
  std::vector<std::string> requests() const;
  // Payload bytes of the endless message sent so far.
  std::size_t endless_sent() const { return endless_sent_; }
  // Connections whose client went (closed its end or reset it).
  int gone() const { return gone_; }

 private:
  void run();
  void serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> endless_sent_{0};
  std::atomic<int> gone_{0};
  mutable std::mutex mutex_;
  Script script_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace zel::test
