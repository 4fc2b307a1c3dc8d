#pragma once
// The chat's state shared by the engine and the page's commands: the connection status as the user
// sees it, and what the server told about the user, the rooms and the people in them.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace zel::collab {

// No sign-in; waiting for the user to sign in.
struct LoggedOut {
  bool operator==(const LoggedOut&) const = default;
};
// The sign-in in the browser is under way.
struct LoggingIn {
  bool operator==(const LoggingIn&) const = default;
};
// Tokens are valid; the connection is being opened and authenticated.
struct Connecting {
  bool operator==(const Connecting&) const = default;
};
// The server has answered "ready".
struct Online {
  bool operator==(const Online&) const = default;
};
// The connection failed or ended; the engine waits `retry_secs` before trying again.
struct Offline {
  std::uint64_t retry_secs = 0;
  std::string reason;
  bool operator==(const Offline&) const = default;
};
// The server refused this account; the engine waits for the user.
struct Forbidden {
  bool operator==(const Forbidden&) const = default;
};

// Two statuses are equal when they are the same state with the same data.
using Status = std::variant<LoggedOut, LoggingIn, Connecting, Online, Offline, Forbidden>;

// {"state": "loggedOut" | "loggingIn" | "connecting" | "online" | "offline" | "forbidden"}, and for
// "offline" also "retry_secs" and "reason".
nlohmann::json status_json(const Status& status);

// One room as the notification rule needs it.
struct RoomMeta {
  std::string title;  // empty when the server sent none
  std::string kind;   // "cluster" for a shared-cluster room; other kinds are one-to-one rooms
  bool muted = false;
  bool operator==(const RoomMeta&) const = default;
};

// Written by the engine, read by collab_status; the adapter keeps it behind one lock.
struct Shared {
  std::optional<Status> status;  // none reads as LoggedOut
  std::optional<nlohmann::json> me;
  std::optional<nlohmann::json> last_state;
  std::unordered_map<std::string, RoomMeta> rooms;
  std::unordered_map<std::string, std::string> peers;  // user id → display name
};

// Stores `next` as the status. False when it equals the status already held: the page is told of
// changes only.
bool record_status(Shared& shared, const Status& next);

// Forgets everything learned from the server; the status stays.
void clear_session(Shared& shared);

// The answer of collab_status: {"status", "me", "lastState", "lang", "version"}.
nlohmann::json status_answer(const Shared& shared, bool korean, std::string_view version);

}  // namespace zel::collab
