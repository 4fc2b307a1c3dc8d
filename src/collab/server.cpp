#include "collab/server.hpp"

#include <string_view>

#include "collab/wire.hpp"
#include "display_text.hpp"

namespace zel::collab {

using nlohmann::json;

namespace {

// `value[key]` when `value` is an object and that member is text; else nullptr.
const std::string* text_member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string text_or_empty(const json& value, const char* key) {
  const std::string* text = text_member(value, key);
  return text ? *text : std::string();
}

// The elements of `value[key]` when that is an array; else nothing.
const json& array_member(const json& value, const char* key) {
  static const json none = json::array();
  if (!value.is_object()) return none;
  const auto it = value.find(key);
  return it != value.end() && it->is_array() ? *it : none;
}

void add_peers(Shared& shared, const json& users) {
  for (const auto& user : users) {
    const std::string* id = text_member(user, "id");
    const std::string* name = text_member(user, "name");
    if (!id || !name) continue;
    // A known person's name is updated even when the books are full.
    if (const auto known = shared.peers.find(*id); known != shared.peers.end()) {
      known->second = *name;
    } else if (shared.peers.size() < MAX_PEERS) {
      shared.peers.emplace(*id, *name);
    }
  }
}

// Each "state" is the whole picture: what an earlier one named and this one does not is gone, so
// that a server that names new people in every "state" grows nothing here.
void keep_state(Shared& shared, const json& msg) {
  shared.rooms.clear();
  shared.peers.clear();
  for (const auto& room : array_member(msg, "rooms")) {
    const std::string* id = text_member(room, "id");
    if (!id) continue;
    if (shared.rooms.size() >= MAX_ROOMS && !shared.rooms.contains(*id)) continue;
    const auto muted = room.find("muted");
    shared.rooms[*id] = RoomMeta{
        text_or_empty(room, "title"),
        text_or_empty(room, "kind"),
        muted != room.end() && muted->is_boolean() && muted->get<bool>(),
    };
    add_peers(shared, array_member(room, "members"));
  }
  add_peers(shared, array_member(msg, "peers"));
  shared.last_state = msg;
}

void keep_muted(Shared& shared, const json& msg) {
  const std::string* room = text_member(msg, "room");
  const auto muted = msg.find("muted");
  if (!room || muted == msg.end() || !muted->is_boolean()) return;
  if (const auto known = shared.rooms.find(*room); known != shared.rooms.end()) {
    known->second.muted = muted->get<bool>();
  }
}

std::optional<Notice> notification_for(const Shared& shared, const json& msg) {
  static const json absent;
  const auto inner = msg.find("msg");
  const json& m = inner != msg.end() ? *inner : absent;
  const std::string from = text_or_empty(m, "from");
  const std::string my_id = shared.me ? text_or_empty(*shared.me, "id") : std::string();
  if (from == my_id) return std::nullopt;  // also when both are missing
  const std::string room_id = text_or_empty(m, "room");
  const auto room = shared.rooms.find(room_id);
  const RoomMeta* meta = room != shared.rooms.end() ? &room->second : nullptr;
  if (meta && meta->muted) return std::nullopt;

  const auto peer = shared.peers.find(from);
  std::string title =
      display_text(peer != shared.peers.end() ? peer->second : UNKNOWN_SENDER, MAX_NAME_CHARS);
  if (meta && meta->kind == "cluster") title += " · " + display_text(meta->title, MAX_NAME_CHARS);
  // Cut first, then cleaned: the body shows at most the first 140 characters the peer wrote.
  const std::string body = text_or_empty(m, "body");
  // A click opens the room: one named in full (a cut id would name no room).
  Lead lead;
  if (!room_id.empty() && room_id.size() <= MAX_TAG_ROOM_BYTES) {
    lead = Lead{Lead::To::ChatRoom, room_id};
  }
  return Notice{std::move(title),
                display_text(first_chars(body, NOTIFY_BODY_CHARS), NOTIFY_BODY_CHARS),
                ROOM_TAG + room_id.substr(0, MAX_TAG_ROOM_BYTES), std::move(lead)};
}

}  // namespace

std::optional<std::int64_t> message_seq(const json& msg) {
  if (!msg.is_object()) return std::nullopt;
  const auto inner = msg.find("msg");
  if (inner == msg.end() || !inner->is_object()) return std::nullopt;
  const auto seq = inner->find("seq");
  if (seq == inner->end() || !seq->is_number_integer()) return std::nullopt;
  return seq->get<std::int64_t>();
}

std::optional<Notice> keep_books(Shared& shared, const json& msg) {
  const std::string_view type = message_type(msg);
  if (type == "state") {
    keep_state(shared, msg);
  } else if (type == "muted") {
    keep_muted(shared, msg);
  } else if (type == "msg") {
    return notification_for(shared, msg);
  }
  return std::nullopt;
}

}  // namespace zel::collab
