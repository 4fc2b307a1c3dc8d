#pragma once
// When the program's timed work happens: the monitor's cycles, the load watchdog's checks, the
// keychain's time limit and the chat connection's limits. Release builds use the values here; test
// builds may shorten them.
#include <chrono>

namespace zel {

using Millis = std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// The chat engine's time limits and waits.
struct ChatSchedule {
  Millis connect_timeout{15000};  // the opening handshake; and again from "auth" to "ready"
  Millis write_limit{15000};      // the longest one frame may take to be written
  Millis idle_check{15000};       // period of the check for a silent connection
  Millis idle_limit{75000};       // silence longer than this ends the connection
  Millis refresh_margin{60000};   // tokens are refreshed this long before they expire
  Millis refresh_retry{20000};    // the least time between two refresh attempts in a connection
  Millis backoff_max{60000};      // the longest wait between attempts to connect; a connection
                                  // that stays ready this long starts the waits over at 1 s
  bool operator==(const ChatSchedule&) const = default;
};

struct Schedule {
  Millis poll_interval{60000};    // from the end of one monitor cycle's work to the next cycle
  Millis poll_timeout{15000};     // the longest one summary request of the monitor may take
  Millis watchdog_spacing{2500};  // between two checks of the load watchdog
  int watchdog_rounds = 4;        // the most re-requests of a console that does not load
  Millis keychain_limit{30000};   // one keychain call; an unlock prompt may be on screen meanwhile
  ChatSchedule chat;
  bool operator==(const Schedule&) const = default;
};

inline constexpr Schedule RELEASE_SCHEDULE{};

}  // namespace zel
