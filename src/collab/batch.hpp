#pragma once
// What the chat has for its window: the page's events and the desktop notifications due, gathered
// in batches on the chat's worker and taken on the UI thread.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "notice.hpp"

namespace zel::collab {

// A message for the unread books (unread.hpp): its room and sequence number.
struct Arrival {
  std::string room;
  std::optional<std::int64_t> seq;
  bool operator==(const Arrival&) const = default;
};

// The payloads of "collab" events as JSON text, in order, and the desktop notifications due unless
// the chat window has the focus: the newest of each tag (a room's newest message), in the order
// their tags first came, and every untagged one. Of the server's "state" messages only the newest
// is kept: each one replaces the rooms and people of the one before, so a page that has not seen
// an earlier one yet needs only the newest. For the unread books: whether the user signed out, and
// the messages to count that came after that.
class ChatBatch {
 public:
  const std::vector<std::string>& events() const { return events_; }
  const std::vector<Notice>& notices() const { return notices_; }
  const std::vector<Arrival>& arrivals() const { return arrivals_; }
  bool signed_out() const { return signed_out_; }

  // `is_state`: the event is a "state", and takes the place of the batch's earlier one: the
  // earlier one is dropped, and this one goes at the end, after the events that came between.
  void add_event(std::string payload, bool is_state = false);
  // A newer notice of a tag takes the place of the one the batch holds.
  void add_notice(Notice notice);
  void add_arrival(Arrival arrival);
  // The user signed out: the arrivals before it no longer count.
  void sign_out();
  // `later`'s events after these (a "state" among them drops this batch's), its notices added one
  // by one, and its arrivals after these (a sign-out among them drops this batch's).
  void append(ChatBatch&& later);
  // Takes the batch's notices, arrivals and sign-out and its first events, as many as fit in
  // `max_bytes` of payload (at least one): what one turn of the UI thread hands over.
  ChatBatch take_front(std::size_t max_bytes);
  bool empty() const {
    return events_.empty() && notices_.empty() && arrivals_.empty() && !signed_out_;
  }

 private:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

  std::vector<std::string> events_;
  std::size_t state_at_ = NONE;  // the index of the "state" event among events_
  std::vector<Notice> notices_;
  std::unordered_map<std::string, std::size_t> notice_by_tag_;
  std::vector<Arrival> arrivals_;
  bool signed_out_ = false;
};

// Where the chat's worker leaves its batches for the UI thread: everything put since the last take
// waits as one batch, so that however fast batches come, the UI thread has one task for all of
// them. Any thread.
class BatchMailbox {
 public:
  // Adds `batch` to what waits. True when nothing waited before: the caller posts the task that
  // will take it.
  bool put(ChatBatch batch);
  // Everything that waits, as one batch.
  ChatBatch take();

 private:
  std::mutex mutex_;
  ChatBatch waiting_;
  bool taken_ = true;  // nothing waits for a take
};

}  // namespace zel::collab
