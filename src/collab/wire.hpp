#pragma once
// The chat server's wire format: one JSON object per text frame, named by its member "t".
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zel::collab {

// Close codes of the chat server.
inline constexpr int CLOSE_TOKEN_REJECTED = 4401;  // refresh the access token and connect again
inline constexpr int CLOSE_REFUSED = 4403;         // this account may not use the chat

// The largest text frame read from the server; the WebSocket client is set to the same limit.
inline constexpr std::size_t MAX_FRAME_BYTES = 8u << 20;
// The deepest nesting of arrays and objects accepted from the server or the page. The messages of
// the chat are a few levels deep; the limit keeps writing a message from exhausting the stack.
inline constexpr std::size_t MAX_NESTING = 64;

// True when at most `max_depth` arrays and objects lie one inside another in `value` ("[[1]]" has
// two, a scalar none). Takes constant stack, however deep the value.
bool nesting_within(const nlohmann::json& value, std::size_t max_depth);

// `value` as compact JSON text; a text that is not UTF-8 has U+FFFD in place of its bad bytes.
std::string compact(const nlohmann::json& value);

// The message of one text frame: nullopt when the text is larger than MAX_FRAME_BYTES, not JSON,
// or nested deeper than MAX_NESTING.
std::optional<nlohmann::json> parse_frame(std::string_view text);

// The member "t" when it is text, else the empty text.
std::string_view message_type(const nlohmann::json& msg);

// {"t":"auth","token":…}: the first frame of every connection, and again after each refresh.
std::string auth_frame(std::string_view access_token);
// {"t":"sync"}: asks for a fresh "state" once the connection is ready.
std::string sync_frame();

}  // namespace zel::collab
