// Notifications against a real session bus: python3-dbusmock's notification server (Notify.*), no
// server at all and a server that never answers (BareNotify.*).
#include "notify/notify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bus_fixture.hpp"
#include "platform/runtime.hpp"

namespace zel {
namespace {

using namespace std::chrono_literals;
using Texts = std::pair<std::string, std::string>;

// Shows every (title, body) pair through `send` and returns what the server received, in order of
// arrival, once as many calls have arrived (or after five seconds).
std::vector<test::NotifyCall> deliver(const std::vector<Texts>& texts,
                                      void (*send)(const std::string&, const std::string&)) {
  test::clear_notify_calls();
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [title, body] : texts) send(title, body);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms) << "show waited for the server";
  test::wait_until([&] { return test::notify_calls().size() >= texts.size(); }, 5s);
  return test::notify_calls();
}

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

TEST(Notify, FromTheUiThreadReachesTheServerWithExactlyTheFields) {
  const std::vector<Texts> texts = {
      {"⚠️ 클러스터 오류", "prod-a"},
      {"", ""},
      {"<b>a</b> & b", "x < y && z &amp; <i>"},
  };
  auto calls = deliver(texts, [](const std::string& title, const std::string& body) {
    // The caller's texts change right after the call.
    std::string t = title, b = body;
    notify::show(t, b);
    t.assign(t.size(), '?');
    b.assign(b.size(), '?');
  });
  expect_received(calls, texts);
}

TEST(Notify, FromWorkerThreadsReachesTheServer) {
  const std::vector<Texts> texts = {{"from a runtime task", "1"}, {"from a plain thread", "2"}};
  auto calls = deliver(texts, [](const std::string& title, const std::string& body) {
    if (body == "1") {
      runtime::spawn([title, body] { notify::show(title, body); });
    } else {
      std::thread([title, body] { notify::show(title, body); }).join();
    }
  });
  expect_received(calls, texts);
}

// No notification server on the bus: show still returns at once and nothing else changes.
TEST(BareNotify, WithoutAServerShowReturnsAtOnceAndTheRuntimeKeepsWorking) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) notify::show("title", "body");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  std::atomic<bool> ran{false};
  runtime::spawn([&] { ran = true; });
  EXPECT_TRUE(test::wait_until([&] { return ran.load(); }, 5s));
}

// A server that takes the call and never answers ties up a worker for a bounded time only.
TEST(BareNotify, AHungServerHoldsAWorkerForABoundedTime) {
  test::HungService hung("org.freedesktop.Notifications");
  ASSERT_TRUE(hung.owned());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 2; ++i) notify::show("title", "body");  // every worker
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  std::atomic<bool> ran{false};
  runtime::spawn([&] { ran = true; });
  EXPECT_TRUE(test::wait_until([&] { return ran.load(); }, 20s));
}

}  // namespace
}  // namespace zel
