#pragma once
// What the chat has for its window: the page's events and the desktop notifications due, gathered
// in batches on the chat's worker and taken on the UI thread.
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "notice.hpp"

namespace zel::collab {

// The payloads of "collab" events as JSON text, in order, and the desktop notifications due unless
// the chat window has the focus: the newest of each tag (a room's newest message), in the order
// their tags first came, and every untagged one. Of the server's "state" messages only the newest
// is kept: each one replaces the rooms and people of the one before, so a page that has not seen
// an earlier one yet needs only the newest.
class ChatBatch {
 public:
  const std::vector<std::string>& events() const { return events_; }
  const std::vector<Notice>& notices() const { return notices_; }

  // `is_state`: the event is a "state", and takes the place of the batch's earlier one: the
  // earlier one is dropped, and this one goes at the end, after the events that came between.
  void add_event(std::string payload, bool is_state = false);
  // A newer notice of a tag takes the place of the one the batch holds.
  void add_notice(Notice notice);
  // `later`'s events after these (a "state" among them drops this batch's), and its notices added
  // one by one.
  void append(ChatBatch&& later);
  // Takes the batch's notices and its first events, as many as fit in `max_bytes` of payload (at
  // least one): what one turn of the UI thread hands over.
  ChatBatch take_front(std::size_t max_bytes);
  bool empty() const { return events_.empty() && notices_.empty(); }

 private:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

  std::vector<std::string> events_;
  std::size_t state_at_ = NONE;  // the index of the "state" event among events_
  std::vector<Notice> notices_;
  std::unordered_map<std::string, std::size_t> notice_by_tag_;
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
