#pragma once
// The token endpoint's answer: which status means what, the strict decoder of its JSON body, and
// the tokens made from it. Plain C++; the clock's reading is a parameter.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "oidc/tokens.hpp"

namespace zel::oidc {

// An access token counts as living at least this long, whatever the provider says.
inline constexpr std::chrono::seconds MIN_TOKEN_LIFETIME{30};
// And at most this long: a larger lifetime (up to 2^64 - 1 seconds can arrive) would overflow the
// monotonic clock. Refreshing once a day costs nothing.
inline constexpr std::chrono::seconds MAX_TOKEN_LIFETIME{24 * 60 * 60};

// The members of a successful answer that the program reads; all others are ignored.
struct TokenResp {
  std::string access_token;
  std::uint64_t expires_in = 0;
  std::optional<std::string> refresh_token;  // absent or null: keep the previous one
};

// nullopt unless `body` is one JSON object with a string "access_token", an "expires_in" written
// as an unsigned integer that fits 64 bits, and a "refresh_token" that is a string, null or absent.
std::optional<TokenResp> decode_token_resp(std::string_view body);

// The error an answer's status means: none for 2xx; refused("HTTP n") for a refusal (4xx but 408
// and 429, which say "not now" and are transient); unreachable("HTTP n") for everything else.
std::optional<platform::Error> status_error(int status);

// The lifetime counted from the answer: expires_in, kept between the minimum and the maximum.
std::chrono::seconds token_lifetime(std::uint64_t expires_in);

// The tokens of an answer with a 2xx status and this body, decoded at `now`. The refresh token is
// the answer's, else `previous_refresh`, else the answer is refused.
TokenResult tokens_from(int status, std::string_view body,
                        const std::optional<std::string>& previous_refresh, Clock::time_point now);

}  // namespace zel::oidc
