#pragma once
// The random values of a sign-in attempt (the PKCE pair and `state`) and the authorization URL.
// Plain C++; the randomness is a parameter so that tests can fix it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zel::oidc {

// Paths appended to the issuer URL ("https://{host}/realms/{realm}").
inline constexpr std::string_view AUTH_PATH = "/protocol/openid-connect/auth";
inline constexpr std::string_view TOKEN_PATH = "/protocol/openid-connect/token";
inline constexpr std::string_view LOGOUT_PATH = "/protocol/openid-connect/logout";

inline constexpr std::size_t VERIFIER_BYTES = 32;  // 43 characters
inline constexpr std::size_t STATE_BYTES = 16;     // 22 characters

// Fills the buffer with random bytes; false when no random source answers.
using RandomFill = std::function<bool(unsigned char* buffer, std::size_t size)>;

// The operating system's cryptographically secure generator (getrandom(2)).
bool os_random(unsigned char* buffer, std::size_t size);

// base64url without padding (RFC 4648 section 5).
std::string b64url(std::string_view bytes);

// `n` random bytes as base64url without padding; nullopt when the source fails.
std::optional<std::string> rand_b64(std::size_t n, const RandomFill& fill = os_random);

struct Pkce {
  std::string verifier;   // 43 characters
  std::string challenge;  // base64url of SHA-256(verifier), 43 characters
};

// The S256 challenge of a verifier.
std::string s256(std::string_view verifier);

std::optional<Pkce> pkce(const RandomFill& fill = os_random);

// The redirect URI for the listener's port.
std::string redirect_uri(int port);

// The authorization URL: issuer + AUTH_PATH with the query client_id, response_type=code,
// redirect_uri, scope "openid offline_access", code_challenge, code_challenge_method=S256 and
// state, in this order. nullopt when issuer + AUTH_PATH is no absolute URL (a build fault).
std::optional<std::string> auth_url(std::string_view issuer, std::string_view client_id,
                                    std::string_view redirect_uri, std::string_view challenge,
                                    std::string_view state);

}  // namespace zel::oidc
