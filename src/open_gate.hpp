#pragma once
// How fast a window may open things outside itself (the default browser, new windows): a few at
// once, then one per interval; the rest is dropped. A page that asks for hundreds at a time gets
// a handful.
#include "schedule.hpp"

namespace zel {

class OpenGate {
 public:
  static constexpr int BURST = 3;
  static constexpr Millis REFILL{1000};

  explicit OpenGate(int burst = BURST, Millis refill = REFILL);

  // Whether an open asked for at `now` may go ahead (and is counted).
  bool allow(TimePoint now);

  // The earliest time allow() says yes: TimePoint::min() while the burst is not spent.
  TimePoint next_allowed() const;

 private:
  int burst_;
  Millis refill_;
  int tokens_;
  TimePoint refilled_{};
  bool started_ = false;
};

}  // namespace zel
