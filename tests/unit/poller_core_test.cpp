/*
 * Checks how the poller core turns poll results into notices and a tray state. The tests feed a
 * core summaries, failures or a missing token, then read what it returns along with baseline() and
 * last_seen(). A summary that arrives while baseline() is true raises no notices and only records
 * statuses; a later one is compared with those recorded, so the order of calls decides the
 * outcome.
 */
#include "monitor/poller_core.hpp"

#include <gtest/gtest.h>

namespace zel::monitor {
namespace {

// The default counts need not match the rows; tests that check the numbers in the tray text pass
// their own.
Summary summary(std::vector<ClusterRow> rows, Counts counts = {1, 1}) {
  return {counts, std::move(rows)};
}

// The last field is false here, while the states expected after a refusal or a summary carry true.
const TrayState UNCONFIGURED{
    TrayLevel::Normal, "ZelConsole — 모니터링 미설정(트레이에서 토큰 붙여넣기)", {}, false};
const TrayState REFUSED{TrayLevel::Reauth, "재인증 필요 — 토큰 만료/폐기", {}, true};
const Lead CONSOLE{Lead::To::Console};

TEST(PollerCore, FirstSummaryOnlySeedsAndShows) {
  PollerCore core{std::chrono::seconds(60)};
  EXPECT_TRUE(core.baseline());
  const std::vector<ClusterRow> rows{{"a", "A", "ERROR"}, {"b", "B", "UPDATING"}};
  auto out = core.on_summary(summary(rows, {3, 7}));
  EXPECT_TRUE(out.notices.empty());
  // The text takes its numbers from the counts, 3 and 7, not from the two rows. One row in ERROR
  // is enough for Failing, even beside one that is UPDATING.
  EXPECT_EQ(out.tray, (TrayState{TrayLevel::Failing, "클러스터 3 · 노드 7", rows, true}));
  EXPECT_FALSE(core.baseline());
  EXPECT_EQ(core.last_seen(),
            (std::map<std::string, std::string>{{"a", "ERROR"}, {"b", "UPDATING"}}));
}

TEST(PollerCore, LaterSummariesRaiseNotices) {
  PollerCore core{std::chrono::seconds(60)};
  core.on_summary(summary({{"a", "A", "UPDATING"}, {"b", "B", "ACTIVE"}}));
  // Leaving b out of the list is what makes it count as removed.
  auto out = core.on_summary(summary({{"a", "A", "ACTIVE"}}, {1, 2}));
  EXPECT_EQ(out.notices,
            (std::vector<Notice>{
                {"✅ 준비 완료", "A 이(가) 준비되었습니다.", "", CONSOLE},
                {"🗑 삭제됨", "클러스터가 목록에서 제거되었습니다.", "", CONSOLE}}));
  EXPECT_EQ(out.tray,
            (TrayState{TrayLevel::Normal, "클러스터 1 · 노드 2", {{"a", "A", "ACTIVE"}}, true}));
}

TEST(PollerCore, OutageChangesNothingAndChangesAreNoticedAfterwards) {
  PollerCore core{std::chrono::seconds(60)};
  core.on_summary(summary({{"a", "A", "ACTIVE"}, {"b", "B", "ACTIVE"}}));
  for (int i = 0; i < 3; ++i) {
    auto out = core.on_failure(FetchErr::Transient);
    EXPECT_TRUE(out.notices.empty());
    EXPECT_EQ(out.tray, std::nullopt) << "the tray keeps what it shows";
  }
  EXPECT_FALSE(core.baseline());
  EXPECT_EQ(core.last_seen().size(), 2u);
  // The comparison is with the statuses from before the three failures: a went from ACTIVE to
  // ERROR and gives one notice, b is unchanged and gives none.
  auto out = core.on_summary(summary({{"a", "A", "ERROR"}, {"b", "B", "ACTIVE"}}));
  EXPECT_EQ(out.notices, (std::vector<Notice>{{"⚠️ 클러스터 오류",
                                               "A 이(가) 오류 상태입니다.", "", CONSOLE}}));
}

TEST(PollerCore, RefusalShowsReauthAndTheNextSummaryIsSilent) {
  PollerCore core{std::chrono::seconds(60)};
  core.on_summary(summary({{"a", "A", "ACTIVE"}}));
  auto refused = core.on_failure(FetchErr::Rejected);
  EXPECT_TRUE(refused.notices.empty());
  EXPECT_EQ(refused.tray, REFUSED);
  EXPECT_TRUE(core.baseline());
  EXPECT_EQ(core.last_seen().size(), 1u) << "a refusal keeps last_seen";
  auto out = core.on_summary(summary({{"a", "A", "ERROR"}}));
  EXPECT_TRUE(out.notices.empty());
  ASSERT_TRUE(out.tray.has_value());
  EXPECT_EQ(out.tray->level, TrayLevel::Failing);
  // One notice here shows that the silent summary still recorded ERROR and ended the baseline, so
  // ACTIVE counts as a change.
  EXPECT_EQ(core.on_summary(summary({{"a", "A", "ACTIVE"}})).notices.size(), 1u);
}

TEST(PollerCore, NoTokenEmptiesLastSeenSoALaterTokenStartsSilently) {
  PollerCore core{std::chrono::seconds(60)};
  core.on_summary(summary({{"a", "A", "ACTIVE"}}));
  auto out = core.on_no_token();
  EXPECT_TRUE(out.notices.empty());
  EXPECT_EQ(out.tray, UNCONFIGURED);
  EXPECT_TRUE(core.last_seen().empty());
  EXPECT_TRUE(core.baseline());
  EXPECT_TRUE(core.on_summary(summary({})).notices.empty()) << "no removal notice";
}

TEST(PollerCore, RepeatedIdKeepsTheLaterStatus) {
  PollerCore core{std::chrono::seconds(60)};
  core.on_summary(summary({{"a", "A", "ERROR"}, {"a", "A", "ACTIVE"}}));
  EXPECT_EQ(core.last_seen().at("a"), "ACTIVE");
}

}  // namespace
}  // namespace zel::monitor
