#pragma once
// The four commands of the chat page: who may call them, what each asks of the engine, and the
// checks a page message passes before it is queued for the server.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/result.hpp"

namespace zel::collab {

// A message of the page for the server, passed on unchanged.
struct Send {
  nlohmann::json msg;
  bool operator==(const Send&) const = default;
};
// Sign in (ignored while signed in).
struct Login {
  bool operator==(const Login&) const = default;
};
// Sign out (cancels a sign-in under way).
struct Logout {
  bool operator==(const Logout&) const = default;
};

// What the commands ask of the engine, in the order they were called.
using Cmd = std::variant<Send, Login, Logout>;

// Error texts the page receives.
inline constexpr const char* NOT_ALLOWED = "not allowed";
inline constexpr const char* CHANNEL_CLOSED = "channel closed";
inline constexpr const char* TOO_BIG = "너무 큽니다";
inline constexpr const char* KIND_REFUSED = "허용하지 않는 종류: ";  // followed by the kind

// The longest page message, as compact JSON text.
inline constexpr std::size_t MAX_SEND_BYTES = 65536;

// Where the packaged pages are served: `scheme`://`host`/…, and over http or https on `http_host`.
struct PageHosts {
  std::string scheme;
  std::string host;
  std::string http_host;
};

// The chat page's address: `scheme`://`host`/chat.html.
std::string chat_page_url(const PageHosts& pages);

// Only the chat window's page, served from the packaged pages (`page_url` on the page scheme's
// host), may call the commands.
bool caller_allowed(const PageHosts& pages, std::string_view label, std::string_view page_url);

// Why `msg` may not be sent: its "t" is not one of the kinds the page may send (KIND_REFUSED and
// the kind, empty when there is no text "t"), or its JSON text is longer than MAX_SEND_BYTES or
// nested deeper than the wire allows (TOO_BIG). nullopt when it may be sent.
std::optional<std::string> check_send(const nlohmann::json& msg);

// A page's call as the dispatcher reads it.
enum class Command { Send, Login, Logout, Status };
struct Request {
  Command command;
  nlohmann::json msg;  // collab_send's message; null for the others
};

// Reads one call: the caller first (Refused, NOT_ALLOWED), then the name (matched exactly; another
// name is answered as a command that does not exist: NotFound), then collab_send's "msg" argument
// (which must be there: Invalid) and check_send (TooLarge or Invalid). Gives the request, or the
// error whose message is the text for the page.
platform::Result<Request> read_call(const PageHosts& pages, std::string_view label,
                                    std::string_view page_url, std::string_view name,
                                    const nlohmann::json& args);

// What the chat view does with a navigation: its own pages load (the page scheme, the "asset"
// scheme, and http or https on the local page host); any other http or https address opens in the
// system browser instead; anything else is refused.
enum class ChatNav { Allow, OpenBrowser, Refuse };
ChatNav decide_chat(const PageHosts& pages, std::string_view url);

// The text of a connection error as a status reason: its first 160 characters.
std::string short_err(std::string_view error);

}  // namespace zel::collab
