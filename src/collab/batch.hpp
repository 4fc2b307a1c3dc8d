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
// their tags first came, and every untagged one.
class ChatBatch {
 public:
  std::vector<std::string> events;

  const std::vector<Notice>& notices() const { return notices_; }
  // A newer notice of a tag takes the place of the one the batch holds.
  void add_notice(Notice notice);
  // `later`'s events after these, and its notices added one by one.
  void append(ChatBatch&& later);
  bool empty() const { return events.empty() && notices_.empty(); }

 private:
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
