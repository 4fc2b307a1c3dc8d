#include "load_watchdog.hpp"

namespace zel {

LoadWatchdog::LoadWatchdog(const Schedule& schedule, TimePoint started)
    : spacing_(schedule.watchdog_spacing), rounds_left_(schedule.watchdog_rounds) {
  if (rounds_left_ > 0) next_ = started + spacing_;
}

std::optional<TimePoint> LoadWatchdog::next_check() const {
  return next_;
}

bool LoadWatchdog::check(TimePoint now, bool loaded) {
  if (!next_ || now < *next_) return false;
  if (loaded) {
    next_.reset();
    return false;
  }
  --rounds_left_;
  // Spaced from this look, as a sleeping thread would be: a late look delays the rest.
  next_ = rounds_left_ > 0 ? std::optional<TimePoint>(now + spacing_) : std::nullopt;
  return true;
}

}  // namespace zel
