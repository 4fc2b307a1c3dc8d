// The provider's token and end-of-session requests.
#include <string>

#include "oidc/pkce.hpp"
#include "oidc/sign_in.hpp"
#include "oidc/token_resp.hpp"
#include "platform/http.hpp"

namespace zel::oidc {
namespace {

// One POST of form pairs, on a client of its own that lives as long as the request.
platform::Operation post_form(const HttpSettings& settings, std::string url,
                              const std::string& user_agent, platform::Pairs form,
                              platform::HttpCallback done) {
  platform::HttpClientOptions options;
  options.time_limit = settings.time_limit;
  options.max_body_bytes = settings.max_body_bytes;
  auto client = std::make_shared<platform::HttpClient>(options);
  platform::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"User-Agent", user_agent}};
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

platform::Operation SignIn::token_request(platform::Pairs form,
                                          std::optional<std::string> previous_refresh,
                                          TokensDone done) const {
  return post_form(http_, provider_.issuer + std::string(TOKEN_PATH), provider_.user_agent,
                   std::move(form),
                   [previous = std::move(previous_refresh),
                    done = std::move(done)](platform::Result<platform::HttpResponse> answer) {
                     // A body over the limit is an answer that could not be read; the client's
                     // other descriptions name the peer at most, never the request's URL.
                     if (!answer.ok() && answer.code() == platform::Errc::TooLarge) {
                       return done(unreachable("응답 형식"));
                     }
                     if (!answer.ok()) return done(unreachable(answer.error().message));
                     done(tokens_from(answer->status, answer->body, previous, Clock::now()));
                   });
}

platform::Operation SignIn::refresh(const std::string& refresh_token, TokensDone done) const {
  return token_request({{"grant_type", "refresh_token"},
                        {"refresh_token", refresh_token},
                        {"client_id", provider_.client_id}},
                       refresh_token, std::move(done));
}

platform::Operation SignIn::end_session(const std::string& refresh_token,
                                        std::function<void()> done) const {
  return post_form(
      http_, provider_.issuer + std::string(LOGOUT_PATH), provider_.user_agent,
      {{"refresh_token", refresh_token}, {"client_id", provider_.client_id}},
      [done = std::move(done)](const platform::Result<platform::HttpResponse>&) { done(); });
}

}  // namespace zel::oidc
