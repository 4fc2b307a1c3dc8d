#include "notify/notify.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config.hpp"
#include "notify/clicks.hpp"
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

// The leads of the notifications shown: written on the worker as the server answers, read from
// any thread when a click comes.
struct Notifier::Leads {
  std::mutex mutex;
  ClickRoutes routes;
};

// Used only on the worker: by the tasks show() posts, the answers of the calls and the timer.
struct Notifier::State {
  std::string icon;  // the executable's name, which notification servers look up as an icon
  Ration ration;
  platform::Timer timer;  // for the next waiting notice
  std::shared_ptr<Leads> leads;

  // Makes the calls, then waits for the time the next waiting notice may go.
  static void perform(const std::shared_ptr<State>& state, std::vector<Call> calls);
};

void Notifier::State::perform(const std::shared_ptr<State>& state, std::vector<Call> calls) {
  const std::weak_ptr<State> weak = state;
  for (auto& call : calls) {
    platform::NotificationShown shown;
    const bool leads = call.notice.lead.to != Lead::To::Nowhere;
    if (!call.notice.tag.empty() || leads) {
      shown = [weak, tag = call.notice.tag,
               lead = call.notice.lead](platform::Result<std::uint32_t> outcome) {
        const auto self = weak.lock();
        if (!self) return;
        std::optional<std::uint32_t> id;
        if (outcome.ok()) id = outcome.value();
        if (id) {
          std::lock_guard lock(self->leads->mutex);
          self->leads->routes.shown(*id, lead);
        }
        if (!tag.empty()) perform(self, self->ration.answered(tag, id, now()));
      };
    }
    std::vector<platform::NotificationAction> actions;
    // The default action is the click on the notification itself: no label shows.
    if (leads) actions.push_back({DEFAULT_ACTION, ""});
    platform::send_notification(
        platform::Notification{config::PRODUCT_NAME, state->icon, std::move(call.notice.title),
                               std::move(call.notice.body), call.replaces_id, std::move(actions)},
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
    : worker_(std::move(worker)), leads_(std::make_shared<Leads>()) {
  state_ = std::make_shared<State>(State{platform::executable_name(), Ration{}, {}, leads_});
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

std::optional<Lead> Notifier::lead_for(std::uint32_t id, std::string_view action) const {
  std::lock_guard lock(leads_->mutex);
  return leads_->routes.route(id, action);
}

}  // namespace zel::notify
