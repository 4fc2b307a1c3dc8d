// The provider's token and end-of-session requests, and the keychain entry of the refresh token.
#include <string>

#include "config.hpp"
#include "oidc/oidc.hpp"
#include "oidc/pkce.hpp"
#include "oidc/token_resp.hpp"
#include "platform/keychain.hpp"

namespace zel::oidc {
namespace {

namespace keychain = platform::keychain;

keychain::Entry refresh_entry() {
  return {config::APP_ID, "collab-refresh"};
}

constexpr std::chrono::milliseconds KEYCHAIN_LIMIT{config::KEYCHAIN_LIMIT_MS};

// One POST of form pairs, on a client of its own that lives as long as the request.
platform::Operation post_form(const std::string& url, platform::Pairs form,
                              const HttpSettings& settings, platform::HttpCallback done) {
  auto client = std::make_shared<platform::HttpClient>(http(settings));
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"User-Agent", std::string("ZelCloudDesktop/") + config::VERSION}};
  request.form = std::move(form);
  request.follow_redirects = false;
  // Only a success's body means anything.
  request.read_body = [](int status) { return status >= 200 && status <= 299; };
  return client->send(std::move(request),
                      [client, done = std::move(done)](platform::Result<platform::HttpResponse> r) {
                        done(std::move(r));
                      });
}

}  // namespace

std::string build_issuer() {
  return std::string(config::ISSUER_ORIGIN) + "/realms/" + config::REALM;
}

platform::HttpClient http(const HttpSettings& settings) {
  platform::HttpClientOptions options;
  options.time_limit = settings.time_limit;
  options.max_body_bytes = settings.max_body_bytes;
  return platform::HttpClient(options);
}

platform::Operation token_request(const std::string& issuer, platform::Pairs form,
                                  std::optional<std::string> previous_refresh, TokensDone done,
                                  const HttpSettings& settings) {
  return post_form(issuer + std::string(TOKEN_PATH), std::move(form), settings,
                   [previous = std::move(previous_refresh),
                    done = std::move(done)](platform::Result<platform::HttpResponse> answer) {
                     // A body over the limit is an answer that could not be read; the client's
                     // other descriptions name the peer at most, never the request's URL.
                     if (!answer.ok() && answer.code() == platform::Errc::TooLarge) {
                       return done(OidcErr::network("응답 형식"));
                     }
                     if (!answer.ok()) return done(OidcErr::network(answer.error().message));
                     done(tokens_from(answer->status, answer->body, previous, Clock::now()));
                   });
}

platform::Operation refresh(const std::string& issuer, const std::string& client_id,
                            const std::string& refresh_token, TokensDone done,
                            const HttpSettings& settings) {
  return token_request(
      issuer,
      {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", client_id}},
      refresh_token, std::move(done), settings);
}

platform::Operation end_session(const std::string& issuer, const std::string& client_id,
                                const std::string& refresh_token, std::function<void()> done,
                                const HttpSettings& settings) {
  return post_form(issuer + std::string(LOGOUT_PATH),
                   {{"refresh_token", refresh_token}, {"client_id", client_id}}, settings,
                   [done = std::move(done)](platform::Result<platform::HttpResponse>) { done(); });
}

platform::Operation load_refresh(std::function<void(std::optional<std::string>)> done) {
  return keychain::read_secret(
      refresh_entry(), KEYCHAIN_LIMIT,
      [done = std::move(done)](platform::Result<std::optional<std::string>> read) {
        if (!read.ok() || !read.value() || read.value()->empty()) return done(std::nullopt);
        done(std::move(*read.value()));
      });
}

platform::Operation save_refresh(std::string refresh_token,
                                 std::function<void(platform::Status)> done) {
  return keychain::write_secret(refresh_entry(), std::move(refresh_token), KEYCHAIN_LIMIT,
                                std::move(done));
}

platform::Operation clear_refresh(std::function<void()> done) {
  return keychain::delete_secret(refresh_entry(), KEYCHAIN_LIMIT,
                                 [done = std::move(done)](platform::Status) { done(); });
}

}  // namespace zel::oidc
