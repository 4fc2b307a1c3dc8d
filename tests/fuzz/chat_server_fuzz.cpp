// The chat server's messages on any text: each line of the input is one text frame, read as the
// engine reads it and, when it is a message, kept in the books of one user (id "u1"). Besides
// crashes and sanitizer reports, it checks what the notifications promise: a title, a body of at
// most 140 characters, neither with a control or direction character, and never for the user's
// own message or a muted room, tagged with the room; that the last state kept is the last "state"
// read; and that the rooms and peers kept stay within their caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collab/server.hpp"
#include "collab/wire.hpp"

namespace {

using namespace zel::collab;
using nlohmann::json;

void check(bool ok) {
  if (!ok) std::abort();
}

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// No C0 or C1 control, DEL, line or paragraph separator, or bidirectional control.
bool clean(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (b(0) < 0x20 || b(0) == 0x7F) return false;
    if (b(0) == 0xC2 && i + 1 < text.size() && b(1) >= 0x80 && b(1) <= 0x9F) return false;
    if (b(0) == 0xD8 && i + 1 < text.size() && b(1) == 0x9C) return false;  // U+061C
    if (b(0) == 0xE2 && i + 2 < text.size()) {
      const unsigned cp = 0x2000 | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      if (cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
          (cp >= 0x2066 && cp <= 0x2069)) {
        return false;
      }
    }
  }
  return true;
}

const std::string* text_at(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Shared shared;
  shared.me = json{{"id", "u1"}, {"name", "나"}};
  std::optional<json> last_state;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view frame = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);

    const auto msg = parse_frame(frame);
    if (!msg) continue;
    const bool is_state = message_type(*msg) == "state";
    const auto notification = keep_books(shared, *msg);
    if (is_state) last_state = *msg;
    check(shared.last_state == last_state);
    check(shared.rooms.size() <= MAX_ROOMS && shared.peers.size() <= MAX_PEERS);
    // What is forwarded to the page can be written.
    (void)compact(*msg);
    if (!notification) continue;

    check(message_type(*msg) == "msg");
    const auto inner = msg->find("msg");
    const json m = inner != msg->end() ? *inner : json();
    const std::string* from = text_at(m, "from");
    check(!from || *from != "u1");
    if (const std::string* room = text_at(m, "room")) {
      const auto meta = shared.rooms.find(*room);
      check(meta == shared.rooms.end() || !meta->second.muted);
    }
    check(!notification->title.empty());
    check(notification->tag.starts_with(ROOM_TAG) &&
          notification->tag.size() <= std::string_view(ROOM_TAG).size() + MAX_TAG_ROOM_BYTES);
    check(characters(notification->body) <= NOTIFY_BODY_CHARS);
    check(clean(notification->title) && clean(notification->body));
  }
  return 0;
}
