#pragma once
// The sign-in's shared types: the token set, the one error type and a result of either. Plain C++.
#include <chrono>
#include <string>
#include <utility>
#include <variant>

namespace zel::oidc {

using Clock = std::chrono::steady_clock;

// A sign-in or refresh that worked. Owned by the caller; never printed, shown or written anywhere.
struct Tokens {
  std::string access_token;
  std::string refresh_token;
  // After this instant the access token counts as expired.
  Clock::time_point expires_at;
};

// Why a sign-in, refresh or token request failed. The caller chooses by the kind: Invalid is
// permanent (do not retry with the same input, a refresh token is no longer usable), Network is
// transient (retry later), Cancelled is a sign-in nobody finished in time.
struct OidcErr {
  enum class Kind { Invalid, Network, Cancelled };
  Kind kind = Kind::Network;
  std::string text;  // empty for Cancelled

  static OidcErr invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }
  static OidcErr network(std::string text) { return {Kind::Network, std::move(text)}; }
  static OidcErr cancelled() { return {Kind::Cancelled, {}}; }

  // What the user is shown: "invalid: …", "network: …" or "cancelled".
  std::string detail() const {
    switch (kind) {
      case Kind::Invalid:
        return "invalid: " + text;
      case Kind::Network:
        return "network: " + text;
      case Kind::Cancelled:
        break;
    }
    return "cancelled";
  }
  bool operator==(const OidcErr&) const = default;
};

// Tokens, or the error that stood in their way.
class [[nodiscard]] TokenResult {
 public:
  TokenResult(Tokens tokens) : v_(std::move(tokens)) {}
  TokenResult(OidcErr error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  Tokens& value() & { return std::get<0>(v_); }
  const Tokens& value() const& { return std::get<0>(v_); }
  Tokens&& value() && { return std::get<0>(std::move(v_)); }
  const OidcErr& error() const { return std::get<1>(v_); }

 private:
  std::variant<Tokens, OidcErr> v_;
};

}  // namespace zel::oidc
