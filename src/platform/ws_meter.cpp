// The whole-message count of ws_stream.hpp: plain C++.
#include <algorithm>

#include "platform/detail/ws_stream.hpp"

namespace zel::platform::detail {
namespace {

constexpr std::uint8_t FIN = 0x80;
constexpr std::uint8_t CONTROL = 0x08;  // opcodes 0x8 to 0xF
constexpr std::uint8_t MASKED = 0x80;
constexpr std::uint64_t MAX_CONTROL_PAYLOAD = 125;

// Bytes after the first two that hold the payload length: none, 16 bits or 64 bits.
std::size_t extended_length_size(std::uint8_t second) {
  switch (second & 0x7f) {
    case 126:
      return 2;
    case 127:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

std::size_t MessageMeter::admit(const std::uint8_t* bytes, std::size_t size) {
  if (over_) return 0;
  std::size_t at = 0;
  // Where the header under way began among these bytes (0 when it began among earlier ones).
  std::size_t header_start = 0;
  while (at < size) {
    if (payload_left_ > 0) {
      const std::uint64_t take = std::min<std::uint64_t>(payload_left_, size - at);
      payload_left_ -= take;
      at += static_cast<std::size_t>(take);
      continue;
    }
    if (header_size_ == 0) header_start = at;
    header_[header_size_++] = bytes[at++];
    if (header_size_ == 2) {
      header_need_ = 2 + extended_length_size(header_[1]) + ((header_[1] & MASKED) ? 4 : 0);
    }
    if (header_size_ < header_need_) continue;
    if (!take_header()) {
      over_ = true;
      return header_start;
    }
  }
  return size;
}

bool MessageMeter::take_header() {
  std::uint64_t length = header_[1] & 0x7f;
  if (const std::size_t extended = extended_length_size(header_[1])) {
    length = 0;
    for (std::size_t i = 0; i < extended; ++i) length = (length << 8) | header_[2 + i];
  }
  header_size_ = 0;
  header_need_ = 2;
  payload_left_ = length;
  if (header_[0] & CONTROL) return length <= MAX_CONTROL_PAYLOAD;
  // message_ never passes limit_, so the difference does not wrap.
  if (length > limit_ - message_) return false;
  // The last fragment's header closes the count: the next frame begins a new message.
  message_ = (header_[0] & FIN) ? 0 : message_ + length;
  return true;
}

}  // namespace zel::platform::detail
