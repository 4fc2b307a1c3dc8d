#include "collab/unread.hpp"

#include <algorithm>
#include <utility>

#include "display_text.hpp"

namespace zel::collab {

UnreadBooks::Room* UnreadBooks::room_for(const std::string& room) {
  if (const auto it = rooms_.find(room); it != rooms_.end()) return &it->second;
  if (rooms_.size() >= MAX_ROOMS) {
    // A room with nothing unread keeps only its read mark: it makes way.
    const auto idle = std::find_if(rooms_.begin(), rooms_.end(),
                                   [](const auto& kept) { return kept.second.count() == 0; });
    if (idle == rooms_.end()) return nullptr;
    rooms_.erase(idle);
  }
  return &rooms_[room];
}

bool UnreadBooks::arrived(const std::string& room, std::optional<std::int64_t> seq) {
  Room* r = room_for(room);
  if (!r) return false;
  if (!seq) {
    ++r->unnumbered;
  } else {
    if (r->read_to && *seq <= *r->read_to) return false;
    if (r->older > 0 && *seq <= r->older_to) return false;
    if (!r->seqs.insert(*seq).second) return false;
    if (r->seqs.size() > MAX_SEQS) {
      r->older_to = *r->seqs.begin();
      r->seqs.erase(r->seqs.begin());
      ++r->older;
    }
  }
  ++total_;
  return true;
}

bool UnreadBooks::read(const std::string& room, std::int64_t seq) {
  Room* r = room_for(room);
  if (!r) return false;
  const std::size_t before = r->count();
  r->read_to = std::max(r->read_to.value_or(seq), seq);
  r->seqs.erase(r->seqs.begin(), r->seqs.upper_bound(seq));
  if (seq >= r->older_to) r->older = 0;
  r->unnumbered = 0;
  const std::size_t after = r->count();
  total_ -= before - after;
  return after != before;
}

bool UnreadBooks::clear() {
  rooms_.clear();
  return std::exchange(total_, 0) != 0;
}

std::size_t UnreadBooks::count(const std::string& room) const {
  const auto it = rooms_.find(room);
  return it == rooms_.end() ? 0 : it->second.count();
}

std::string counted_title(std::string_view title, std::size_t unread) {
  std::string out(title);
  if (unread > 1) out += " (" + count_text(unread) + ")";
  return out;
}

}  // namespace zel::collab
