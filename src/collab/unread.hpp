#pragma once
// The chat's unread books: the messages from others in rooms that are not muted (those that call
// for a notification), counted from when they reach the page until the page reports the room read
// up to them (its "read" message), or the user signs out. The tray's mark and the count in a
// room's notification read them.
// Plain C++: the chat window keeps them on the UI thread, where the page's events and its "read"
// messages pass in the order the page sees them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zel::collab {

class UnreadBooks {
 public:
  // Rooms kept (with unread messages, or a read mark); a message of another room beyond them is
  // not counted while every kept room has some unread.
  static constexpr std::size_t MAX_ROOMS = 1000;
  // Sequence numbers kept per room; beyond them the oldest are counted without their numbers and
  // go with the first "read" at or past the newest of them.
  static constexpr std::size_t MAX_SEQS = 256;

  // A message of `room` has reached the page, with its sequence number (none when the server gave
  // none: it goes with the room's next "read"). One the page has already read, or already
  // counted, is not counted again. True when the count changed.
  bool arrived(const std::string& room, std::optional<std::int64_t> seq);
  // The page has seen `room` up to `seq`. True when the count changed.
  bool read(const std::string& room, std::int64_t seq);
  // Signed out: nothing is unread. True when the count changed.
  bool clear();

  std::size_t count(const std::string& room) const;
  std::size_t total() const { return total_; }

 private:
  struct Room {
    std::optional<std::int64_t> read_to;  // the page's newest "read"
    std::set<std::int64_t> seqs;          // unread, by sequence number
    std::size_t older = 0;                // unread whose numbers were let go (the oldest)
    std::int64_t older_to = 0;            // the newest of those
    std::size_t unnumbered = 0;           // unread without a sequence number
    std::size_t count() const { return seqs.size() + older + unnumbered; }
  };
  // The room's entry, made if there is room for it; nullptr when the books are full.
  Room* room_for(const std::string& room);

  std::unordered_map<std::string, Room> rooms_;
  std::size_t total_ = 0;
};

// A room's notification title with the count of its unread messages when more than one is:
// "김민수 · prod-cluster (3)". The count reads alike in Korean and English.
std::string counted_title(std::string_view title, std::size_t unread);

}  // namespace zel::collab
