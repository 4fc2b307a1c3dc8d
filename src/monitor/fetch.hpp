#pragma once
// The usage-summary request: one GET with the monitor token, no retry.
#include <string>
#include <string_view>
#include <variant>

#include "monitor/summary.hpp"
#include "platform/http_client.hpp"

namespace zel::monitor {

using FetchResult = std::variant<Summary, FetchErr>;

FetchResult fetch_summary(platform::HttpClient& client, std::string_view token);

// The same request to another address (tests point it at a local server).
FetchResult fetch_summary_from(platform::HttpClient& client, const std::string& url,
                               std::string_view token);

}  // namespace zel::monitor
