#pragma once
// The loopback listener's rules: which request is the browser's redirect, what it carries, and
// the bytes written back. Plain C++.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zel::oidc {

// The most the listener reads of one connection, in one read.
inline constexpr std::size_t CALLBACK_READ_BYTES = 8192;

// The request line of what one read gave: the bytes up to the first line feed, without it and
// without one carriage return before it, as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string request_line(std::string_view bytes);

// Bytes as UTF-8, each maximal invalid subpart replaced by U+FFFD (as browsers decode).
std::string utf8_lossy(std::string_view bytes);

struct CallbackCode {
  std::string code;  // never empty
  bool operator==(const CallbackCode&) const = default;
};
struct CallbackFailed {
  std::string reason;
  bool operator==(const CallbackFailed&) const = default;
};
// The callback's path without the expected state (another one, none, or a wrong one last): not
// this attempt's redirect, whatever else it carries. Any local process can send it.
struct WrongState {
  bool operator==(const WrongState&) const = default;
};
struct NotCallback {
  bool operator==(const NotCallback&) const = default;
};
using CallbackOutcome = std::variant<CallbackCode, CallbackFailed, WrongState, NotCallback>;

// "GET /callback?…" with the expected state gives its code, or Failed for an error or a missing
// code; without the expected state it gives WrongState; anything else is not the redirect.
CallbackOutcome parse_callback(std::string_view request_line, std::string_view expected_state);

// The value of the last pair named `name` in an application/x-www-form-urlencoded query,
// percent-decoded with '+' as space; nullopt when no pair has the name.
std::optional<std::string> form_value(std::string_view query, std::string_view name);

// The pages the browser shows after the redirect, Korean and English.
extern const std::string_view SUCCESS_PAGE;  // 368 bytes
extern const std::string_view FAILURE_PAGE;  // 312 bytes

inline constexpr std::string_view STATUS_OK = "200 OK";
inline constexpr std::string_view STATUS_BAD_REQUEST = "400 Bad Request";
inline constexpr std::string_view STATUS_NOT_FOUND = "404 Not Found";

// One whole HTTP answer: status line, the four headers, the empty line and the body.
std::string answer_bytes(std::string_view status, std::string_view body);

}  // namespace zel::oidc
