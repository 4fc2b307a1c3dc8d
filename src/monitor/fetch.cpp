#include "monitor/fetch.hpp"

#include <string>

#include "config.hpp"
#include "monitor/poller_core.hpp"

namespace zel::monitor {

using platform::Errc;
using platform::Result;

FetchErr fetch_err(const platform::Error& error) {
  return error.code == Errc::Refused ? FetchErr::Rejected : FetchErr::Transient;
}

platform::Operation fetch_summary(platform::HttpClient& client, std::string_view token,
                                  FetchDone done) {
  return fetch_summary_from(client, std::string(config::CONSOLE_ORIGIN) + SUMMARY_PATH, token,
                            std::move(done));
}

platform::Operation fetch_summary_from(platform::HttpClient& client, const std::string& url,
                                       std::string_view token, FetchDone done) {
  platform::HttpRequest request;
  request.url = url;
  std::string authorization = "Bearer ";
  authorization.append(token);
  request.headers = {{"Authorization", std::move(authorization)}};
  // A refusal is decided on the status alone: its body is never read.
  request.read_body = [](int status) { return !status_failure(static_cast<unsigned>(status)); };
  return client.send(
      std::move(request), [done = std::move(done)](Result<platform::HttpResponse> answer) {
        if (!answer.ok()) return done(answer.error());
        const int status = answer->status;
        if (auto failure = status_failure(static_cast<unsigned>(status))) {
          return done(platform::error(*failure == FetchErr::Rejected ? Errc::Refused : Errc::Failed,
                                      "the console answered " + std::to_string(status)));
        }
        if (auto summary = decode_envelope(answer->body)) return done(std::move(*summary));
        done(platform::error(Errc::Invalid, "the console's answer is not a usage summary"));
      });
}

}  // namespace zel::monitor
