#include "tray_menu.hpp"

#include <gtest/gtest.h>

namespace zel {

void PrintTo(const MenuEntry& e, std::ostream* os) {
  if (e.kind == MenuEntry::Kind::Separator) {
    *os << "----";
  } else {
    *os << e.id << ": " << e.text << (e.enabled ? "" : " (disabled)");
  }
}

namespace {

MenuEntry item(const char* id, const std::string& text) {
  return {MenuEntry::Kind::Item, id, text, true};
}
MenuEntry line(const std::string& id, const std::string& text) {
  return {MenuEntry::Kind::Item, id, text, false};
}
const MenuEntry SEP{MenuEntry::Kind::Separator, "", "", false};

std::vector<MenuEntry> console_items(bool korean) {
  return {item("open", "콘솔 열기"), item("chat", korean ? "대화" : "Chat"),
          item("reload", "새로고침"), item("logout", "로그아웃 / 재로그인")};
}

std::vector<MenuEntry> concat(std::initializer_list<std::vector<MenuEntry>> parts) {
  std::vector<MenuEntry> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(FirstMenu, InBothLanguages) {
  for (bool korean : {true, false}) {
    EXPECT_EQ(first_menu(korean), concat({console_items(korean), {SEP, item("quit", "종료")}}))
        << korean;
  }
}

TEST(MonitorMenu, EmptyListWithoutToken) {
  EXPECT_EQ(monitor_menu("ZelConsole — 모니터링 미설정(트레이에서 토큰 붙여넣기)", {}, false, true),
            concat({{line("hdr", "ZelConsole — 모니터링 미설정(트레이에서 토큰 붙여넣기)"), SEP},
                    console_items(true),
                    {SEP, item("paste_token", "모니터링 토큰 붙여넣기 (클립보드)"), SEP,
                     item("quit", "종료")}}));
}

TEST(MonitorMenu, ClustersWithToken) {
  const std::vector<ClusterRow> rows{{"c1", "prod", "ACTIVE"}, {"c2", "edge", "MIGRATING"}};
  EXPECT_EQ(monitor_menu("클러스터 2 · 노드 5", rows, true, false),
            concat({{line("hdr", "클러스터 2 · 노드 5"), SEP, line("cl:c1", "🟢 prod — 정상"),
                     line("cl:c2", "🟡 edge — MIGRATING"), SEP},
                    console_items(false),
                    {SEP, item("paste_token", "모니터링 토큰 교체 (클립보드)"),
                     item("stop_monitor", "모니터링 끄기"), SEP, item("quit", "종료")}}));
}

TEST(MonitorMenu, ListsAtMostTwelveClusters) {
  std::vector<ClusterRow> rows;
  for (int i = 1; i <= 13; ++i) rows.push_back({"id" + std::to_string(i), "c", "ACTIVE"});
  const auto menu = monitor_menu("클러스터 13 · 노드 40", rows, true, true);
  ASSERT_EQ(menu.size(), 2u + 12u + 1u + 4u + 1u + 2u + 1u + 1u);
  EXPECT_EQ(menu[0], line("hdr", "클러스터 13 · 노드 40"));
  EXPECT_EQ(menu[2].id, "cl:id1");
  EXPECT_EQ(menu[13].id, "cl:id12");
  EXPECT_EQ(menu[14], SEP);
  EXPECT_EQ(menu[15].id, "open");
}

TEST(TrayUnread, TheChatItemAndTheTooltipCountUnreadMessages) {
  struct Row {
    bool korean;
    std::size_t unread;
    const char* item;
    const char* tooltip;  // on the base "ZelConsole"
  };
  const Row rows[] = {
      {true, 0, "대화", "ZelConsole"},
      {false, 0, "Chat", "ZelConsole"},
      {true, 1, "대화 (1)", "ZelConsole\n읽지 않은 메시지 1개"},
      {false, 1, "Chat (1)", "ZelConsole\n1 unread message"},
      {true, 3, "대화 (3)", "ZelConsole\n읽지 않은 메시지 3개"},
      {false, 3, "Chat (3)", "ZelConsole\n3 unread messages"},
      {true, 99, "대화 (99)", "ZelConsole\n읽지 않은 메시지 99개"},
      {true, 100, "대화 (99+)", "ZelConsole\n읽지 않은 메시지 99+개"},
      {false, 12000, "Chat (99+)", "ZelConsole\n99+ unread messages"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(chat_item_text(r.korean, r.unread), r.item) << r.unread;
    EXPECT_EQ(tray_tooltip("ZelConsole", r.unread, r.korean), r.tooltip) << r.unread;
  }
}

TEST(TrayUnread, BothMenusShowTheCountOnTheChatItemAlone) {
  for (bool korean : {true, false}) {
    auto items = console_items(korean);
    items[1].text = korean ? "대화 (2)" : "Chat (2)";
    EXPECT_EQ(first_menu(korean, 2), concat({items, {SEP, item("quit", "종료")}})) << korean;
    EXPECT_EQ(monitor_menu("클러스터 0 · 노드 0", {}, false, korean, 2),
              concat({{line("hdr", "클러스터 0 · 노드 0"), SEP},
                      items,
                      {SEP, item("paste_token", "모니터링 토큰 붙여넣기 (클립보드)"), SEP,
                       item("quit", "종료")}}))
        << korean;
  }
}

TEST(StatusDisplay, KnownAndUnknownStatuses) {
  struct Row {
    const char* status;
    const char* line;
  };
  const Row rows[] = {
      {"ACTIVE", "🟢 n — 정상"},
      {"ERROR", "🔴 n — 오류"},
      {"DELETING", "⚪ n — 삭제 중"},
      {"UPDATING", "🟡 n — 업데이트"},
      {"REQUESTED", "🟡 n — 요청됨"},
      {"PROVISIONING", "🟡 n — 프로비저닝"},
      {"BOOTSTRAPPING", "🟡 n — 부트스트랩"},
      {"INSTALLING_ADDONS", "🟡 n — 애드온 설치"},
      {"active", "🟡 n — active"},
      {"SCALING_UP", "🟡 n — SCALING_UP"},
      {"", "🟡 n — "},
  };
  for (const auto& r : rows) EXPECT_EQ(cluster_line({"i", "n", r.status}), r.line) << r.status;
}

}  // namespace
}  // namespace zel
