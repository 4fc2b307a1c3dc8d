#pragma once
// The usage-summary request: one GET with the monitor token, no retry.
#include <functional>
#include <string>
#include <string_view>

#include "monitor/summary.hpp"
#include "platform/http.hpp"

namespace zel::monitor {

// The summary, or why there is none: Rejected for a 401 or 403 (decided before any body is read),
// Transient for every other failure.
using FetchResult = platform::Result<Summary, FetchErr>;
using FetchDone = std::function<void(FetchResult)>;

platform::Operation fetch_summary(platform::HttpClient& client, const std::string& url,
                                  std::string_view token, FetchDone done);

}  // namespace zel::monitor
