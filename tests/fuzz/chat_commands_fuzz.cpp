// The chat page's calls on any text: the first byte picks the calling window, its page and the
// command's name, the rest is the call's arguments as JSON. Besides crashes and sanitizer reports,
// it checks the promises the engine relies on: only the chat page gets a request through, and a
// message that does is of one of the page's kinds and at most 65,536 bytes of compact JSON.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collab/commands.hpp"
#include "collab/wire.hpp"

namespace {

using namespace zel::collab;
using nlohmann::json;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Caller {
  const char* label;
  const char* page;
  bool allowed;
};
constexpr std::array<Caller, 4> CALLERS = {{
    {"chat", "zel://localhost/chat.html", true},
    {"main", "zel://localhost/chat.html", false},
    {"chat", "https://console.zelcloud.io/", false},
    {"auth", "https://auth.zelcloud.io/", false},
}};
constexpr std::array<const char*, 6> NAMES = {
    "collab_send", "collab_login", "collab_logout", "collab_status", "collab_Send", "",
};

const PageHosts PAGES{"zel", "localhost", "zel.localhost"};

constexpr std::array<std::string_view, 9> PAGE_KINDS = {
    "sync", "send", "read", "mute", "ping", "clear", "block", "report", "history",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Caller& caller = CALLERS[data[0] % CALLERS.size()];
  const char* name = NAMES[(data[0] / CALLERS.size()) % NAMES.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The page's bridge hands over parsed JSON; text that is not JSON is a message of that text.
  json args = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) args = json{{"msg", std::string(text)}};

  const auto got = read_call(PAGES, caller.label, caller.page, name, args);
  if (!caller.allowed) {
    check(!got.ok() && got.error().message == NOT_ALLOWED);
    return 0;
  }
  if (got.ok()) {
    const Request* request = &got.value();
    if (request->command != Command::Send) return 0;
    check(std::string_view(name) == "collab_send");
    const std::string_view kind = message_type(request->msg);
    bool known = false;
    for (auto k : PAGE_KINDS) known = known || k == kind;
    check(known);
    check(compact(request->msg).size() <= MAX_SEND_BYTES);
    check(args.is_object() && args.contains("msg") && args["msg"] == request->msg);
    return 0;
  }
  const std::string& error = got.error().message;
  check(!error.empty() && error != NOT_ALLOWED && error != CHANNEL_CLOSED);
  if (std::string_view(name) == "collab_send" && args.is_object() && args.contains("msg")) {
    check(error == TOO_BIG || error.rfind(KIND_REFUSED, 0) == 0);
  }
  return 0;
}
