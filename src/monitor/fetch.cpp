#include "monitor/fetch.hpp"

#include <string>

#include "config.hpp"
#include "monitor/poller_core.hpp"

namespace zel::monitor {

FetchResult fetch_summary(platform::HttpClient& client, std::string_view token) {
  return fetch_summary_from(client, std::string(config::CONSOLE_ORIGIN) + SUMMARY_PATH, token);
}

FetchResult fetch_summary_from(platform::HttpClient& client, const std::string& url,
                               std::string_view token) {
  std::string authorization = "Bearer ";
  authorization.append(token);
  // A refusal is decided on the status alone: its body is never read.
  auto result = client.get(url, {{"Authorization", authorization}}, [](int status) {
    return !status_failure(static_cast<unsigned>(status));
  });
  if (!result.ok()) return FetchErr::Transient;
  if (auto failure = status_failure(static_cast<unsigned>(result.response->status)))
    return *failure;
  if (!result.response->body) return FetchErr::Transient;
  if (auto summary = decode_envelope(*result.response->body)) return std::move(*summary);
  return FetchErr::Transient;
}

}  // namespace zel::monitor
