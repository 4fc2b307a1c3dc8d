#pragma once
// The opening handshake of this WebSocket client (RFC 6455, section 4.1): the upgrade request it
// writes and the checks on the server's answer. The client drives the handshake itself, so that
// the connection's stream is its own (ws_stream.hpp); it offers no extensions.
#include <gio/gio.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/form.hpp"
#include "platform/result.hpp"

namespace zel::platform::detail {

// The longest answer head the client reads.
inline constexpr std::size_t MAX_ANSWER_HEAD = std::size_t{16} << 10;

struct UpgradeRequest {
  std::string text;    // the request's head, blank line included
  std::string accept;  // the Sec-WebSocket-Accept that answers its key
};

// The upgrade request for `uri` (ws or wss): the handshake's own headers, then `headers` in their
// order, and `protocols` offered. Invalid when the address or a header would not stay one line of
// the request.
Result<UpgradeRequest> upgrade_request(GUri* uri, const Pairs& headers,
                                       const std::vector<std::string>& protocols);

// Where the answer's head ends in `received` (just past its blank line); npos while it has not
// ended. `searched` bytes of `received` were searched by an earlier call.
std::size_t answer_head_end(std::string_view received, std::size_t searched);

// The protocol the server chose from `protocols` ("" for none), or Refused: `head` is not the
// switch to a WebSocket that the request with `accept` asked for. Linear in the head.
Result<std::string> check_upgrade_answer(std::string_view head, std::string_view accept,
                                         const std::vector<std::string>& protocols);

}  // namespace zel::platform::detail
