#pragma once
// The usage-summary request: one GET with the monitor token, no retry.
#include <functional>
#include <string>
#include <string_view>

#include "monitor/summary.hpp"
#include "platform/http.hpp"

namespace zel::monitor {

// The summary, or why there is none: Refused for a 401 or 403 (decided before any body is read),
// any other code for every other failure.
using FetchDone = std::function<void(platform::Result<Summary>)>;

// The kind of a failed fetch: Rejected for Refused, Transient for everything else.
FetchErr fetch_err(const platform::Error& error);

platform::Operation fetch_summary(platform::HttpClient& client, std::string_view token,
                                  FetchDone done);

// The same request to another address (tests point it at a local server).
platform::Operation fetch_summary_from(platform::HttpClient& client, const std::string& url,
                                       std::string_view token, FetchDone done);

}  // namespace zel::monitor
