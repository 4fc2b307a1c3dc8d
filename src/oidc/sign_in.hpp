#pragma once
// Signing in to the chat service: the interactive sign-in through the system browser and a
// loopback redirect, and the token requests (code exchange, refresh) and the sign-out at the
// provider.
//
// Every call is asynchronous on the calling thread's context (a worker's) and answers there;
// dropping the returned operation abandons the call and its callback never runs. No call blocks,
// and no credential is ever logged, shown or written anywhere.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "oidc/tokens.hpp"
#include "platform/form.hpp"
#include "platform/operation.hpp"

namespace zel::oidc {

using namespace std::chrono_literals;

// The identity provider and who the program is to it.
struct Provider {
  std::string issuer;  // "https://{host}/realms/{realm}"
  std::string client_id;
  std::string user_agent;
};

// How one request to the provider is made: a new client each time, with these limits.
struct HttpSettings {
  std::chrono::milliseconds time_limit = 20s;  // connecting, sending and the whole answer
  std::size_t max_body_bytes = 64 * 1024;      // a token answer is a few kilobytes
};

struct LoginSettings {
  // How long the sign-in waits for the browser, counted from just after it opened the address.
  std::chrono::milliseconds deadline = 300s;
  // How long one connection to the loopback listener may take to send its request.
  std::chrono::milliseconds read_limit = 5s;
};

using TokensDone = std::function<void(TokenResult)>;
using OpenUrl = std::function<void(const std::string& url)>;

class SignIn {
 public:
  SignIn(Provider provider, OpenUrl open, LoginSettings login = {}, HttpSettings http = {})
      : provider_(std::move(provider)), open_(std::move(open)), login_(login), http_(http) {}

  // Signs in: listens on 127.0.0.1 at a port of the system's choice, opens the authorization URL
  // once, serves the requests that reach the listener until the redirect with this attempt's
  // state arrives, and exchanges its code for tokens. A callback with another state (or none) is
  // answered with the failure page and changes nothing. Answers cancelled() when no redirect came
  // before the deadline.
  platform::Operation login(TokensDone done) const;

  // The refresh grant. An answer without a refresh token keeps `refresh_token`.
  platform::Operation refresh(const std::string& refresh_token, TokensDone done) const;

  // Asks the provider to end the session of `refresh_token`. `done` runs once the provider
  // answered or the request failed (within the time limit); the outcome is not looked at.
  platform::Operation end_session(const std::string& refresh_token,
                                  std::function<void()> done) const;

  // POSTs `form` to the token endpoint and makes tokens of the answer; `previous_refresh` stands
  // in when the answer brings no refresh token. No redirect is followed (a 3xx is a network
  // error).
  platform::Operation token_request(platform::Pairs form,
                                    std::optional<std::string> previous_refresh,
                                    TokensDone done) const;

 private:
  Provider provider_;
  OpenUrl open_;
  LoginSettings login_;
  HttpSettings http_;
};

}  // namespace zel::oidc
