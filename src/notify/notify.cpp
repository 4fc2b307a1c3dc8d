#include "notify/notify.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "config.hpp"
#include "notify/ration.hpp"
#include "platform/notifications.hpp"
#include "platform/process.hpp"
#include "platform/timer.hpp"

namespace zel::notify {
namespace {

// Servers answer in milliseconds; the bound keeps a hung server from holding on to the call.
constexpr std::chrono::seconds NOTIFY_LIMIT{5};

TimePoint now() {
  return std::chrono::steady_clock::now();
}

}  // namespace

// Used only on the worker: by the tasks show() posts, the answers of the calls and the timer.
struct Notifier::State {
  std::string icon;  // the executable's name, which notification servers look up as an icon
  Ration ration;
  platform::Timer timer;  // for the next waiting notice

  // Makes the calls, then waits for the time the next waiting notice may go.
  static void perform(const std::shared_ptr<State>& state, std::vector<Call> calls);
};

void Notifier::State::perform(const std::shared_ptr<State>& state, std::vector<Call> calls) {
  const std::weak_ptr<State> weak = state;
  for (auto& call : calls) {
    platform::NotificationShown shown;
    if (!call.notice.tag.empty()) {
      shown = [weak, tag = call.notice.tag](platform::Result<std::uint32_t> outcome) {
        const auto self = weak.lock();
        if (!self) return;
        std::optional<std::uint32_t> id;
        if (outcome.ok()) id = outcome.value();
        perform(self, self->ration.answered(tag, id, now()));
      };
    }
    platform::send_notification(
        platform::Notification{config::PRODUCT_NAME, state->icon, std::move(call.notice.title),
                               std::move(call.notice.body), call.replaces_id},
        NOTIFY_LIMIT, std::move(shown));
  }
  const auto next = state->ration.next_time();
  if (!next) {
    state->timer = {};
    return;
  }
  // The ration names TimePoint::min() for "at once": no difference is taken with it.
  const TimePoint at = now();
  const Millis wait = *next <= at ? Millis{0} : std::chrono::ceil<Millis>(*next - at);
  state->timer = platform::local_timer(wait, [weak] {
    if (const auto self = weak.lock()) perform(self, self->ration.tick(now()));
  });
}

Notifier::Notifier(platform::Worker worker)
    : worker_(std::move(worker)),
      state_(std::make_shared<State>(State{platform::executable_name(), Ration{}, {}})) {
  // The timer is the worker's: it goes there, when the worker stops.
  worker_.on_stop([state = state_] { state->timer = {}; });
}

void Notifier::show(std::string_view title, std::string_view body) const {
  show(Notice{std::string(title), std::string(body), {}});
}

void Notifier::show(Notice notice) const {
  std::vector<Notice> one;
  one.push_back(std::move(notice));
  show(std::move(one));
}

void Notifier::show(std::vector<Notice> notices) const {
  if (notices.empty()) return;
  worker_.post([state = state_, notices = std::move(notices)]() mutable {
    std::vector<Call> calls;
    for (auto& notice : notices) {
      for (auto& call : state->ration.offer(std::move(notice), now())) {
        calls.push_back(std::move(call));
      }
    }
    State::perform(state, std::move(calls));
  });
}

}  // namespace zel::notify
