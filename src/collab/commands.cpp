/*
 * Decides what the chat page may ask for and where its view may go. A call passes read_call, which
 * checks the caller, then the command's name, then for collab_send the message through check_send,
 * and comes out as a Request or as an error with the text for the page. Navigations are judged
 * apart from that by decide_chat, against the same PageHosts. Nothing here keeps state, so the
 * answers depend on the arguments alone.
 */
#include "collab/commands.hpp"

#include <algorithm>
#include <array>

#include "collab/wire.hpp"
#include "display_text.hpp"
#include "labels.hpp"
#include "url.hpp"

namespace zel::collab {

using nlohmann::json;

namespace {

// The kinds of message the page may send, compared exactly.
constexpr std::array<std::string_view, 9> PAGE_KINDS = {
    "sync", "send", "read", "mute", "ping", "clear", "block", "report", "history",
};

constexpr std::size_t SHORT_ERR_CHARS = 160;

struct Named {
  std::string_view name;
  Command command;
};
constexpr std::array<Named, 4> COMMANDS = {{
    {"collab_send", Command::Send},
    {"collab_login", Command::Login},
    {"collab_logout", Command::Logout},
    {"collab_status", Command::Status},
}};

}  // namespace

std::string chat_page_url(const PageHosts& pages) {
  return pages.scheme + "://" + pages.host + "/chat.html";
}

// Scheme and host must both match exactly, and an address that does not parse is refused.
bool caller_allowed(const PageHosts& pages, std::string_view label, std::string_view page_url) {
  if (label != label::CHAT) return false;
  const auto url = parse_url(page_url);
  return url && url->scheme == pages.scheme && url->host == pages.host;
}

// The kind is judged first, so an unknown kind is named in the answer whatever its size. Nesting
// comes before the size, so a message that is too deep is never written out as text.
std::optional<std::string> check_send(const json& msg) {
  const std::string_view kind = message_type(msg);
  if (std::find(PAGE_KINDS.begin(), PAGE_KINDS.end(), kind) == PAGE_KINDS.end()) {
    return KIND_REFUSED + std::string(kind);
  }
  // Measured only; the engine writes the message again when it sends it.
  if (!nesting_within(msg, MAX_NESTING) || compact(msg).size() > MAX_SEND_BYTES) return TOO_BIG;
  return std::nullopt;
}

platform::Result<Request> read_call(const PageHosts& pages, std::string_view label,
                                    std::string_view page_url, std::string_view name,
                                    const json& args) {
  using platform::Errc;
  if (!caller_allowed(pages, label, page_url)) return platform::error(Errc::Refused, NOT_ALLOWED);
  const auto named = std::find_if(COMMANDS.begin(), COMMANDS.end(),
                                  [&](const Named& c) { return c.name == name; });
  if (named == COMMANDS.end()) {
    return platform::error(Errc::NotFound, "command " + std::string(name) + " not found");
  }
  // The other three take no arguments: whatever came with them is ignored.
  if (named->command != Command::Send) return Request{named->command, nullptr};
  // end() stands for both failures, arguments that are no object and an object without "msg", so
  // one test covers them.
  const auto msg = args.is_object() ? args.find("msg") : args.end();
  if (msg == args.end()) {
    return platform::error(Errc::Invalid,
                           "invalid args for command collab_send: missing required key msg");
  }
  if (auto refused = check_send(*msg)) {
    return platform::error(*refused == TOO_BIG ? Errc::TooLarge : Errc::Invalid,
                           *std::move(refused));
  }
  return Request{Command::Send, *msg};
}

ChatNav decide_chat(const PageHosts& pages, std::string_view text) {
  const auto url = parse_url(text);
  if (!url) return ChatNav::Refuse;
  if (url->scheme == pages.scheme || url->scheme == "asset") return ChatNav::Allow;
  if (url->scheme != "http" && url->scheme != "https") return ChatNav::Refuse;
  return url->host == pages.http_host ? ChatNav::Allow : ChatNav::OpenBrowser;
}

std::string short_err(std::string_view error) {
  return std::string(first_chars(error, SHORT_ERR_CHARS));
}

}  // namespace zel::collab
