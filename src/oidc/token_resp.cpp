/*
 * Turns the token endpoint's HTTP answer into tokens or an error. tokens_from leads: the status is
 * judged first, then the body is decoded, then a refresh token is chosen and the expiry is set
 * from the caller's `now`. Nothing is kept between calls.
 */
#include "oidc/token_resp.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace zel::oidc {

std::optional<TokenResp> decode_token_resp(std::string_view body) {
  // With exceptions turned off, malformed JSON yields a discarded value, which the object check
  // below rejects.
  const auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto access = json.find("access_token");
  const auto expires = json.find("expires_in");
  if (access == json.end() || !access->is_string()) return std::nullopt;
  // A negative, fractional or exponent-written number, or one beyond 64 bits, is no lifetime.
  if (expires == json.end() || !expires->is_number_unsigned()) return std::nullopt;
  TokenResp resp{access->get<std::string>(), expires->get<std::uint64_t>(), std::nullopt};
  if (const auto refresh = json.find("refresh_token"); refresh != json.end()) {
    if (refresh->is_string()) {
      // A null counts as absent, while any other type rejects the whole answer, even with a good
      // access token.
      resp.refresh_token = refresh->get<std::string>();
    } else if (!refresh->is_null()) {
      return std::nullopt;
    }
  }
  return resp;
}

std::optional<platform::Error> status_error(int status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  const std::string text = "HTTP " + std::to_string(status);
  // So 400 becomes "invalid: HTTP 400", while 302, 429 and 503 become "network: ..." errors.
  if (status >= 400 && status <= 499 && status != 408 && status != 429) {
    return refused(text);
  }
  return unreachable(text);
}

std::chrono::seconds token_lifetime(std::uint64_t expires_in) {
  const auto low = static_cast<std::uint64_t>(MIN_TOKEN_LIFETIME.count());
  const auto high = static_cast<std::uint64_t>(MAX_TOKEN_LIFETIME.count());
  // Clamping comes before the signed cast, so 2^64 - 1 becomes 86400 rather than a negative
  // number; 5 becomes 30.
  return std::chrono::seconds(static_cast<std::int64_t>(std::clamp(expires_in, low, high)));
}

TokenResult tokens_from(int status, std::string_view body,
                        const std::optional<std::string>& previous_refresh, Clock::time_point now) {
  // An error status returns here, so its body is never decoded.
  if (auto error = status_error(status)) return std::move(*error);
  auto resp = decode_token_resp(body);
  if (!resp) return unreachable("응답 형식");
  std::optional<std::string> refresh = resp->refresh_token ? resp->refresh_token : previous_refresh;
  if (!refresh) return refused("refresh token 없음");
  return Tokens{std::move(resp->access_token), std::move(*refresh),
                now + token_lifetime(resp->expires_in)};
}

}  // namespace zel::oidc
