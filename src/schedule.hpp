#pragma once
// When the program's timed work happens: the monitor's cycles, the load watchdog's checks and the
// keychain's time limit. Release builds use the values here; test builds may shorten them.
#include <chrono>

namespace zel {

using Millis = std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

struct Schedule {
  Millis poll_interval{60000};    // from the end of one monitor cycle's work to the next cycle
  Millis poll_timeout{15000};     // the longest one summary request of the monitor may take
  Millis watchdog_spacing{2500};  // between two checks of the load watchdog
  int watchdog_rounds = 4;        // the most re-requests of a console that does not load
  Millis keychain_limit{30000};   // one keychain call; an unlock prompt may be on screen meanwhile
  bool operator==(const Schedule&) const = default;
};

inline constexpr Schedule RELEASE_SCHEDULE{};

// The schedule this build runs on (build-time settings).
Schedule build_schedule();

}  // namespace zel
