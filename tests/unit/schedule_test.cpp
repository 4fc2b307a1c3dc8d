// The program's timing on a fake clock: the load watchdog's checks and re-requests, the monitor's
// cycles, and the values release builds keep.
#include "schedule.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "load_watchdog.hpp"
#include "monitor/poller_core.hpp"
#include "open_gate.hpp"

namespace zel {
namespace {

using namespace std::chrono_literals;

TEST(Schedule, ReleaseValues) {
  EXPECT_EQ(RELEASE_SCHEDULE.poll_interval, 60s);
  EXPECT_EQ(RELEASE_SCHEDULE.poll_timeout, 15s);
  EXPECT_EQ(RELEASE_SCHEDULE.watchdog_spacing, 2500ms);
  EXPECT_EQ(RELEASE_SCHEDULE.watchdog_rounds, 4);
  EXPECT_EQ(RELEASE_SCHEDULE.keychain_limit, 30s);
  const ChatSchedule& chat = RELEASE_SCHEDULE.chat;
  EXPECT_EQ(chat.connect_timeout, 15s);
  EXPECT_EQ(chat.write_limit, 15s);
  EXPECT_EQ(chat.idle_check, 15s);
  EXPECT_EQ(chat.idle_limit, 75s);
  EXPECT_EQ(chat.refresh_margin, 60s);
  EXPECT_EQ(chat.refresh_retry, 20s);
  EXPECT_EQ(chat.backoff_max, 60s);
}

// Drives a watchdog the way its timer does: a look at every check time it names, the page loading
// (or not) at `loads_at`. Gives the times of the re-requests, in ms after the start.
std::vector<long> rerequests(const Schedule& s, std::optional<Millis> loads_at,
                             Millis lateness = 0ms) {
  const TimePoint t0{};
  LoadWatchdog watchdog(s, t0);
  std::vector<long> at;
  for (int guard = 0; guard < 100; ++guard) {
    const auto next = watchdog.next_check();
    if (!next) break;
    const TimePoint now = *next + lateness;
    const bool loaded = loads_at && now - t0 >= *loads_at;
    if (watchdog.check(now, loaded)) {
      at.push_back(static_cast<long>(std::chrono::duration_cast<Millis>(now - t0).count()));
    }
  }
  return at;
}

TEST(LoadWatchdog, RequestsAgainWhileNothingHasLoaded) {
  struct Row {
    const char* name;
    std::optional<Millis> loads_at;
    Millis lateness;
    std::vector<long> want;
  };
  const Row rows[] = {
      {"never loads: four re-requests, 2.5 s apart", std::nullopt, 0ms, {2500, 5000, 7500, 10000}},
      {"loaded before the first look: none", 1000ms, 0ms, {}},
      {"loaded after the second re-request: two", 6000ms, 0ms, {2500, 5000}},
      {"late looks: spaced from the look itself", std::nullopt, 100ms, {2600, 5200, 7800, 10400}},
  };
  for (const auto& r : rows)
    EXPECT_EQ(rerequests(RELEASE_SCHEDULE, r.loads_at, r.lateness), r.want) << r.name;

  Schedule quick = RELEASE_SCHEDULE;
  quick.watchdog_spacing = 1500ms;
  quick.watchdog_rounds = 2;
  EXPECT_EQ(rerequests(quick, std::nullopt), (std::vector<long>{1500, 3000}));
}

TEST(LoadWatchdog, ALookBeforeItsTimeDoesNothing) {
  const TimePoint t0{};
  LoadWatchdog watchdog(RELEASE_SCHEDULE, t0);
  EXPECT_FALSE(watchdog.check(t0 + 1s, false));
  EXPECT_EQ(watchdog.next_check(), t0 + 2500ms);
}

TEST(PollerCore, TheNextCycleBeginsAnIntervalAfterTheWorkEnded) {
  monitor::PollerCore core{60s};
  const TimePoint start{};
  // A cycle whose request took 12 s starts the pause at its end.
  EXPECT_EQ(core.next_cycle(start + 12s), start + 72s);
}

TEST(OpenGate, AFewAtOnceThenOnePerInterval) {
  OpenGate gate(3, 1000ms);
  const TimePoint t0{};
  // A flood at one moment: the burst, then nothing.
  int allowed = 0;
  for (int i = 0; i < 300; ++i) allowed += gate.allow(t0) ? 1 : 0;
  EXPECT_EQ(allowed, 3);
  EXPECT_FALSE(gate.allow(t0 + 999ms));
  EXPECT_TRUE(gate.allow(t0 + 1000ms));
  EXPECT_FALSE(gate.allow(t0 + 1500ms));
  // A long pause fills the burst again, and no more.
  allowed = 0;
  for (int i = 0; i < 10; ++i) allowed += gate.allow(t0 + 60s) ? 1 : 0;
  EXPECT_EQ(allowed, 3);
  // An open every two seconds is always allowed.
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(gate.allow(t0 + 60s + i * 2s)) << i;
}

TEST(OpenGate, TellsWhenItNextSaysYes) {
  OpenGate gate(2, 1000ms);
  const TimePoint t0 = TimePoint{} + 100s;
  EXPECT_EQ(gate.next_allowed(), TimePoint::min()) << "before the first open";
  EXPECT_TRUE(gate.allow(t0));
  EXPECT_EQ(gate.next_allowed(), TimePoint::min()) << "the burst not spent";
  EXPECT_TRUE(gate.allow(t0 + 300ms));
  const TimePoint next = gate.next_allowed();
  EXPECT_FALSE(gate.allow(next - 1ms));
  EXPECT_TRUE(gate.allow(next));
  EXPECT_FALSE(gate.allow(next));
  EXPECT_EQ(gate.next_allowed(), next + 1000ms);
}

}  // namespace
}  // namespace zel
