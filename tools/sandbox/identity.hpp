#pragma once
// The identity provider's sign-in protocol for the desktop program, under ISSUER_PROTOCOL_PATH:
// authorization (a sign-in page, or approval at once), the token endpoint (authorization code
// with PKCE S256, refresh tokens that rotate) and end of session (README.md, "Identity provider").

#include <libsoup/soup.h>

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shared.hpp"

namespace zel::sandbox {

// How the provider answers, as POST /identity sets it.
struct IdentitySettings {
  bool auto_approve = false;       // the authorization request redirects at once, no sign-in page
  std::uint64_t expires_in = 300;  // the access tokens' lifetime, as the token answer says it
  // "tokens" (check the request and answer it), or a status the token endpoint answers whatever
  // it gets ("400", "401", "408", "429", "500", "503"), or "slow" (answers as "tokens" after
  // slow_ms).
  std::string token_answer = "tokens";
  unsigned slow_ms = 30000;
  bool omit_refresh = false;  // token answers carry no refresh_token
  // How a "tokens" answer that succeeds is written, as a hostile provider might: "json" (as it
  // should be), "huge" (32 MiB of JSON), "endless" (a chunked body that never ends), "not_json",
  // "missing_access" (no access token), "extra_members" (a thousand members besides the tokens)
  // or "redirect" (a 302 elsewhere).
  std::string token_shape = "json";
  // When set, the answer's "expires_in" as given, whatever it is (negative, fractional, huge, text).
  std::optional<json> expires_raw;
};

class Identity;

// What the provider knows of an access token, for the chat server.
struct AccessInfo {
  enum Kind { Unknown, Expired, Valid } kind = Unknown;
  std::string user;  // Valid: the signed-in account
};

// The account every sign-in of the sandbox signs in (the chat world's own user).
inline constexpr const char* SIGNED_IN_ACCOUNT = "dev";

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// A token answer that "slow" holds back; the message carries a reference.
// A token answer whose body never ends: a chunk at a time, until the client goes or a bound.
struct EndlessAnswer {
  Identity* identity;
  SoupServerMessage* msg;
  guint timer = 0;
  std::size_t sent = 0;
};

struct HeldToken {
  Identity* identity;
  SoupServerMessage* msg;
  int status;
  std::string body;
  guint timer;
};

struct IdentityState {
  IdentitySettings settings;
  struct Authorization {
    std::string client_id, redirect_uri, challenge, state;
  };
  std::map<std::string, Authorization> waiting;  // sign-in pages not yet answered, by request id
  std::map<std::string, Authorization> codes;    // codes not yet exchanged
  struct Session {
    std::string refresh_token;   // the one that may be used now
    std::set<std::string> used;  // rotated out: using one again is refused
    bool revoked = false;
  };
  std::vector<Session> sessions;
  struct Access {
    size_t session;
    double expires_at;  // now_seconds() clock
  };
  std::map<std::string, Access> access;  // every access token issued
  // Every code, token and verifier the provider issued or received: test values, for the tests'
  // look for them in logs and files (GET /identity/secrets). Nothing else shows them.
  std::vector<std::string> secrets;
  std::vector<std::unique_ptr<HeldToken>> held;
  std::vector<std::unique_ptr<EndlessAnswer>> endless;
  unsigned long long serial = 0;
};

class Identity {
 public:
  explicit Identity(Journal& journal) : journal_(journal) {}
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  // Whether a request to the identity provider's server is one of this protocol's: the token
  // endpoint, a POST to end a session, an authorization request (it has a response_type) and the
  // sign-in page's answers. Other requests are the console's sign-in pages (issuer.cpp).
  static bool wants(SoupServerMessage* msg, const std::string& path);
  // The request, already in the log.
  void handle(SoupServerMessage* msg, const std::string& path);

  // POST /identity: any of "auto_approve", "expires_in", "token_answer", "slow_ms",
  // "omit_refresh". Returns an error text, empty when every member was taken.
  std::string set(const json& settings);
  // POST /identity/revoke: every session ends; its refresh tokens are refused from now on.
  void revoke_all();
  // Whether an access token was issued here, and whether it is still good: unknown once its
  // session ended, expired after its lifetime.
  AccessInfo check_access(const std::string& token) const;
  // GET /identity/secrets.
  json secrets() const { return state_.secrets; }
  // POST /reset, and the end of the process: held answers go out, then everything but the list
  // of secrets is forgotten.
  void reset();

 private:
  static void on_held_gone(SoupServerMessage* msg, gpointer held);
  static gboolean on_held_timer(gpointer held);
  void release(HeldToken* held, bool answer);
  void answer_shaped(SoupServerMessage* msg, int status, json tokens);
  static gboolean on_endless_tick(gpointer answer);
  static void on_endless_gone(SoupServerMessage*, gpointer answer);
  void end_endless(EndlessAnswer* answer);

  void authorize(SoupServerMessage* msg, const std::string& path);
  void token(SoupServerMessage* msg);
  // The token endpoint's status and JSON answer to a form; logs what it saw.
  std::pair<int, json> token_answer(const FormPairs& form);
  void end_session(SoupServerMessage* msg);
  std::string issue(const char* prefix);

  Journal& journal_;
  IdentityState state_;
};

}  // namespace zel::sandbox
