#include "collab/batch.hpp"

#include <iterator>
#include <utility>

namespace zel::collab {

void ChatBatch::add_notice(Notice notice) {
  if (!notice.tag.empty()) {
    const auto [it, added] = notice_by_tag_.try_emplace(notice.tag, notices_.size());
    if (!added) {
      notices_[it->second] = std::move(notice);
      return;
    }
  }
  notices_.push_back(std::move(notice));
}

void ChatBatch::append(ChatBatch&& later) {
  if (events.empty()) {
    events = std::move(later.events);
  } else {
    events.insert(events.end(), std::make_move_iterator(later.events.begin()),
                  std::make_move_iterator(later.events.end()));
  }
  for (auto& notice : later.notices_) add_notice(std::move(notice));
  later = ChatBatch{};
}

bool BatchMailbox::put(ChatBatch batch) {
  std::lock_guard lock(mutex_);
  waiting_.append(std::move(batch));
  return std::exchange(taken_, false);
}

ChatBatch BatchMailbox::take() {
  std::lock_guard lock(mutex_);
  taken_ = true;
  return std::exchange(waiting_, ChatBatch{});
}

}  // namespace zel::collab
