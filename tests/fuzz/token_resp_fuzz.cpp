// The token endpoint's answer on any bytes. Besides crashes and sanitizer reports it checks that
// whatever the decoder accepts survives its own plain encoding, and that the tokens made from it
// expire between 30 s and a day after the answer, whatever lifetime it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "oidc/token_resp.hpp"

using namespace zel::oidc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto resp = decode_token_resp(body);
  const auto now = Clock::now();
  const auto tokens = tokens_from(200, body, std::string("previous"), now);
  if (tokens.ok() != resp.has_value()) std::abort();
  if (!resp) return 0;
  nlohmann::json plain = {{"access_token", resp->access_token}, {"expires_in", resp->expires_in}};
  if (resp->refresh_token) plain["refresh_token"] = *resp->refresh_token;
  const auto again = decode_token_resp(plain.dump());
  if (!again || again->access_token != resp->access_token ||
      again->expires_in != resp->expires_in || again->refresh_token != resp->refresh_token) {
    std::abort();
  }
  const auto lifetime = tokens.value().expires_at - now;
  if (lifetime < MIN_TOKEN_LIFETIME || lifetime > MAX_TOKEN_LIFETIME) std::abort();
  return 0;
}
