#pragma once
// The poller's bookkeeping between cycles: what each outcome shows in the tray, which change
// notifications it raises, and when the next cycle begins. The driver reads the token and fetches,
// then feeds the outcome here.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "monitor/diffs.hpp"
#include "monitor/summary.hpp"
#include "schedule.hpp"
#include "tray_state.hpp"

namespace zel::monitor {

inline constexpr const char* UNCONFIGURED_HEADER =
    "ZelConsole — 모니터링 미설정(트레이에서 토큰 붙여넣기)";
inline constexpr const char* REAUTH_HEADER = "재인증 필요 — 토큰 만료/폐기";
inline constexpr const char* STOPPED_HEADER =
    "ZelConsole — 모니터링 꺼짐(트레이에서 토큰을 붙여넣어 켜기)";

// What one cycle shows: the notices first (in order), then the tray state when there is one.
struct CycleOutput {
  std::vector<Notice> notices;
  std::optional<TrayState> tray;  // nullopt: the tray keeps what it shows
};

class PollerCore {
 public:
  explicit PollerCore(Millis interval) : interval_(interval) {}

  // When the next cycle begins: `interval` after the previous cycle's work (its request, notices
  // and tray) has ended. The first cycle begins at once.
  TimePoint next_cycle(TimePoint work_ended) const { return work_ended + interval_; }

  // The keychain holds no usable token.
  CycleOutput on_no_token();
  // A summary was fetched with the stored token.
  CycleOutput on_summary(const Summary& summary);
  // The fetch failed.
  CycleOutput on_failure(FetchErr error);

  // Statuses of the last summary, by cluster id.
  const std::map<std::string, std::string>& last_seen() const { return last_seen_; }
  // Set when the next summary only seeds last_seen and raises no notifications.
  bool baseline() const { return baseline_; }

 private:
  Millis interval_;
  std::map<std::string, std::string> last_seen_;
  bool baseline_ = true;
};

}  // namespace zel::monitor
