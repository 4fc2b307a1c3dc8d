// The chat engine on a fake clock: sign-in, refresh, one connection after another, the waits
// between them and the statuses the page sees, event by event.
#include "collab/engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collab/wire.hpp"

namespace zel::collab {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using nlohmann::json;

const char* const READY = R"({"t":"ready","me":{"id":"u1","name":"나"}})";

std::string line(const Effect& effect) {
  struct Writer {
    std::string operator()(const fx::SetStatus& s) const {
      const auto j = status_json(s.status);
      std::string text = "status " + j["state"].get<std::string>();
      if (const auto* o = std::get_if<Offline>(&s.status)) {
        text += " " + std::to_string(o->retry_secs) + " " + o->reason;
      }
      return text;
    }
    std::string operator()(const fx::ClearSession&) const { return "clear session"; }
    std::string operator()(const fx::SetMe& m) const {
      return "me " + (m.me ? compact(*m.me) : "none");
    }
    std::string operator()(const fx::Notice& n) const {
      return "notice " + n.code + (n.detail ? " " + *n.detail : "");
    }
    std::string operator()(const fx::ServerMessage& m) const {
      EXPECT_EQ(parse_frame(m.text), m.msg) << "the page gets the message as the server wrote it";
      return "server " + compact(m.msg);
    }
    std::string operator()(const fx::StartLogin&) const { return "login"; }
    std::string operator()(const fx::AbandonLogin&) const { return "abandon login"; }
    std::string operator()(const fx::StartRefresh& r) const { return "refresh " + r.refresh_token; }
    std::string operator()(const fx::SaveRefresh& s) const {
      return "save " + s.refresh_token + (s.report ? " and report" : "");
    }
    std::string operator()(const fx::ClearRefresh&) const { return "clear refresh"; }
    std::string operator()(const fx::EndSession& e) const {
      return "end session " + e.refresh_token;
    }
    std::string operator()(const fx::Connect&) const { return "connect"; }
    std::string operator()(const fx::SendFrame& s) const { return "send " + s.text; }
    std::string operator()(const fx::Disconnect& d) const {
      return d.close_frame ? "disconnect with close frame" : "disconnect";
    }
    std::string operator()(const fx::Stop&) const { return "stop"; }
  };
  return std::visit(Writer{}, effect);
}

ev::RefreshFailed network(std::string what) {
  return {false, "network: " + what};
}
const ev::RefreshFailed REJECTED{true, "invalid: HTTP 400"};

class EngineTest : public ::testing::Test {
 public:
  Lines feed(Event event) {
    Lines lines;
    for (const auto& effect : engine.handle(std::move(event), now)) lines.push_back(line(effect));
    return lines;
  }
  // Moves the clock to `at` after the start and ticks.
  Lines tick_at(Millis at) {
    now = t0 + at;
    return feed(ev::Tick{});
  }
  // Moves the clock to the engine's next deadline and ticks.
  Lines next() {
    const auto deadline = engine.next_deadline();
    EXPECT_TRUE(deadline);
    if (deadline) now = *deadline;
    return feed(ev::Tick{});
  }
  // Lets time pass up to `at` after the start, ticking at every deadline on the way, with a frame
  // from the server just before each tick so that the connection stays alive. Gives what the ticks
  // did.
  Lines live_until(Millis at) {
    Lines lines;
    for (int guard = 0; guard < 10000; ++guard) {
      const auto deadline = engine.next_deadline();
      if (!deadline || *deadline > t0 + at) break;
      now = *deadline;
      feed(ev::OtherFrame{});
      for (auto& l : feed(ev::Tick{})) lines.push_back(std::move(l));
    }
    now = std::max(now, t0 + at);
    return lines;
  }
  Millis elapsed() const { return std::chrono::duration_cast<Millis>(now - t0); }

  // Tokens numbered `n` that live `life` from now.
  Tokens tokens(int n, Millis life = 1h) {
    return {"access-" + std::to_string(n), "refresh-" + std::to_string(n), now + life};
  }

  // Starts with the stored refresh token "refresh-0" and refreshes it into tokens 1.
  void connecting(Millis life = 1h) {
    feed(ev::Started{"refresh-0"});
    feed(ev::RefreshSucceeded{tokens(1, life)});
  }
  // The connection is open and its "auth" written.
  void opened() {
    feed(ev::Opened{});
    feed(ev::FrameWritten{});
  }
  void online(Millis life = 1h) {
    connecting(life);
    opened();
    feed(ev::TextFrame{READY});
    feed(ev::FrameWritten{});
  }
  // The sign-in of the user with no stored refresh token, up to Connecting.
  void signed_in(Millis life = 1h) {
    feed(ev::Started{});
    feed(Login{});
    feed(ev::LoginSucceeded{tokens(1, life)});
    feed(ev::RefreshSaved{});
  }

  const TimePoint t0 = TimePoint{} + 100000s;
  TimePoint now = t0;
  Engine engine{RELEASE_SCHEDULE.chat};
};

TEST_F(EngineTest, WithoutAStoredTokenItWaitsSignedOutAndDropsAllButLogin) {
  EXPECT_EQ(feed(ev::Started{}), (Lines{"status loggedOut", "clear session"}));
  EXPECT_EQ(feed(Send{{{"t", "send"}}}), Lines{});
  EXPECT_EQ(feed(Logout{}), Lines{});
  EXPECT_EQ(engine.next_deadline(), std::nullopt);
  EXPECT_EQ(feed(Login{}), (Lines{"status loggingIn", "login"}));
}

TEST_F(EngineTest, CommandsBeforeTheStoredTokenIsKnownWaitForIt) {
  EXPECT_EQ(feed(Login{}), Lines{});
  EXPECT_EQ(feed(ev::Started{}),
            (Lines{"status loggedOut", "clear session", "status loggingIn", "login"}));
}

TEST_F(EngineTest, AtStartAStoredTokenIsRefreshedWithoutSigningIn) {
  struct Row {
    const char* name;
    Event outcome;
    Lines want;
  };
  const Row rows[] = {
      {"refreshed, rotated: saved, then connect",
       ev::RefreshSucceeded{tokens(1)},
       {"save refresh-1", "status connecting", "connect"}},
      {"refreshed, same refresh token: nothing saved",
       ev::RefreshSucceeded{Tokens{"access-1", "refresh-0", now + 1h}},
       {"status connecting", "connect"}},
      {"rejected: the session ends",
       REJECTED,
       {"clear refresh", "notice SESSION_ENDED", "status loggedOut", "clear session"}},
      {"network failure: wait and try again",
       network("timed out"),
       {"status offline 1 network: timed out"}},
  };
  for (const auto& r : rows) {
    engine = Engine{RELEASE_SCHEDULE.chat};
    EXPECT_EQ(feed(ev::Started{"refresh-0"}), Lines{"refresh refresh-0"}) << r.name;
    EXPECT_EQ(feed(r.outcome), r.want) << r.name;
  }
  // After the network failure the refresh is tried again when the wait is over.
  EXPECT_EQ(next(), Lines{"refresh refresh-0"});
}

TEST_F(EngineTest, ASignInStoresTheRefreshTokenAndConnects) {
  feed(ev::Started{});
  feed(Login{});
  // Another Login or a Send during the sign-in changes nothing.
  EXPECT_EQ(feed(Login{}), Lines{});
  EXPECT_EQ(feed(Send{{{"t", "send"}}}), Lines{});
  EXPECT_EQ(feed(ev::LoginSucceeded{tokens(1)}), Lines{"save refresh-1 and report"});
  // Commands wait for the keychain.
  EXPECT_EQ(feed(Logout{}), Lines{});
  EXPECT_EQ(feed(ev::RefreshSaved{}), (Lines{"status connecting", "connect"}));
  // The Logout that waited is handled once the connection is open: close, sign out.
  EXPECT_EQ(feed(ev::Opened{}), (Lines{R"(send {"t":"auth","token":"access-1"})",
                                       "disconnect with close frame", "end session refresh-1"}));
}

TEST_F(EngineTest, AKeychainThatRefusesTheNewTokenIsReportedAndTheSessionGoesOn) {
  feed(ev::Started{});
  feed(Login{});
  feed(ev::LoginSucceeded{tokens(1)});
  EXPECT_EQ(feed(ev::RefreshSaved{"the keyring is locked"}),
            (Lines{"notice KEYCHAIN the keyring is locked", "status connecting", "connect"}));
}

TEST_F(EngineTest, ASignInWhoseTokensExpireWithinAMinuteIsRefreshedBeforeConnecting) {
  feed(ev::Started{});
  feed(Login{});
  feed(ev::LoginSucceeded{tokens(1, 30s)});
  EXPECT_EQ(feed(ev::RefreshSaved{}), Lines{"refresh refresh-1"});
  EXPECT_EQ(feed(ev::RefreshSucceeded{tokens(2, 30s)}),
            (Lines{"save refresh-2", "status connecting", "connect"}));
}

TEST_F(EngineTest, AFailedSignInIsReportedAndLeavesTheUserSignedOut) {
  feed(ev::Started{});
  feed(Login{});
  EXPECT_EQ(feed(ev::LoginFailed{"cancelled"}),
            (Lines{"notice LOGIN_FAILED cancelled", "status loggedOut", "clear session"}));
}

TEST_F(EngineTest, LogoutDuringTheSignInAbandonsIt) {
  feed(ev::Started{});
  feed(Login{});
  EXPECT_EQ(feed(Logout{}), (Lines{"abandon login", "status loggedOut", "clear session"}));
  // The abandoned sign-in's outcome, should it still come, is ignored.
  EXPECT_EQ(feed(ev::LoginSucceeded{tokens(1)}), Lines{});
  EXPECT_EQ(feed(Login{}), (Lines{"status loggingIn", "login"}));
}

TEST_F(EngineTest, TheFirstReadyBringsTheUserOnlineAndSyncsOnce) {
  connecting();
  EXPECT_EQ(feed(ev::Opened{}), Lines{R"(send {"t":"auth","token":"access-1"})"});
  feed(ev::FrameWritten{});
  // Before "ready" the page's messages are lost with a notice; Login is ignored.
  EXPECT_EQ(feed(Send{{{"t", "send"}}}), Lines{"notice OFFLINE"});
  EXPECT_EQ(feed(Login{}), Lines{});
  EXPECT_EQ(feed(ev::TextFrame{READY}),
            (Lines{R"(me {"id":"u1","name":"나"})", "status online", R"(send {"t":"sync"})",
                   R"(server {"me":{"id":"u1","name":"나"},"t":"ready"})"}));
  // A second "ready" is only forwarded.
  EXPECT_EQ(feed(ev::TextFrame{R"({"t":"ready","me":{"id":"u2"}})"}),
            Lines{R"(server {"me":{"id":"u2"},"t":"ready"})"});
  EXPECT_EQ(feed(Send{{{"t", "read"}, {"seq", 3}}}), Lines{R"(send {"seq":3,"t":"read"})"});
  // Text that is not JSON is dropped; JSON without a text "t" is forwarded.
  EXPECT_EQ(feed(ev::TextFrame{"not json"}), Lines{});
  EXPECT_EQ(feed(ev::TextFrame{"[1]"}), Lines{"server [1]"});
}

// One "sync" in flight at a time, the engine's own after "ready" included: the page's "sync" is
// sent only when no "sync" of the connection waits for its "state".
TEST_F(EngineTest, AtMostOneSyncIsInFlight) {
  struct Step {
    Event event;  // a Tick comes at the engine's next deadline
    Lines want;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;  // from the first "ready", the engine's "sync" not yet written
  };
  const Event page_sync = Send{{{"t", "sync"}}};
  const Event state = ev::TextFrame{R"({"t":"state"})"};
  const std::string sent_sync = R"(send {"t":"sync"})";
  const std::string got_state = R"(server {"t":"state"})";
  const Row rows[] = {
      {"the page's sync while the engine's is unanswered", {{page_sync, {}}}},
      {"a sync with more members is a sync too", {{Send{{{"t", "sync"}, {"cid", "c1"}}}, {}}}},
      {"the state answers it: the page's next sync goes, and then waits for its own state",
       {{state, {got_state}},
        {page_sync, {sent_sync}},
        {page_sync, {}},
        {page_sync, {}},
        {state, {got_state}},
        {page_sync, {sent_sync}}}},
      {"other messages go meanwhile",
       {{Send{{{"t", "read"}, {"seq", 1}}}, {R"(send {"seq":1,"t":"read"})"}}}},
      {"the engine's sync could not be written: no state will come, the page's goes",
       {{ev::WriteFailed{}, {}}, {page_sync, {sent_sync}}}},
      {"a new connection sends its own sync whatever the last one had in flight",
       {{ev::FrameWritten{}, {}},
        {ev::StreamEnded{}, {"disconnect", "status offline 1 연결 끊김"}},
        {ev::Tick{}, {"status connecting", "connect"}},
        {ev::Opened{}, {R"(send {"t":"auth","token":"access-1"})"}},
        {ev::TextFrame{READY},
         {R"(me {"id":"u1","name":"나"})", "status online", sent_sync,
          R"(server {"me":{"id":"u1","name":"나"},"t":"ready"})"}},
        {page_sync, {}}}},
  };
  for (const auto& r : rows) {
    engine = Engine{RELEASE_SCHEDULE.chat};
    now = t0;
    connecting();
    opened();
    feed(ev::TextFrame{READY});
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
      const Step& step = r.steps[i];
      if (std::holds_alternative<ev::Tick>(step.event)) now = *engine.next_deadline();
      EXPECT_EQ(feed(step.event), step.want) << r.name << ", step " << i;
    }
  }
}

TEST_F(EngineTest, AReadyWithoutMeLeavesMeUnset) {
  connecting();
  opened();
  EXPECT_EQ(feed(ev::TextFrame{R"({"t":"ready"})"}),
            (Lines{"me none", "status online", R"(send {"t":"sync"})", R"(server {"t":"ready"})"}));
}

TEST_F(EngineTest, CommandsDuringTheOpeningHandshakeAreHandledWhenItEnds) {
  connecting();
  EXPECT_EQ(feed(Send{{{"t", "send"}}}), Lines{});
  EXPECT_EQ(feed(ev::OpenFailed{"connection refused"}),
            (Lines{"disconnect", "status offline 1 connection refused", "notice OFFLINE"}));
}

TEST_F(EngineTest, HowAConnectionEndsDecidesWhatFollows) {
  struct Row {
    const char* name;
    bool ready;
    Event end;
    Lines want;
  };
  const std::string long_error(200, 'e');
  const Row rows[] = {
      {"open fails",
       false,
       ev::OpenFailed{"no route"},
       {"disconnect", "status offline 1 no route"}},
      {"the stream ends", true, ev::StreamEnded{}, {"disconnect", "status offline 1 연결 끊김"}},
      {"read error, cut to 160 characters",
       true,
       ev::ReadFailed{long_error},
       {"disconnect", "status offline 1 " + long_error.substr(0, 160)}},
      {"close with another code",
       true,
       ev::CloseFrame{1000},
       {"disconnect", "status offline 1 서버가 연결을 닫음"}},
      {"close without a code",
       false,
       ev::CloseFrame{},
       {"disconnect", "status offline 1 서버가 연결을 닫음"}},
      {"close 4403", true, ev::CloseFrame{4403}, {"disconnect", "status forbidden"}},
      {"close 4401: refresh, status unchanged",
       true,
       ev::CloseFrame{4401},
       {"disconnect", "refresh refresh-1"}},
      {"close 4401 before ready", false, ev::CloseFrame{4401}, {"disconnect", "refresh refresh-1"}},
      {"a relayed message cannot be written",
       true,
       ev::WriteFailed{},
       {"disconnect", "status offline 1 보내기 실패"}},
  };
  for (const auto& r : rows) {
    engine = Engine{RELEASE_SCHEDULE.chat};
    if (r.ready) {
      online();
      feed(Send{{{"t", "ping"}}});
    } else {
      connecting();
      if (!std::holds_alternative<ev::OpenFailed>(r.end)) opened();
    }
    EXPECT_EQ(feed(r.end), r.want) << r.name;
  }
}

TEST_F(EngineTest, AFailedSyncDoesNotEndTheConnection) {
  connecting();
  opened();
  feed(ev::TextFrame{READY});
  EXPECT_EQ(feed(ev::WriteFailed{}), Lines{});
}

TEST_F(EngineTest, AnAuthThatCannotBeWrittenEndsTheConnection) {
  connecting();
  feed(ev::Opened{});
  EXPECT_EQ(feed(ev::WriteFailed{}), (Lines{"disconnect", "status offline 1 보내기 실패"}));
}

TEST_F(EngineTest, Close4401RefreshesAndConnectsAgainAtOnce) {
  online();
  feed(ev::CloseFrame{4401});
  EXPECT_EQ(feed(ev::RefreshSucceeded{tokens(2)}),
            (Lines{"save refresh-2", "status connecting", "connect"}));
  EXPECT_EQ(feed(ev::Opened{}), Lines{R"(send {"t":"auth","token":"access-2"})"});
}

TEST_F(EngineTest, Close4401WhoseRefreshIsRejectedSignsOut) {
  online();
  feed(ev::CloseFrame{4401});
  EXPECT_EQ(feed(REJECTED),
            (Lines{"clear refresh", "notice SESSION_ENDED", "status loggedOut", "clear session"}));
}

TEST_F(EngineTest, TheWaitsGrowToAMinute) {
  connecting();
  std::vector<std::string> statuses;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto lines = feed(ev::OpenFailed{"refused"});
    statuses.push_back(lines.back());
    EXPECT_EQ(next(), (Lines{"status connecting", "connect"}));
  }
  EXPECT_EQ(statuses, (Lines{"status offline 1 refused", "status offline 2 refused",
                             "status offline 4 refused", "status offline 8 refused",
                             "status offline 16 refused", "status offline 32 refused",
                             "status offline 60 refused", "status offline 60 refused"}));
  // The last wait took its full 60 seconds, no more and no less.
  EXPECT_EQ(elapsed(), (1 + 2 + 4 + 8 + 16 + 32 + 60 + 60) * 1s);
}

TEST_F(EngineTest, LoginDuringAWaitTriesAgainAtOnceAndStartsTheWaitsOver) {
  connecting();
  for (int attempt = 0; attempt < 7; ++attempt) {
    feed(ev::OpenFailed{"refused"});
    if (attempt < 6) next();
  }
  EXPECT_EQ(engine.next_deadline(), now + 60s);
  now += 5s;
  EXPECT_EQ(feed(Login{}), (Lines{"status connecting", "connect"}));
  EXPECT_EQ(feed(ev::OpenFailed{"refused"}), (Lines{"disconnect", "status offline 1 refused"}));
}

TEST_F(EngineTest, DuringAWaitSendGivesANoticeAndLogoutSignsOut) {
  online();
  feed(ev::StreamEnded{});
  const auto until = engine.next_deadline();
  now += 500ms;
  EXPECT_EQ(feed(Send{{{"t", "send"}}}), Lines{"notice OFFLINE"});
  EXPECT_EQ(engine.next_deadline(), until);
  EXPECT_EQ(feed(Logout{}), Lines{"end session refresh-1"});
  // The provider's answer comes whatever it was; then the stored token goes.
  EXPECT_EQ(feed(ev::SessionEndedAtProvider{}),
            (Lines{"clear refresh", "status loggedOut", "clear session"}));
}

TEST_F(EngineTest, LogoutInAConnectionClosesItAndSignsOut) {
  online();
  EXPECT_EQ(feed(Logout{}), (Lines{"disconnect with close frame", "end session refresh-1"}));
  // Commands wait for the sign-out.
  EXPECT_EQ(feed(Login{}), Lines{});
  EXPECT_EQ(
      feed(ev::SessionEndedAtProvider{}),
      (Lines{"clear refresh", "status loggedOut", "clear session", "status loggingIn", "login"}));
}

TEST_F(EngineTest, ForbiddenWaitsForTheUserAndThenSignsOut) {
  online();
  feed(ev::CloseFrame{4403});
  EXPECT_EQ(engine.next_deadline(), std::nullopt);
  EXPECT_EQ(feed(Send{{{"t", "send"}}}), Lines{});
  EXPECT_EQ(feed(Login{}), Lines{"end session refresh-1"});
  EXPECT_EQ(feed(ev::SessionEndedAtProvider{}),
            (Lines{"clear refresh", "status loggedOut", "clear session"}));
}

TEST_F(EngineTest, ASilentServerIsLeftAtTheFirstCheckThatFindsMoreThan75Seconds) {
  connecting();
  opened();
  now += 1s;
  feed(ev::TextFrame{READY});
  feed(ev::FrameWritten{});
  // Checks every 15 s from the start; the one at 75 s finds 74 s of silence.
  Lines lines;
  while ((lines = next()).empty()) {
  }
  EXPECT_EQ(lines, (Lines{"disconnect", "status offline 1 응답 없음"}));
  EXPECT_EQ(elapsed(), 90s);
}

TEST_F(EngineTest, AnyFrameKeepsTheConnectionAlive) {
  online();
  for (int i = 1; i <= 20; ++i) {
    now = t0 + i * 70s;
    feed(i % 2 ? Event{ev::OtherFrame{}} : Event{ev::TextFrame{R"({"t":"presence"})"}});
    tick_at(i * 70s + 5s);
  }
  EXPECT_EQ(tick_at(20 * 70s + 15s), Lines{});
}

TEST_F(EngineTest, DataNoticedLateCountsFromWhenItCame) {
  struct Row {
    const char* name;
    std::optional<Millis> came;  // after the start; noticed 15 s after the start
    Millis dropped;
  };
  const Row rows[] = {
      {"noticed when it came", std::nullopt, 105s},
      {"came at 1 s: the check at 90 s finds 89 s of silence", 1s, 90s},
      {"a time still to come counts as now", 30s, 105s},
  };
  for (const auto& r : rows) {
    engine = Engine{RELEASE_SCHEDULE.chat};
    now = t0;
    online();
    now = t0 + 15s;
    feed(ev::OtherFrame{r.came ? std::optional(t0 + *r.came) : std::nullopt});
    Lines lines;
    while ((lines = next()).empty()) {
    }
    EXPECT_EQ(lines, (Lines{"disconnect", "status offline 1 응답 없음"})) << r.name;
    EXPECT_EQ(elapsed(), r.dropped) << r.name;
  }
}

TEST_F(EngineTest, TokensAreRefreshedAMinuteBeforeTheyExpireOnTheSameConnection) {
  online(10min);
  EXPECT_EQ(live_until(9min), Lines{"refresh refresh-1"});
  EXPECT_EQ(elapsed(), 9min);
  // While the refresh runs, nothing is read, no command is taken and no timer runs.
  EXPECT_EQ(engine.next_deadline(), std::nullopt);
  EXPECT_EQ(feed(ev::TextFrame{R"({"t":"presence"})"}), Lines{});
  EXPECT_EQ(feed(Send{{{"t", "send"}}}), Lines{});
  EXPECT_EQ(feed(ev::RefreshSucceeded{tokens(2, 10min)}),
            (Lines{"save refresh-2", R"(send {"t":"auth","token":"access-2"})",
                   R"(server {"t":"presence"})", R"(send {"t":"send"})"}));
}

TEST_F(EngineTest, ARefreshRejectedInAConnectionEndsTheSession) {
  online(2min);
  EXPECT_EQ(live_until(1min), Lines{"refresh refresh-1"});
  feed(ev::TextFrame{R"({"t":"presence"})"});
  EXPECT_EQ(feed(REJECTED), (Lines{"clear refresh", "notice SESSION_ENDED",
                                   "disconnect with close frame", "status offline 1 세션 끝남"}));
  // Login during that wait only ends it early; no tokens are left.
  EXPECT_EQ(feed(Login{}), (Lines{"status loggedOut", "clear session"}));
}

TEST_F(EngineTest, ARefreshRejectedInAConnectionShowsSignedOutAfterTheWait) {
  online(2min);
  live_until(1min);
  feed(REJECTED);
  EXPECT_EQ(next(), (Lines{"status loggedOut", "clear session"}));
}

TEST_F(EngineTest, ATransientRefreshFailureIsRetriedEvery20SecondsOnline) {
  online(10min);
  live_until(9min);
  EXPECT_EQ(feed(network("down")), Lines{});
  EXPECT_EQ(live_until(9min + 19s), Lines{});
  EXPECT_EQ(live_until(9min + 20s), Lines{"refresh refresh-1"});
}

// Tokens that live less than the refresh margin are not refreshed again and again.
TEST_F(EngineTest, ShortLivedTokensAreRefreshedNoMoreThanEvery20Seconds) {
  online(30s);  // refreshed at t0
  std::vector<Millis> refreshes;
  for (int i = 0; i < 40 && refreshes.size() < 3; ++i) {
    feed(ev::OtherFrame{});
    const auto lines = next();
    if (lines == Lines{"refresh refresh-1"} || lines == Lines{"refresh refresh-2"}) {
      refreshes.push_back(elapsed());
      feed(ev::RefreshSucceeded{Tokens{"access-2", "refresh-2", now + 30s}});
      feed(ev::FrameWritten{});
    }
  }
  EXPECT_EQ(refreshes, (std::vector<Millis>{20s, 40s, 60s}));
}

// A transient failure leaves the tokens' expiry as it was, so no later connection starts with an
// access token that has already expired.
TEST_F(EngineTest, ATransientRefreshFailureKeepsTheTokensRealExpiry) {
  online(2min);
  live_until(1min);
  feed(network("down"));
  // The tokens expire at 2 min: 59 s left is too little to connect with.
  now = t0 + 1min + 1s;
  feed(ev::StreamEnded{});
  EXPECT_EQ(next(), Lines{"refresh refresh-1"});
}

// A server that rejects every token with 4401 is dialled again only after the waits.
TEST_F(EngineTest, FreshTokensRejectedAgainBeforeReadyCountAsAClosedConnection) {
  online();
  feed(ev::CloseFrame{4401});
  feed(ev::RefreshSucceeded{tokens(2)});
  opened();
  EXPECT_EQ(feed(ev::CloseFrame{4401}),
            (Lines{"disconnect", "status offline 1 서버가 연결을 닫음"}));
  // After the wait one 4401 again leads to a refresh, a second one to the next, longer wait.
  EXPECT_EQ(next(), (Lines{"status connecting", "connect"}));
  opened();
  EXPECT_EQ(feed(ev::CloseFrame{4401}), (Lines{"disconnect", "refresh refresh-2"}));
  feed(ev::RefreshSucceeded{tokens(3)});
  opened();
  EXPECT_EQ(feed(ev::CloseFrame{4401}),
            (Lines{"disconnect", "status offline 2 서버가 연결을 닫음"}));
}

// A 4401 on the connection that followed a 4401 goes through the waits, "ready" or not, unless
// that connection stayed ready for the longest wait.
TEST_F(EngineTest, A4401SoonAfterA4401GoesThroughTheWaits) {
  struct Row {
    const char* name;
    bool ready;
    Millis lived;  // from "ready" (or from the opening) to the close
    Lines want;
  };
  const Lines wait{"disconnect", "status offline 1 서버가 연결을 닫음"};
  const Row rows[] = {
      {"before ready", false, 1s, wait},
      {"right after ready", true, 0s, wait},
      {"ready for less than the longest wait", true, 59s, wait},
      {"ready for the longest wait: steady, refreshed again",
       true,
       60s,
       {"disconnect", "refresh refresh-2"}},
  };
  for (const auto& r : rows) {
    engine = Engine{RELEASE_SCHEDULE.chat};
    now = t0;
    online();
    feed(ev::CloseFrame{4401});
    feed(ev::RefreshSucceeded{tokens(2)});
    opened();
    if (r.ready) {
      feed(ev::TextFrame{READY});
      feed(ev::FrameWritten{});
    }
    live_until(elapsed() + r.lived);
    EXPECT_EQ(feed(ev::CloseFrame{4401}), r.want) << r.name;
  }
}

// A server that closes every connection with 4401 right after "ready": a refresh and a connection
// at once, then a wait, each longer than the one before.
TEST_F(EngineTest, AServerThatRejectsEveryConnectionAfterReadyIsDialledAtThePaceOfTheWaits) {
  online();
  Lines ends;
  int refreshed = 1;
  for (int n = 0; n < 6; ++n) {
    const auto lines = feed(ev::CloseFrame{4401});
    ends.push_back(lines.back());
    if (lines.back().starts_with("refresh")) {
      feed(ev::RefreshSucceeded{tokens(++refreshed)});
    } else {
      next();
    }
    opened();
    feed(ev::TextFrame{READY});
    feed(ev::FrameWritten{});
  }
  EXPECT_EQ(ends, (Lines{"refresh refresh-1", "status offline 1 서버가 연결을 닫음",
                         "refresh refresh-2", "status offline 2 서버가 연결을 닫음",
                         "refresh refresh-3", "status offline 4 서버가 연결을 닫음"}));
  EXPECT_EQ(elapsed(), (1 + 2 + 4) * 1s);
}

// "ready" alone does not start the waits over: a server that closes every connection right after
// "ready" is not dialled again every second.
TEST_F(EngineTest, OnlyAConnectionReadyForAMinuteStartsTheWaitsOver) {
  Lines waits;
  connecting();
  for (int attempt = 0; attempt < 4; ++attempt) {
    opened();
    feed(ev::TextFrame{READY});
    now += 10s;
    waits.push_back(feed(ev::StreamEnded{}).back());
    next();
  }
  EXPECT_EQ(waits, (Lines{"status offline 1 연결 끊김", "status offline 2 연결 끊김",
                          "status offline 4 연결 끊김", "status offline 8 연결 끊김"}));
  opened();
  feed(ev::TextFrame{READY});
  feed(ev::FrameWritten{});
  const TimePoint ready_at = now;
  while (now < ready_at + 60s) next();
  now += 1s;
  EXPECT_EQ(feed(ev::StreamEnded{}), (Lines{"disconnect", "status offline 1 연결 끊김"}));
}

// The wait for "ready" after "auth", and for a frame to be written, are limited.
TEST_F(EngineTest, ReadyMustComeWithin15SecondsOfAuth) {
  connecting();
  opened();
  feed(ev::OtherFrame{});
  EXPECT_EQ(next(), (Lines{"disconnect", "status offline 1 연결 시간 초과"}));
  EXPECT_EQ(elapsed(), 15s);
}

TEST_F(EngineTest, TheOpeningHandshakeMayTake15Seconds) {
  connecting();
  EXPECT_EQ(next(), (Lines{"disconnect", "status offline 1 연결 시간 초과"}));
  EXPECT_EQ(elapsed(), 15s);
  // The attempt's late outcome is ignored.
  EXPECT_EQ(feed(ev::Opened{}), Lines{});
}

TEST_F(EngineTest, AFrameNotWrittenWithin15SecondsEndsTheConnection) {
  online();
  live_until(20s);
  feed(Send{{{"t", "send"}}});
  EXPECT_EQ(live_until(34s), Lines{});
  EXPECT_EQ(live_until(35s), (Lines{"disconnect", "status offline 1 보내기 실패"}));
}

TEST_F(EngineTest, AMessageWithACidMustBeAnsweredWithin15Seconds) {
  const json send{{"t", "send"}, {"room", "r1"}, {"body", "hi"}, {"cid", "c1"}};
  struct Row {
    const char* name;
    json msg;
    std::optional<std::string> answer;  // the server's frame 10 s after the send
    Lines at_35s;                       // what happens 15 s after the send
  };
  const Row rows[] = {
      {"answered with sent", send, R"({"t":"sent","cid":"c1","msg":{}})", {}},
      {"answered with an error", send, R"({"t":"error","code":"RATE_LIMIT","cid":"c1"})", {}},
      {"never answered", send, std::nullopt, {"disconnect", "status offline 1 보내기 실패"}},
      {"another message answered",
       send,
       R"({"t":"sent","cid":"c2"})",
       {"disconnect", "status offline 1 보내기 실패"}},
      {"no cid: written is delivered",
       json{{"t", "read"}, {"room", "r1"}, {"seq", 3}},
       std::nullopt,
       {}},
      {"an empty cid counts as none", json{{"t", "send"}, {"cid", ""}}, std::nullopt, {}},
  };
  for (const auto& r : rows) {
    engine = Engine{RELEASE_SCHEDULE.chat};
    now = t0;
    online();
    live_until(20s);
    feed(Send{r.msg});
    // The socket took the frame: written, but not yet answered.
    feed(ev::FrameWritten{});
    live_until(30s);
    if (r.answer) feed(ev::TextFrame{*r.answer});
    EXPECT_EQ(live_until(34s), Lines{}) << r.name;
    EXPECT_EQ(live_until(35s), r.at_35s) << r.name;
  }
}

TEST_F(EngineTest, AMessageSentAgainUnderItsCidKeepsItsFirstSendTime) {
  online();
  live_until(20s);
  const json send{{"t", "send"}, {"cid", "c1"}};
  feed(Send{send});
  feed(ev::FrameWritten{});
  live_until(30s);
  feed(Send{send});
  feed(ev::FrameWritten{});
  EXPECT_EQ(live_until(35s), (Lines{"disconnect", "status offline 1 보내기 실패"}));
}

// A closed command channel means the program is ending: the engine stops at once and keeps the
// stored sign-in.
TEST_F(EngineTest, AClosedChannelStopsAtOnceWithoutSigningOut) {
  struct Row {
    const char* name;
    void (*to)(EngineTest&);
    Lines want;
  };
  const Row rows[] = {
      {"signed out", [](EngineTest& t) { t.feed(ev::Started{}); }, {"stop"}},
      {"signing in",
       [](EngineTest& t) {
         t.feed(ev::Started{});
         t.feed(Login{});
       },
       {"abandon login", "stop"}},
      {"refreshing before connecting",
       [](EngineTest& t) { t.feed(ev::Started{"refresh-0"}); },
       {"stop"}},
      {"opening", [](EngineTest& t) { t.connecting(); }, {"disconnect", "stop"}},
      {"online", [](EngineTest& t) { t.online(); }, {"disconnect", "stop"}},
      {"refreshing online",
       [](EngineTest& t) {
         t.online(30s);
         t.live_until(20s);
       },
       {"disconnect", "stop"}},
      {"waiting",
       [](EngineTest& t) {
         t.online();
         t.feed(ev::StreamEnded{});
       },
       {"stop"}},
      {"forbidden",
       [](EngineTest& t) {
         t.online();
         t.feed(ev::CloseFrame{4403});
       },
       {"stop"}},
  };
  for (const auto& r : rows) {
    engine = Engine{RELEASE_SCHEDULE.chat};
    now = t0;
    r.to(*this);
    EXPECT_EQ(feed(ev::ChannelClosed{}), r.want) << r.name;
    EXPECT_TRUE(engine.stopped()) << r.name;
    EXPECT_EQ(engine.next_deadline(), std::nullopt) << r.name;
    EXPECT_EQ(feed(ev::Tick{}), Lines{}) << r.name;
    EXPECT_EQ(feed(Login{}), Lines{}) << r.name;
  }
}

TEST_F(EngineTest, AShorterScheduleShortensTheWaits) {
  ChatSchedule quick = RELEASE_SCHEDULE.chat;
  quick.backoff_max = 4s;
  quick.idle_check = 1s;
  quick.idle_limit = 3s;
  engine = Engine{quick};
  connecting();
  Lines waits;
  for (int attempt = 0; attempt < 4; ++attempt) {
    waits.push_back(feed(ev::OpenFailed{"x"}).back());
    next();
  }
  EXPECT_EQ(waits, (Lines{"status offline 1 x", "status offline 2 x", "status offline 4 x",
                          "status offline 4 x"}));
  opened();
  feed(ev::TextFrame{READY});
  feed(ev::FrameWritten{});
  const TimePoint ready_at = now;
  while (next().empty()) {
  }
  EXPECT_EQ(now - ready_at, 4s);
}

}  // namespace
}  // namespace zel::collab
