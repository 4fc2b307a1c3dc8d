#pragma once
// Signing in to the chat service: the interactive sign-in through the system browser and a
// loopback redirect, the token requests (code exchange, refresh), the provider sign-out, and the
// refresh token in the desktop keychain.
//
// Everything here is asynchronous on the calling thread's context (a worker's) and answers there;
// dropping the returned handle abandons the call and its callback never runs. No call blocks, and
// no credential is ever logged, shown or written anywhere but the keychain.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "oidc/tokens.hpp"
#include "platform/form.hpp"
#include "platform/http.hpp"
#include "platform/operation.hpp"
#include "platform/result.hpp"

namespace zel::oidc {

using namespace std::chrono_literals;

// The issuer URL of the build's provider: "https://{ISSUER_HOST}/realms/{REALM}".
std::string build_issuer();

// How one request to the provider is made: a new client each time, with these limits.
struct HttpSettings {
  std::chrono::milliseconds time_limit = 20s;  // connecting, sending and the whole answer
  std::size_t max_body_bytes = 64 * 1024;      // a token answer is a few kilobytes
};

// A new client for one request.
platform::HttpClient http(const HttpSettings& settings = {});

using TokensDone = std::function<void(TokenResult)>;

// POSTs `form` to issuer + TOKEN_PATH and makes tokens of the answer; `previous_refresh` stands in
// when the answer brings no refresh token. No redirect is followed (a 3xx is a Network error).
platform::Operation token_request(const std::string& issuer, platform::Pairs form,
                                  std::optional<std::string> previous_refresh, TokensDone done,
                                  const HttpSettings& settings = {});

// The refresh grant. An answer without a refresh token keeps `refresh_token`.
platform::Operation refresh(const std::string& issuer, const std::string& client_id,
                            const std::string& refresh_token, TokensDone done,
                            const HttpSettings& settings = {});

// Asks the provider to end the session of `refresh_token`. `done` runs once the provider answered
// or the request failed (within the time limit); the outcome is not looked at.
platform::Operation end_session(const std::string& issuer, const std::string& client_id,
                                const std::string& refresh_token, std::function<void()> done,
                                const HttpSettings& settings = {});

// --- the interactive sign-in ---------------------------------------------------------------

struct LoginSettings {
  // How long the listener waits for the browser, counted from just after `open`.
  std::chrono::milliseconds deadline = 300s;
  // How long one connection may take to send its request.
  std::chrono::milliseconds read_limit = 5s;
  HttpSettings http;
};

using OpenUrl = std::function<void(const std::string& url)>;

namespace detail {
struct LoginState;
}

// A sign-in attempt in flight. Dropping it, or cancel(), abandons the attempt at once: the
// listener and any connection it holds are closed, nothing more is written, and the callback
// never runs.
class [[nodiscard]] LoginAttempt {
 public:
  LoginAttempt() = default;
  explicit LoginAttempt(std::shared_ptr<detail::LoginState> state) : state_(std::move(state)) {}
  ~LoginAttempt();
  LoginAttempt(LoginAttempt&&) noexcept = default;
  LoginAttempt& operator=(LoginAttempt&& other) noexcept;
  LoginAttempt(const LoginAttempt&) = delete;
  LoginAttempt& operator=(const LoginAttempt&) = delete;

  void cancel();
  bool pending() const;

 private:
  std::shared_ptr<detail::LoginState> state_;
};

// Signs in: listens on 127.0.0.1 at a port of the system's choice, calls `open` once with the
// authorization URL, serves the browser's requests one at a time until the redirect arrives, and
// exchanges its code for tokens. Answers Cancelled when no redirect came before the deadline.
LoginAttempt login(OpenUrl open, const std::string& issuer, const std::string& client_id,
                   TokensDone done, const LoginSettings& settings = {});

// --- the refresh token in the keychain -------------------------------------------------------

// The stored refresh token, or none: no item, an empty secret and every keychain failure alike.
platform::Operation load_refresh(std::function<void(std::optional<std::string>)> done);

// Stores the token, replacing any stored one; a failure carries the keychain's description.
platform::Operation save_refresh(std::string refresh_token,
                                 std::function<void(platform::Status)> done);

// Deletes the stored token; quiet about every failure, an absent item included.
platform::Operation clear_refresh(std::function<void()> done);

}  // namespace zel::oidc
