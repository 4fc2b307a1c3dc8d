#pragma once
// The desktop notifications that a change between two summaries raises.
#include <map>
#include <string>
#include <vector>

#include "monitor/summary.hpp"
#include "notice.hpp"

namespace zel::monitor {

// Status changes of known clusters, in the rows' order, then one identical notice per cluster of
// `last_seen` that is gone. Nothing when `last_seen` is empty. Each leads to the console.
std::vector<Notice> notify_diffs(const std::map<std::string, std::string>& last_seen,
                                 const std::vector<ClusterRow>& rows);

}  // namespace zel::monitor
