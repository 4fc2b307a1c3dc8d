#pragma once
// What one message of the chat server changes in the shared state, and whether it calls for a
// desktop notification. The adapter applies it under the lock, then (without the lock) shows the
// notification when the chat window is not focused, and forwards every message to the page.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "collab/state.hpp"
#include "notice.hpp"

namespace zel::collab {

// The longest notification body, in characters of the message's body.
inline constexpr std::size_t NOTIFY_BODY_CHARS = 140;
// The sender's name when the sender is not among the known peers.
inline constexpr const char* UNKNOWN_SENDER = "ZelCloud";
// A message's notification is tagged with its room, the room's id after ROOM_TAG (its first
// MAX_TAG_ROOM_BYTES bytes): the newest message of a room takes the place of the one before on the
// screen.
inline constexpr const char* ROOM_TAG = "room:";
inline constexpr std::size_t MAX_TAG_ROOM_BYTES = 256;
// The most rooms and peers kept from one "state"; the rest are not known for notifications.
inline constexpr std::size_t MAX_ROOMS = 10000;
inline constexpr std::size_t MAX_PEERS = 10000;

// Keeps the books for one parsed server message:
// - "state" replaces the rooms and the peers with those it names (the first MAX_ROOMS rooms, and
//   the first MAX_PEERS people among the rooms' members, then its "peers") and keeps the whole
//   message as the last state, in place of the one before;
// - "muted" switches a known room's notifications;
// - "msg" from someone else in a room that is not muted gives the notification due: the sender's
//   name, with " · " and the room's title for a cluster room, and the first 140 characters of the
//   body, with control and bidirectional characters removed; tagged with the room, and leading to
//   it when clicked (a message without a room, or whose room's id is longer than
//   MAX_TAG_ROOM_BYTES, leads nowhere).
// Every other message changes nothing.
std::optional<Notice> keep_books(Shared& shared, const nlohmann::json& msg);

// The sequence number of a "msg" message's message, when it has an integer one.
std::optional<std::int64_t> message_seq(const nlohmann::json& msg);

}  // namespace zel::collab
