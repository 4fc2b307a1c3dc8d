#pragma once
// The usage-summary request: one GET with the monitor token, no retry.
#include <string_view>
#include <variant>

#include "monitor/summary.hpp"
#include "platform/http_client.hpp"

namespace zel::monitor {

using FetchResult = std::variant<Summary, FetchErr>;

FetchResult fetch_summary(platform::HttpClient& client, std::string_view token);

}  // namespace zel::monitor
