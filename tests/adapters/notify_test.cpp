// Notifications against a real session bus: python3-dbusmock's notification server (Notify.*), no
// server at all and a server that never answers (BareNotify.*). Each test has a worker of its own
// in the role of the program's shared one.
#include "notify/notify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bus_fixture.hpp"
#include "notify/ration.hpp"
#include "platform/notifications.hpp"
#include "platform/worker.hpp"

namespace zel {
namespace {

using namespace std::chrono_literals;
using Texts = std::pair<std::string, std::string>;

// The server received exactly `texts` (in any order: the calls race), each with the fixed fields.
void expect_received(const std::vector<test::NotifyCall>& calls, std::vector<Texts> texts) {
  ASSERT_EQ(calls.size(), texts.size());
  std::vector<Texts> got;
  for (const auto& call : calls) {
    EXPECT_EQ(call.app_name, "ZelConsole");
    EXPECT_EQ(call.replaces_id, 0u);
    EXPECT_EQ(call.app_icon, test::executable_name());
    EXPECT_TRUE(call.actions.empty());
    EXPECT_EQ(call.hint_count, 0u);
    EXPECT_EQ(call.expire_timeout, -1);
    got.emplace_back(call.summary, call.body);
  }
  std::sort(got.begin(), got.end());
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(got, texts);
}

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_ = std::make_unique<platform::Worker>(platform::Worker::start("notify-test").value());
  }
  void TearDown() override { EXPECT_TRUE(worker_->stop(5s).ok()); }
  // True when a task posted now runs within `limit`: nothing holds the worker up.
  bool worker_answers(std::chrono::milliseconds limit) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    worker_->post([ran] { *ran = true; });
    return test::wait_until([&] { return ran->load(); }, limit);
  }
  std::unique_ptr<platform::Worker> worker_;
};

using Notify = NotifyTest;
using BareNotify = NotifyTest;

TEST_F(Notify, FromAnyThreadReachesTheServerWithExactlyTheFields) {
  const std::vector<Texts> texts = {
      {"⚠️ 클러스터 오류", "prod-a"},
      {"", ""},
      {"<b>a</b> & b", "x < y && z &amp; <a href=\"file:///\">"},
      {"from the worker itself", "1"},
      {"from a plain thread", "2"},
  };
  // The server renders markup in bodies (its capabilities say "body-markup"), so the body's
  // markup characters arrive escaped and the user reads the text as written; the title is plain
  // text by definition and arrives unchanged.
  std::vector<Texts> received = texts;
  received[2].second = "x &lt; y &amp;&amp; z &amp;amp; &lt;a href=\"file:///\"&gt;";
  const platform::Worker& worker = *worker_;
  test::clear_notify_calls();
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < 3; ++i) {
    // The caller's texts change right after the call.
    std::string t = texts[i].first, b = texts[i].second;
    notify::Notifier(worker).show(t, b);
    t.assign(t.size(), '?');
    b.assign(b.size(), '?');
  }
  const notify::Notifier notifier(worker);
  worker.post([notifier, t = texts[3]] { notifier.show(t.first, t.second); });
  std::thread([&notifier, t = texts[4]] { notifier.show(t.first, t.second); }).join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms) << "show waited for the server";
  test::wait_until([&] { return test::notify_calls().size() >= texts.size(); }, 5s);
  expect_received(test::notify_calls(), received);
}

TEST_F(Notify, AServerThatShowsBodiesAsPlainTextGetsThemUnchanged) {
  test::set_notify_capabilities({"body", "icon-static"});
  test::clear_notify_calls();
  notify::Notifier(*worker_).show("<b>title</b>", "x < y && z &amp; <i>");
  test::wait_until([&] { return !test::notify_calls().empty(); }, 5s);
  expect_received(test::notify_calls(), {{"<b>title</b>", "x < y && z &amp; <i>"}});
  test::set_notify_capabilities({"body", "body-markup"});
}

// What send_notification told, and whether it told it on the worker that sent it.
struct Told {
  std::mutex mutex;
  std::optional<platform::Result<std::uint32_t>> outcome;
  bool on_worker = false;

  platform::NotificationShown callback(const platform::Worker& worker) {
    return [this, worker](platform::Result<std::uint32_t> result) {
      std::lock_guard lock(mutex);
      outcome = std::move(result);
      on_worker = worker.is_current();
    };
  }
  bool done() {
    std::lock_guard lock(mutex);
    return outcome.has_value();
  }
};

void send_on(const platform::Worker& worker, std::uint32_t replaces_id, Told& told) {
  worker.post([&worker, replaces_id, &told] {
    platform::send_notification({"ZelConsole", "", "title", "body", replaces_id}, 5s,
                                told.callback(worker));
  });
}

TEST_F(Notify, TheServersIdIsToldOnTheSendingWorkerAndAReplacingCallKeepsIt) {
  test::clear_notify_calls();
  Told first;
  send_on(*worker_, 0, first);
  ASSERT_TRUE(test::wait_until([&] { return first.done(); }, 5s));
  ASSERT_TRUE(first.outcome->ok()) << first.outcome->error().message;
  const std::uint32_t id = first.outcome->value();
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(first.on_worker);

  Told second;
  send_on(*worker_, id, second);
  ASSERT_TRUE(test::wait_until([&] { return second.done(); }, 5s));
  ASSERT_TRUE(second.outcome->ok());
  EXPECT_EQ(second.outcome->value(), id) << "the server shows it in place of the first";
  const auto calls = test::notify_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].replaces_id, 0u);
  EXPECT_EQ(calls[1].replaces_id, id);
}

// Notices of one room take the place of its last one: the first call makes a notification, every
// later one replaces it by the id the server gave, and a burst of them reaches the server as a few
// calls, the last with the newest text. Another room has a notification of its own.
TEST_F(Notify, ARoomHasOneNotificationAndABurstOfItsNoticesIsRationed) {
  test::clear_notify_calls();
  const notify::Notifier notifier(*worker_);
  constexpr int COUNT = 200;
  const auto start = std::chrono::steady_clock::now();
  std::thread([&] {
    for (int i = 1; i <= COUNT; ++i) notifier.show(Notice{"a", std::to_string(i), "room:a"});
  }).join();
  notifier.show(Notice{"b", "1", "room:b"});
  ASSERT_TRUE(test::wait_until(
      [&] {
        const auto calls = test::notify_calls();
        return std::any_of(calls.begin(), calls.end(),
                           [](const auto& c) {
                             return c.summary == "a" && c.body == std::to_string(COUNT);
                           }) &&
               std::any_of(calls.begin(), calls.end(),
                           [](const auto& c) { return c.summary == "b"; });
      },
      10s));
  const auto span = std::chrono::steady_clock::now() - start;
  std::this_thread::sleep_for(300ms);  // nothing more comes
  const auto calls = test::notify_calls();
  std::vector<test::NotifyCall> a, b;
  for (const auto& call : calls) (call.summary == "a" ? a : b).push_back(call);
  EXPECT_LE(calls.size(),
            static_cast<std::size_t>(notify::Ration::BURST + 1 + span / notify::Ration::REFILL));
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ(a.front().replaces_id, 0u);
  std::set<std::uint32_t> replaced;
  for (std::size_t i = 1; i < a.size(); ++i) replaced.insert(a[i].replaces_id);
  EXPECT_EQ(replaced.size(), 1u);
  EXPECT_NE(*replaced.begin(), 0u);
  EXPECT_EQ(a.back().body, std::to_string(COUNT));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].replaces_id, 0u);
}

// The id the server gives the next new notification: a notification sent now is told its id.
std::uint32_t next_new_id(const platform::Worker& worker) {
  Told probe;
  send_on(worker, 0, probe);
  if (!test::wait_until([&] { return probe.done(); }, 5s) || !probe.outcome->ok()) return 0;
  return probe.outcome->value() + 1;
}

// A notice that leads somewhere offers the server the default action (where the server offers
// actions) and is remembered under the id the server gave it; a click elsewhere leads nowhere.
TEST_F(Notify, ANoticeThatLeadsSomewhereOffersItsClickAndIsRememberedByItsId) {
  const std::vector<std::string> with_actions{"body", "body-markup", "actions"};
  const std::vector<std::string> default_action{"default", ""};
  test::set_notify_capabilities(with_actions);
  const notify::Notifier notifier(*worker_);
  const Lead room_a{Lead::To::ChatRoom, "c-prod"};
  const Lead console{Lead::To::Console};
  struct Row {
    const char* name;
    std::vector<std::string> capabilities;
    Notice notice;
    std::vector<std::string> want_actions;
  };
  const Row rows[] = {
      {"a chat room's", with_actions, Notice{"a", "1", "room:c-prod", room_a}, default_action},
      {"a cluster change's", with_actions, Notice{"⚠️ 클러스터 오류", "b", "", console},
       default_action},
      {"one that leads nowhere", with_actions, Notice{"t", "b"}, {}},
      {"a server without actions gets none",
       {"body", "body-markup"},
       Notice{"⚠️ 클러스터 오류", "c", "", console},
       {}},
  };
  for (const auto& r : rows) {
    test::set_notify_capabilities(r.capabilities);
    const std::uint32_t id = next_new_id(*worker_);
    ASSERT_NE(id, 0u) << r.name;
    test::clear_notify_calls();
    notifier.show(r.notice);
    ASSERT_TRUE(test::wait_until([&] { return !test::notify_calls().empty(); }, 5s)) << r.name;
    EXPECT_EQ(test::notify_calls()[0].actions, r.want_actions) << r.name;
    // The server's answer comes after it recorded the call.
    const std::optional<Lead> want =
        r.notice.lead.to == Lead::To::Nowhere ? std::nullopt : std::optional(r.notice.lead);
    test::wait_until([&] { return notifier.lead_for(id, "default") == want; }, 5s);
    EXPECT_EQ(notifier.lead_for(id, "default"), want) << r.name;
    EXPECT_EQ(notifier.lead_for(id, "reply"), std::nullopt) << r.name;
    EXPECT_EQ(notifier.lead_for(id - 1, "default"), std::nullopt)
        << r.name << ": the id of a notification sent past the notifier";
  }
  test::set_notify_capabilities({"body", "body-markup"});
}

// What a listener hears, and on which thread.
struct Heard {
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::string>> actions;
  bool off_worker = false;

  platform::NotificationActionHandler handler(const platform::Worker& worker) {
    return [this, worker](std::uint32_t id, const std::string& key) {
      std::lock_guard lock(mutex);
      actions.emplace_back(id, key);
      if (!worker.is_current()) off_worker = true;
    };
  }
  bool heard(std::uint32_t id) {
    std::lock_guard lock(mutex);
    return std::any_of(actions.begin(), actions.end(),
                       [&](const auto& a) { return a.first == id; });
  }
};

TEST_F(Notify, TheListenerHearsTheServersActionsOnItsContextUntilItGoes) {
  Heard heard;
  auto listener = std::make_shared<platform::NotificationActionListener>();
  worker_->post([&, listener] {
    *listener = platform::listen_notification_actions(heard.handler(*worker_));
  });
  // The listener subscribes once the bus is connected: until then, nothing is heard.
  ASSERT_TRUE(test::wait_until(
      [&] {
        test::invoke_notification_action(900, "probe");
        return test::wait_until([&] { return heard.heard(900); }, 50ms);
      },
      5s));
  test::invoke_notification_action_as_another_program(901, "default");
  test::invoke_notification_action(902, "default");
  ASSERT_TRUE(test::wait_until([&] { return heard.heard(902); }, 5s));
  EXPECT_FALSE(heard.heard(901)) << "a signal from another program than the server";
  {
    std::lock_guard lock(heard.mutex);
    EXPECT_EQ(heard.actions.back(), (std::pair<std::uint32_t, std::string>{902, "default"}));
    EXPECT_FALSE(heard.off_worker);
  }

  auto gone = std::make_shared<std::atomic<bool>>(false);
  worker_->post([listener, gone] {
    *listener = {};
    *gone = true;
  });
  ASSERT_TRUE(test::wait_until([&] { return gone->load(); }, 5s));
  test::invoke_notification_action(903, "default");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(heard.heard(903)) << "heard after the listener went";
}

// No notification server on the bus: the outcome is told all the same.
TEST_F(BareNotify, WithoutAServerTheOutcomeIsUnavailable) {
  Told told;
  send_on(*worker_, 0, told);
  ASSERT_TRUE(test::wait_until([&] { return told.done(); }, 5s));
  ASSERT_FALSE(told.outcome->ok());
  EXPECT_EQ(told.outcome->error().code, platform::Errc::Unavailable)
      << told.outcome->error().message;
  EXPECT_TRUE(told.on_worker);
}

// No notification server on the bus: show returns at once and the worker goes on.
TEST_F(BareNotify, WithoutAServerShowReturnsAtOnceAndTheWorkerGoesOn) {
  const auto start = std::chrono::steady_clock::now();
  const notify::Notifier notifier(*worker_);
  for (int i = 0; i < 10; ++i) notifier.show("title", "body");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_TRUE(worker_answers(2s));
}

// A server that takes the calls and never answers holds up nothing: the calls wait on the bus,
// not on the worker.
TEST_F(BareNotify, AHungServerDoesNotHoldUpTheWorker) {
  test::HungService hung("org.freedesktop.Notifications");
  ASSERT_TRUE(hung.owned());
  const notify::Notifier notifier(*worker_);
  for (int i = 0; i < 3; ++i) notifier.show("title", "body");
  EXPECT_TRUE(worker_answers(500ms));
}

}  // namespace
}  // namespace zel
