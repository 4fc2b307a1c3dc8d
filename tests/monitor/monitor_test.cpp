// The monitor made on its own, without the application: real workers, the keychain of the test's
// session, a console on loopback and a tray view that records what it is asked to show.
#include "monitor/monitor.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loop.hpp"
#include "server_thread.hpp"

namespace zel::monitor {
namespace {

using namespace std::chrono_literals;

constexpr const char* TOKEN = "zeld_test-monitor";
constexpr const char* SUMMARY =
    R"({"data":{"counts":{"clusters":1,"nodes":2},"clusters":[{"id":"c1","name":"alpha","status":"ACTIVE"}]}})";

// Answers the summary to the test token, 401 to anything else.
void answer_summary(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
  const char* auth =
      soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Authorization");
  // The null test comes first because a std::string cannot be built from a null pointer.
  if (!auth || std::string(auth) != std::string("Bearer ") + TOKEN) {
    soup_server_message_set_status(msg, 401, nullptr);
    return;
  }
  soup_server_message_set_status(msg, 200, nullptr);
  // Nothing is copied here: libsoup keeps the pointer, which stays valid because the summary is a
  // string literal.
  soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_STATIC, SUMMARY,
                                   std::strlen(SUMMARY));
}

// Writes the secret and waits for the outcome. A failed write and no answer within 20 s both come
// back as false.
bool store(const KeychainEntry& entry, const std::string& secret) {
  test::OwnContext context;
  std::optional<platform::Result<void>> stored;
  auto op = entry.write(secret, [&](platform::Result<void> s) { stored = std::move(s); });
  context.run_until([&] { return stored.has_value(); }, 20s);
  return stored && stored->ok();
}

std::optional<std::string> stored(const KeychainEntry& entry) {
  test::OwnContext context;
  // Kept apart from the secret, because an entry that is absent also answers with an empty
  // optional and the wait could not tell it from no answer yet.
  bool answered = false;
  std::optional<std::string> secret;
  auto op = entry.read([&](std::optional<std::string> s) {
    secret = std::move(s);
    answered = true;
  });
  context.run_until([&] { return answered; }, 20s);
  return secret;
}

TEST(Monitor, MadeOnItsOwnItShowsWhatItsCyclesFindAndLeavesAnEntryThatIsNoTokenAlone) {
  test::ServerThread console([](SoupServer* server) {
    soup_server_add_handler(server, nullptr, answer_summary, nullptr, nullptr);
  });
  const KeychainEntry entry{"zel.test.monitor", "monitor-token", 10s};
  ASSERT_TRUE(store(entry, "not a token"));

  std::mutex mutex;
  std::vector<TrayState> shown;
  TrayView view = [&](const TrayState& state, const std::function<bool()>& current) {
    // A state that is no longer current when the view gets to it is dropped, so the list holds
    // only states that were still valid to show.
    if (!current()) return;
    std::lock_guard lock(mutex);
    shown.push_back(state);
  };
  // Returns a copy made under the lock, so the test never holds a reference into a vector the view
  // may be growing.
  const auto last_shown = [&]() -> std::optional<TrayState> {
    std::lock_guard lock(mutex);
    if (shown.empty()) return std::nullopt;
    return shown.back();
  };
  auto worker = platform::Worker::start("monitor-test");
  auto tasks = platform::Worker::start("tasks-test");
  ASSERT_TRUE(worker.ok() && tasks.ok());
  Schedule schedule = RELEASE_SCHEDULE;
  // Nothing here tells the monitor about the token stored later; one of its cycles has to find it.
  // Polling every 200 ms lets that happen well within the 20 s wait.
  schedule.poll_interval = 200ms;
  Monitor monitor(worker.value(), tasks.value(),
                  MonitorSettings{schedule, console.origin("http") + SUMMARY_PATH}, entry,
                  notify::Notifier(tasks.value()), view);
  monitor.start();

  test::OwnContext context;
  ASSERT_TRUE(context.run_until([&] { return last_shown().has_value(); }, 20s));
  EXPECT_EQ(last_shown()->header, UNCONFIGURED_HEADER);
  EXPECT_TRUE(stored(entry) == "not a token") << "the monitor changed an entry it cannot use";

  ASSERT_TRUE(store(entry, TOKEN));
  // Dereferencing is fine here: the first wait proved that a state was shown, and the list never
  // shrinks.
  ASSERT_TRUE(context.run_until([&] { return last_shown()->token_flag; }, 20s));
  EXPECT_EQ(
      *last_shown(),
      (TrayState{TrayLevel::Normal, "클러스터 1 · 노드 2", {{"c1", "alpha", "ACTIVE"}}, true}));

  // The monitor stops before the task worker that it and its notifier were given, and before the
  // entry is removed, so no cycle runs during the cleanup.
  EXPECT_TRUE(monitor.stop(2s).ok());
  EXPECT_TRUE(tasks.value().stop(2s).ok());
  bool removed = false;
  // Removes the token from the session's keychain, so that it is not left behind for a later run.
  auto op = entry.remove([&] { removed = true; });
  context.run_until([&] { return removed; }, 20s);
}

}  // namespace
}  // namespace zel::monitor
