#pragma once
// Which desktop notifications go to the notification server, and when, so that no flood of them
// reaches the desktop:
// - a notice with a tag takes the place of the one shown for that tag: its call names the id the
//   server gave that one, and a tag has one call in flight at a time, so that it never shows twice;
// - all calls share a budget (a small burst, then a few a second, rationed as OpenGate does);
// - a notice that must wait keeps its place in line, and a newer notice of its tag takes it over,
//   so that a flood ends with its newest notice on the screen once the budget allows. At most
//   MAX_WAITING wait; when more come, the one that has waited longest is dropped.
// Plain C++: the time comes in, the calls go out; the adapter makes them and reports each answer.
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "notice.hpp"
#include "open_gate.hpp"
#include "schedule.hpp"

namespace zel::notify {

// One Notify call to make. A tagged one's answer is reported with answered().
struct Call {
  Notice notice;
  std::uint32_t replaces_id = 0;  // the server's id of the notification it replaces; 0: a new one
  bool operator==(const Call&) const = default;
};

class Ration {
 public:
  static constexpr int BURST = 4;
  static constexpr Millis REFILL{250};            // after the burst, four a second
  static constexpr std::size_t MAX_WAITING = 64;  // notices in line
  static constexpr std::size_t MAX_IDS = 256;     // tags whose notification id is kept

  explicit Ration(int burst = BURST, Millis refill = REFILL) : gate_(burst, refill) {}

  // A notice to show at `now`: the calls to make at once.
  std::vector<Call> offer(Notice notice, TimePoint now);
  // The server has answered the call for `tag`: the id of the notification it shows, none when
  // the call failed. The calls to make at once.
  std::vector<Call> answered(const std::string& tag, std::optional<std::uint32_t> id,
                             TimePoint now);
  // The time next_time() named has come (a late or early tick is harmless): the calls to make.
  std::vector<Call> tick(TimePoint now);
  // When a waiting notice may go; nullopt when none waits but for an answer to its tag's call.
  std::optional<TimePoint> next_time() const;

  std::size_t waiting() const { return waiting_.size(); }

 private:
  bool may_go(const Notice& notice) const;
  std::vector<Call> take(TimePoint now);
  std::uint32_t id_for(const std::string& tag);
  void keep_id(const std::string& tag, std::uint32_t id);

  OpenGate gate_;
  std::list<Notice> waiting_;  // oldest first; one per tag
  std::unordered_map<std::string, std::list<Notice>::iterator> waiting_by_tag_;
  std::unordered_set<std::string> in_flight_;  // tags whose call has not been answered
  struct Shown {
    std::uint32_t id;
    std::uint64_t used;  // when the tag was last shown, counted in calls
  };
  std::unordered_map<std::string, Shown> ids_;
  std::uint64_t calls_ = 0;
};

}  // namespace zel::notify
