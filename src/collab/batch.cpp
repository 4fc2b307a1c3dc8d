/*
 * Merges batches of chat output and hands them over in bounded pieces. Events stay in order while
 * state_at_ marks the one "state" among them, so each erase or move of events must correct that
 * index too. The mailbox joins every put to one waiting batch under its lock, and take empties it
 * whole.
 */
#include "collab/batch.hpp"

#include <cstddef>
#include <iterator>
#include <utility>

namespace zel::collab {

void ChatBatch::add_notice(Notice notice) {
  if (!notice.tag.empty()) {
    // The map holds positions in notices_, so a replaced notice keeps its place in the order.
    const auto [it, added] = notice_by_tag_.try_emplace(notice.tag, notices_.size());
    if (!added) {
      notices_[it->second] = std::move(notice);
      return;
    }
  }
  notices_.push_back(std::move(notice));
}

void ChatBatch::add_arrival(Arrival arrival) {
  arrivals_.push_back(std::move(arrival));
}

void ChatBatch::sign_out() {
  arrivals_.clear();
  signed_out_ = true;
}

void ChatBatch::add_event(std::string payload, bool is_state) {
  if (is_state) {
    // Linear over a run of batches: what an erase moves came after the "state" it drops.
    if (state_at_ != NONE) events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(state_at_));
    state_at_ = events_.size();
  }
  events_.push_back(std::move(payload));
}

void ChatBatch::append(ChatBatch&& later) {
  if (later.state_at_ != NONE && state_at_ != NONE) {
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(state_at_));
    state_at_ = NONE;
  }
  // Worked out before the events move: with 3 events here and the later "state" at 1, it lands at
  // 4.
  if (later.state_at_ != NONE) state_at_ = events_.size() + later.state_at_;
  if (events_.empty()) {
    events_ = std::move(later.events_);
  } else {
    events_.insert(events_.end(), std::make_move_iterator(later.events_.begin()),
                   std::make_move_iterator(later.events_.end()));
  }
  for (auto& notice : later.notices_) add_notice(std::move(notice));
  // Before the insert below, or the sign-out would also clear the arrivals that came after it.
  if (later.signed_out_) sign_out();
  arrivals_.insert(arrivals_.end(), std::make_move_iterator(later.arrivals_.begin()),
                   std::make_move_iterator(later.arrivals_.end()));
  later = ChatBatch{};
}

ChatBatch ChatBatch::take_front(std::size_t max_bytes) {
  ChatBatch front;
  front.notices_ = std::move(notices_);
  notices_.clear();
  notice_by_tag_.clear();
  front.arrivals_ = std::exchange(arrivals_, {});
  front.signed_out_ = std::exchange(signed_out_, false);
  std::size_t count = 0;
  for (std::size_t bytes = 0; count < events_.size(); ++count) {
    bytes += events_[count].size();
    // The first event goes even when it alone exceeds the limit. With sizes 40, 50 and 30 and a
    // limit of 100, the third makes 120, so two go.
    if (count > 0 && bytes > max_bytes) break;
  }
  if (count == events_.size()) {
    front.events_ = std::move(events_);
    front.state_at_ = state_at_;
    events_.clear();
    state_at_ = NONE;
    return front;
  }
  const auto end = events_.begin() + static_cast<std::ptrdiff_t>(count);
  front.events_.assign(std::make_move_iterator(events_.begin()), std::make_move_iterator(end));
  events_.erase(events_.begin(), end);
  if (state_at_ != NONE) {
    if (state_at_ < count) {
      front.state_at_ = state_at_;
      state_at_ = NONE;
    } else {
      // The "state" stays behind and shifts with the erase: at 5 with 2 events taken, it is now at
      // 3.
      state_at_ -= count;
    }
  }
  return front;
}

bool BatchMailbox::put(ChatBatch batch) {
  std::lock_guard lock(mutex_);
  waiting_.append(std::move(batch));
  // True only for the first put after a take, so one task is posted however many puts follow.
  return std::exchange(taken_, false);
}

ChatBatch BatchMailbox::take() {
  std::lock_guard lock(mutex_);
  taken_ = true;
  return std::exchange(waiting_, ChatBatch{});
}

}  // namespace zel::collab
