#pragma once
// What a sign-in or a refresh gives: the one token set of the sign-in and the chat, or an error.
#include <chrono>
#include <string>
#include <utility>

#include "platform/result.hpp"

namespace zel::oidc {

using Clock = std::chrono::steady_clock;

// A sign-in or refresh that worked. Owned by the caller; never printed, shown or written anywhere
// but the keychain (the refresh token alone).
struct Tokens {
  std::string access_token;
  std::string refresh_token;
  // After this instant the access token counts as expired.
  Clock::time_point expires_at;
  bool operator==(const Tokens&) const = default;
};

// Tokens, or why there are none. The error's message is what the user is shown, and its code tells
// the caller what to do:
// - Refused, "invalid: …": the provider refused; retrying with the same input cannot help (a
//   refresh token is no longer usable);
// - Cancelled, "cancelled": nobody finished the sign-in in time;
// - any other code, "network: …": transient; try again later.
using TokenResult = platform::Result<Tokens>;

inline platform::Error refused(std::string text) {
  return platform::error(platform::Errc::Refused, "invalid: " + std::move(text));
}
inline platform::Error unreachable(std::string text) {
  return platform::error(platform::Errc::Unavailable, "network: " + std::move(text));
}
inline platform::Error cancelled() {
  return platform::error(platform::Errc::Cancelled, "cancelled");
}
inline bool is_refusal(const platform::Error& error) {
  return error.code == platform::Errc::Refused;
}

}  // namespace zel::oidc
