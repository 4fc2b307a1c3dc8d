/*
 * Sends the token as a bearer header and turns the answer into a summary or a failure, calling
 * `done` once on whichever path the answer takes.
 */
#include "monitor/fetch.hpp"

#include <string>

namespace zel::monitor {

platform::Operation fetch_summary(platform::HttpClient& client, const std::string& url,
                                  std::string_view token, FetchDone done) {
  platform::HttpRequest request;
  request.url = url;
  std::string authorization = "Bearer ";
  authorization.append(token);
  request.headers = {{"Authorization", std::move(authorization)}};
  // A refusal is decided on the status alone: its body is never read.
  request.read_body = [](int status) { return !status_failure(static_cast<unsigned>(status)); };
  return client.send(std::move(request),
                     [done = std::move(done)](platform::Result<platform::HttpResponse> answer) {
                       if (!answer.ok()) return done(FetchErr::Transient);
                       // The status is tested before decoding because a refused answer's body was
                       // not read: a 401 put through the decoder would come out as Transient and
                       // lose its Rejected meaning.
                       if (auto failure = status_failure(static_cast<unsigned>(answer->status))) {
                         return done(*failure);
                       }
                       if (auto summary = decode_envelope(answer->body)) {
                         return done(std::move(*summary));
                       }
                       // A success status with a body that does not decode counts as Transient.
                       done(FetchErr::Transient);
                     });
}

}  // namespace zel::monitor
