// SHA-256 over GLib's GChecksum; randomness from getrandom(2).
#include "oidc/pkce.hpp"

#include <glib.h>
#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "platform/form.hpp"
#include "platform/handles.hpp"
#include "url.hpp"

namespace zel::oidc {

bool os_random(unsigned char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // getrandom may deliver fewer bytes than asked, so each round asks for the rest behind those
    // already written.
    const ssize_t got = getrandom(buffer + done, size - done, 0);
    if (got < 0) {
      // A signal that arrived before any byte was written is no failure, so the same request is
      // repeated. Any other error gives up and may leave the buffer partly filled.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::string b64url(std::string_view bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The unpadded length, rounded up: 32 bytes give (128 + 2) / 3 = 43 characters, 16 bytes give
  // 22.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // Plain char may be signed: without the cast a byte of 0x80 or more would sign-extend and
  // overwrite its neighbours' bits in `v`.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += {ALPHABET[(v >> 18) & 63], ALPHABET[(v >> 12) & 63], ALPHABET[(v >> 6) & 63],
            ALPHABET[v & 63]};
  }
  // One byte left over makes two characters, two bytes make three; the unused low bits of the last
  // character are zero and no '=' follows.
  if (bytes.size() - i == 1) {
    const unsigned v = at(i) << 16;
    out += {ALPHABET[(v >> 18) & 63], ALPHABET[(v >> 12) & 63]};
  } else if (bytes.size() - i == 2) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += {ALPHABET[(v >> 18) & 63], ALPHABET[(v >> 12) & 63], ALPHABET[(v >> 6) & 63]};
  }
  return out;
}

std::optional<std::string> rand_b64(std::size_t n, const RandomFill& fill) {
  std::vector<unsigned char> bytes(n);
  // With `n` of 0 the source is never asked and the result is an empty string, not nullopt.
  if (n > 0 && !fill(bytes.data(), n)) return std::nullopt;
  const std::string text = b64url({reinterpret_cast<const char*>(bytes.data()), n});
  // The random bytes are a secret's source: they do not outlive this call.
  std::fill(bytes.begin(), bytes.end(), 0);
  return text;
}

std::string s256(std::string_view verifier) {
  platform::gchecksum sum{g_checksum_new(G_CHECKSUM_SHA256)};
  g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(verifier.data()),
                    static_cast<gssize>(verifier.size()));
  guint8 digest[32];
  // Passed in as the room in `digest` and set by GLib to the bytes written, 32 for SHA-256.
  gsize length = sizeof digest;
  g_checksum_get_digest(sum.get(), digest, &length);
  return b64url({reinterpret_cast<const char*>(digest), length});
}

std::optional<Pkce> pkce(const RandomFill& fill) {
  auto verifier = rand_b64(VERIFIER_BYTES, fill);
  if (!verifier) return std::nullopt;
  Pkce pair{std::move(*verifier), {}};
  // The hash covers the verifier's 43 characters as text, not the 32 random bytes behind them,
  // because the provider recomputes it from the text it is sent.
  pair.challenge = s256(pair.verifier);
  return pair;
}

std::string redirect_uri(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/callback";
}

std::optional<std::string> auth_url(std::string_view issuer, std::string_view client_id,
                                    std::string_view redirect_uri, std::string_view challenge,
                                    std::string_view state) {
  std::string base(issuer);
  base.append(AUTH_PATH);
  // Parsing only checks the address and tells whether a query has begun; the result is built from
  // `base` as written.
  const auto url = parse_url(base);
  if (!url || url->host.empty()) return std::nullopt;
  const platform::Pairs query = {
      {"client_id", std::string(client_id)},
      {"response_type", "code"},
      {"redirect_uri", std::string(redirect_uri)},
      {"scope", "openid offline_access"},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
      {"state", std::string(state)},
  };
  // The issuer has no query or fragment of its own; the pairs start the query.
  return base + (url->query.empty() ? "?" : "&") + platform::form_urlencode(query);
}

}  // namespace zel::oidc
