// The notifications' ration on a fake clock: which Notify calls go at once, which wait, and which
// notification each one replaces.
#include "notify/ration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel::notify {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// "<title>/<body> replaces <id>", one per call.
Lines lines(const std::vector<Call>& calls) {
  Lines out;
  for (const auto& call : calls) {
    out.push_back(call.notice.title + "/" + call.notice.body + " replaces " +
                  std::to_string(call.replaces_id));
  }
  return out;
}

// The tag gets a "room:" prefix while the title stays bare, so room "a" is answered as "room:a". A
// Notice built from two fields has no tag.
Notice room(const std::string& tag, const std::string& body) {
  return Notice{tag, body, "room:" + tag};
}

const TimePoint t0 = TimePoint{} + 1000s;

// The default ration lets four calls go at once and then gives one more every 250 ms.
TEST(Ration, ABurstAtOnceThenAFewEachSecond) {
  Ration ration;
  Lines went;
  for (int i = 1; i <= 10; ++i) {
    for (auto& l : lines(ration.offer({"t", std::to_string(i)}, t0))) went.push_back(l);
  }
  EXPECT_EQ(went, (Lines{"t/1 replaces 0", "t/2 replaces 0", "t/3 replaces 0", "t/4 replaces 0"}));
  EXPECT_EQ(ration.waiting(), 6u);
  // The four calls at t0 spent the burst, so the fifth notice can go 250 ms later and not a
  // millisecond sooner.
  EXPECT_EQ(ration.next_time(), t0 + 250ms);
  EXPECT_EQ(lines(ration.tick(t0 + 249ms)), Lines{});
  EXPECT_EQ(lines(ration.tick(t0 + 250ms)), Lines{"t/5 replaces 0"});
  // A late tick gives what the time since allows, in order.
  EXPECT_EQ(lines(ration.tick(t0 + 750ms)), (Lines{"t/6 replaces 0", "t/7 replaces 0"}));
  // The refills of 500 ms and 750 ms were both used by the late tick, so the next falls on the 250
  // ms grid at 1000 ms.
  EXPECT_EQ(ration.next_time(), t0 + 1000ms);
  // The long pause has refilled enough for the three that are left, and with nothing waiting there
  // is no next time.
  EXPECT_EQ(lines(ration.tick(t0 + 10s)),
            (Lines{"t/8 replaces 0", "t/9 replaces 0", "t/10 replaces 0"}));
  EXPECT_EQ(ration.next_time(), std::nullopt);
}

TEST(Ration, ATagHasOneCallInFlightAndItsNextReplacesTheIdTheServerGave) {
  struct Step {
    const char* what;
    std::vector<Call> (*act)(Ration&);
    Lines want;
  };
  // The steps share one Ration and run in order, so each relies on the state left by those before
  // it. The calls a/1, b/1, a/3 and a/4 spend the burst of four at t0, which is why a/5 has to
  // wait for the tick at 250 ms.
  const Step steps[] = {
      {"the first of room a: a new notification",
       [](Ration& r) { return r.offer(room("a", "1"), t0); },
       {"a/1 replaces 0"}},
      {"a's next while the first is unanswered waits for the answer",
       [](Ration& r) { return r.offer(room("a", "2"), t0); },
       {}},
      {"and the newest of a takes its place",
       [](Ration& r) { return r.offer(room("a", "3"), t0); },
       {}},
      {"another room goes meanwhile",
       [](Ration& r) { return r.offer(room("b", "1"), t0); },
       {"b/1 replaces 0"}},
      {"the answer for a: its newest goes, replacing the id given",
       [](Ration& r) { return r.answered("room:a", 7, t0); },
       {"a/3 replaces 7"}},
      {"an answer for a tag with no call in flight changes nothing",
       [](Ration& r) { return r.answered("room:c", 9, t0); },
       {}},
      {"a failed call keeps the id from before",
       [](Ration& r) { return r.answered("room:a", std::nullopt, t0); },
       {}},
      {"so a's next replaces it still",
       [](Ration& r) { return r.offer(room("a", "4"), t0); },
       {"a/4 replaces 7"}},
      {"the server may give another id", [](Ration& r) { return r.answered("room:a", 8, t0); }, {}},
      {"which the next one replaces (the burst spent, it waits for the time)",
       [](Ration& r) { return r.offer(room("a", "5"), t0); },
       {}},
      {"its time", [](Ration& r) { return r.tick(t0 + 250ms); }, {"a/5 replaces 8"}},
      {"untagged notices never replace and never wait for an answer",
       [](Ration& r) {
         // Refills at 500, 750 and 1000 ms have come since a/5 went, so both notices can go at
         // once. Sharing the empty tag does not make the second wait for the first.
         auto calls = r.offer({"m", "1"}, t0 + 1s);
         for (auto& call : r.offer({"m", "2"}, t0 + 1s)) calls.push_back(call);
         return calls;
       },
       {"m/1 replaces 0", "m/2 replaces 0"}},
  };
  Ration ration;
  for (const auto& step : steps) EXPECT_EQ(lines(step.act(ration)), step.want) << step.what;
  // a/5 has gone out but was never answered. With no notice waiting, time alone can release
  // nothing, so there is no next time to wake for.
  EXPECT_EQ(ration.next_time(), std::nullopt) << "only a's answer is awaited";
}

TEST(Ration, WhileTheyWaitOnlyTheNewestOfATagStaysInItsPlace) {
  // A burst of one, spent by x, makes every later offer wait, so the queue's order can be seen one
  // second at a time.
  Ration ration(1, 1s);
  EXPECT_EQ(lines(ration.offer({"x", "0"}, t0)), Lines{"x/0 replaces 0"});
  for (const auto& n : {room("a", "1"), room("b", "1"), room("a", "2"), room("c", "1"),
                        room("b", "2"), room("a", "3")}) {
    EXPECT_EQ(lines(ration.offer(n, t0)), Lines{});
  }
  // Six offers leave three entries, one for each tag: a was overwritten twice and b once.
  EXPECT_EQ(ration.waiting(), 3u);
  Lines went;
  for (int s = 1; s <= 3; ++s) {
    for (auto& l : lines(ration.tick(t0 + s * 1s))) went.push_back(l);
  }
  // b/2 was offered after c/1 but goes before it, because it took over the place b/1 held.
  EXPECT_EQ(went, (Lines{"a/3 replaces 0", "b/2 replaces 0", "c/1 replaces 0"}));
}

// A room flooded with ten thousand messages in a second, each call answered at once: a few calls,
// each replacing the one notification, and the last shows the newest message.
TEST(Ration, AFloodOfOneRoomEndsWithItsNewestMessageOnTheScreen) {
  Ration ration;
  std::vector<Call> made;
  // Records each call and answers it at once with id 42. An answer can release a newer notice of
  // the same tag, so the loop goes on until a round of answers yields no more calls.
  auto make = [&](std::vector<Call> calls, TimePoint now) {
    while (!calls.empty()) {
      std::vector<Call> more;
      for (auto& call : calls) {
        made.push_back(call);
        for (auto& c : ration.answered(call.notice.tag, 42, now)) more.push_back(c);
      }
      calls = std::move(more);
    }
  };
  // Steps of 100 microseconds spread the 10000 offers over exactly one second.
  for (int i = 1; i <= 10000; ++i) {
    const TimePoint now = t0 + i * 100us;
    make(ration.offer(room("a", std::to_string(i)), now), now);
  }
  while (const auto next = ration.next_time()) make(ration.tick(*next), *next);
  ASSERT_FALSE(made.empty());
  // The limit is the burst, the refills of one second and one call for the message still waiting
  // when the flood ends. With a burst of 4 and a refill of 250 ms that is 4 + 4 + 1 = 9.
  EXPECT_LE(made.size(), static_cast<std::size_t>(Ration::BURST + 1s / Ration::REFILL + 1));
  EXPECT_EQ(made.front().replaces_id, 0u);
  // Only the first call creates a notification; the later ones must carry the id 42 that the
  // answers gave.
  for (std::size_t i = 1; i < made.size(); ++i) EXPECT_EQ(made[i].replaces_id, 42u) << i;
  EXPECT_EQ(made.back().notice.body, "10000");
}

TEST(Ration, WhatWaitsAndWhatIsKeptIsBounded) {
  // More than MAX_WAITING at once: those that waited longest are dropped.
  Ration ration;
  // Each offer has its own tag, so none takes another's place and the queue really overflows.
  for (int i = 0; i < 100; ++i) (void)ration.offer(room(std::to_string(i), "x"), t0);
  EXPECT_EQ(ration.waiting(), Ration::MAX_WAITING);
  const auto next = ration.tick(t0 + 250ms);
  ASSERT_EQ(next.size(), 1u);
  // Titles are the offer numbers, so when the last MAX_WAITING of 0 to 99 survive, the oldest of
  // them is 100 - MAX_WAITING.
  EXPECT_EQ(next[0].notice.title, std::to_string(100 - Ration::MAX_WAITING));

  // The ids of MAX_IDS tags are kept; one more forgets the tag shown least recently.
  Ration open(1000000, 1ms);
  // Shows room n and returns the id its call replaces: 1000 + n if the room is remembered, 0 if it
  // is not. The burst of a million keeps the ration itself from delaying a call.
  const auto show = [&](int n) {
    const auto calls = open.offer(room(std::to_string(n), "x"), t0);
    EXPECT_EQ(calls.size(), 1u) << n;
    // Without this answer the tag would stay in flight and the room's next show would have to
    // wait.
    if (!calls.empty()) (void)open.answered(calls[0].notice.tag, 1000 + n, t0);
    return calls.empty() ? 0u : calls[0].replaces_id;
  };
  // Fills the table exactly, with room 0 the oldest.
  for (int n = 0; n < static_cast<int>(Ration::MAX_IDS); ++n) show(n);
  EXPECT_EQ(show(0), 1000u) << "room 0 shown again: now the most recent";
  EXPECT_EQ(show(static_cast<int>(Ration::MAX_IDS)), 0u) << "a new room";
  // Each check is itself a show and changes the order: showing room 1 stores it again and pushes
  // out room 2, by then the oldest.
  EXPECT_EQ(show(1), 0u) << "room 1, shown least recently, was forgotten";
  EXPECT_EQ(show(0), 1000u);
  EXPECT_EQ(show(2), 0u) << "forgotten to make room for room 1";
}

}  // namespace
}  // namespace zel::notify
