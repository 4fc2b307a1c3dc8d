/*
 * Queues notices and releases them as calls when a shared gate allows, with at most one unanswered
 * call per tag. offer(), answered() and tick() all end in take(), which returns the calls to make
 * now. The caller must report the outcome of each tagged call through answered(), or later notices
 * with that tag stay waiting.
 */
#include "notify/ration.hpp"

#include <algorithm>
#include <utility>

namespace zel::notify {

std::vector<Call> Ration::offer(Notice notice, TimePoint now) {
  if (!notice.tag.empty()) {
    // A waiting notice with the same tag is overwritten where it stands, so the newer one inherits
    // its place in the queue.
    if (const auto it = waiting_by_tag_.find(notice.tag); it != waiting_by_tag_.end()) {
      *it->second = std::move(notice);
      return take(now);
    }
  }
  if (waiting_.size() >= MAX_WAITING) {
    // The index holds an iterator to this notice, so its entry goes first.
    if (!waiting_.front().tag.empty()) waiting_by_tag_.erase(waiting_.front().tag);
    waiting_.pop_front();
  }
  waiting_.push_back(std::move(notice));
  if (!waiting_.back().tag.empty()) {
    waiting_by_tag_.emplace(waiting_.back().tag, std::prev(waiting_.end()));
  }
  return take(now);
}

std::vector<Call> Ration::answered(const std::string& tag, std::optional<std::uint32_t> id,
                                   TimePoint now) {
  // A failed call frees the tag too, but leaves an id known from before in place.
  if (in_flight_.erase(tag) > 0 && id) keep_id(tag, *id);
  return take(now);
}

std::vector<Call> Ration::tick(TimePoint now) {
  return take(now);
}

bool Ration::may_go(const Notice& notice) const {
  return notice.tag.empty() || !in_flight_.contains(notice.tag);
}

std::optional<TimePoint> Ration::next_time() const {
  const bool any = std::any_of(waiting_.begin(), waiting_.end(),
                               [&](const Notice& notice) { return may_go(notice); });
  if (!any) return std::nullopt;
  return gate_.next_allowed();
}

std::vector<Call> Ration::take(TimePoint now) {
  std::vector<Call> calls;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    // With tag "a" in flight and notices "a", "b" waiting, "a" is passed over without asking the
    // gate, and "b" can still go.
    if (!may_go(*it)) {
      ++it;
      continue;
    }
    if (!gate_.allow(now)) break;
    // This refers into the notice, so its last use must come before the move below.
    const std::string& tag = it->tag;
    const std::uint32_t replaces = tag.empty() ? 0 : id_for(tag);
    if (!tag.empty()) {
      in_flight_.insert(tag);
      waiting_by_tag_.erase(tag);
    }
    calls.push_back(Call{std::move(*it), replaces});
    it = waiting_.erase(it);
  }
  return calls;
}

std::uint32_t Ration::id_for(const std::string& tag) {
  const auto it = ids_.find(tag);
  if (it == ids_.end()) return 0;
  it->second.used = ++calls_;
  return it->second.id;
}

// The ids of the tags shown least recently go first: a notification that old is likely gone from
// the screen, and its tag's next one simply shows as a new one.
void Ration::keep_id(const std::string& tag, std::uint32_t id) {
  ids_[tag] = Shown{id, ++calls_};
  if (ids_.size() <= MAX_IDS) return;
  const auto oldest = std::min_element(ids_.begin(), ids_.end(), [](const auto& a, const auto& b) {
    return a.second.used < b.second.used;
  });
  ids_.erase(oldest);
}

}  // namespace zel::notify
