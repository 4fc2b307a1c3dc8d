#pragma once
// The main window's load watchdog: while the first console page has not finished loading, the
// window requests the console again, every `watchdog_spacing`, at most `watchdog_rounds` times.
#include <optional>

#include "schedule.hpp"

namespace zel {

class LoadWatchdog {
 public:
  LoadWatchdog(const Schedule& schedule, TimePoint started);

  // When to look next; nullopt once the watchdog is done.
  std::optional<TimePoint> next_check() const;

  // A look at `now`: true when the console is to be requested again. A loaded page ends the
  // watchdog, and so does the last round.
  bool check(TimePoint now, bool loaded);

 private:
  Millis spacing_;
  int rounds_left_;
  std::optional<TimePoint> next_;
};

}  // namespace zel
