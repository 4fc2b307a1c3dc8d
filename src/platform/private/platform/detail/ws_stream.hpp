#pragma once
// The incoming side of a WebSocket connection below libsoup. libsoup 3.2 caps each frame
// (max-incoming-payload-size) but joins the fragments of one message without limit, so the limit
// on whole messages is kept here, on the bytes before libsoup reads them.
#include <gio/gio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::platform::detail {

// Follows the frames in what a server sends (RFC 6455, section 5.2) and counts the payload of each
// message as its frames' headers announce it, however the message is fragmented and however the
// bytes are cut. Control frames (pings, pongs, the close frame) count for nothing. Linear in the
// bytes, whatever they hold.
class MessageMeter {
 public:
  explicit MessageMeter(std::uint64_t limit) : limit_(limit) {}

  // How many of `bytes` may go on: all of them, or those before the header of the first frame
  // that takes its message past the limit (or a control frame longer than a control frame may
  // be). From then on, none.
  std::size_t admit(const std::uint8_t* bytes, std::size_t size);
  bool over() const { return over_; }
  std::uint64_t limit() const { return limit_; }

 private:
  // A whole header is in `header_`: false when its frame may not go on.
  bool take_header();

  std::uint64_t limit_;
  std::uint64_t message_ = 0;       // payload of the message under way, as announced so far
  std::uint64_t payload_left_ = 0;  // of the frame under way
  std::array<std::uint8_t, 14> header_{};
  std::size_t header_size_ = 0;  // bytes of the next header seen so far
  std::size_t header_need_ = 2;  // its length, once its second byte has told
  bool over_ = false;
};

// An IO stream over the connection `base`. Reads give `pending` first (what came in behind the
// upgrade answer), then `base`'s input, through a MessageMeter of `limit`: once a message would
// pass it, reads fail with G_IO_ERROR_MESSAGE_TOO_LARGE. Writes go to `base`'s output as they
// are; closing closes `base`. Pollable both ways, as libsoup's WebSocket connection needs.
GIOStream* capped_stream_new(GIOStream* base, std::string pending, std::uint64_t limit);

}  // namespace zel::platform::detail
