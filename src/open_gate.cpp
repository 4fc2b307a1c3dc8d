/*
 * A token bucket: allow() credits the whole intervals that have passed, then spends one token;
 * next_allowed() reads the same state without changing it.
 */
#include "open_gate.hpp"

#include <algorithm>

namespace zel {

OpenGate::OpenGate(int burst, Millis refill) : burst_(burst), refill_(refill), tokens_(burst) {}

bool OpenGate::allow(TimePoint now) {
  if (!started_) {
    started_ = true;
    refilled_ = now;
  }
  if (refill_.count() > 0 && now > refilled_) {
    const auto earned = (now - refilled_) / refill_;
    if (earned > 0) {
      tokens_ = static_cast<int>(std::min<long long>(burst_, tokens_ + earned));
      // Advances by whole intervals only: at 1000 ms each, 2500 ms earn 2 tokens and the odd 500
      // ms still count, unless the bucket is full.
      refilled_ += earned * refill_;
      if (tokens_ == burst_) refilled_ = now;
    }
  }
  if (tokens_ == 0) return false;
  --tokens_;
  return true;
}

TimePoint OpenGate::next_allowed() const {
  if (!started_ || tokens_ > 0) return TimePoint::min();
  if (refill_.count() <= 0) return TimePoint::max();
  return refilled_ + refill_;
}

}  // namespace zel
