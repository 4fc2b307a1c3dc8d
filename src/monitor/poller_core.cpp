/*
 * Turns each cycle's outcome into tray output and decides whether the next summary is compared
 * with the last one or only remembered.
 */
#include "monitor/poller_core.hpp"

namespace zel::monitor {

CycleOutput PollerCore::on_no_token() {
  last_seen_.clear();
  baseline_ = true;
  return {{}, TrayState{TrayLevel::Normal, UNCONFIGURED_HEADER, {}, false}};
}

CycleOutput PollerCore::on_summary(const Summary& summary) {
  CycleOutput out;
  // Compared before `last_seen_` is refilled, or no change would ever show.
  if (!baseline_) out.notices = notify_diffs(last_seen_, summary.clusters);
  last_seen_.clear();
  // A later row with the same id wins.
  for (const auto& row : summary.clusters) last_seen_[row.id] = row.status;
  baseline_ = false;
  out.tray =
      TrayState{level_of(summary.clusters), summary_header(summary.counts), summary.clusters, true};
  return out;
}

CycleOutput PollerCore::on_failure(FetchErr error) {
  // The remembered statuses stay, so the next summary is compared across the gap.
  if (error == FetchErr::Transient) return {};
  baseline_ = true;
  return {{}, TrayState{TrayLevel::Reauth, REAUTH_HEADER, {}, true}};
}

}  // namespace zel::monitor
