#include "tray_menu.hpp"

#include <algorithm>
#include <array>

#include "display_text.hpp"

namespace zel {
namespace {

MenuEntry item(std::string id, std::string text, bool enabled = true) {
  return {MenuEntry::Kind::Item, std::move(id), std::move(text), enabled};
}

MenuEntry separator() {
  return {MenuEntry::Kind::Separator, {}, {}, false};
}

void add_console_items(std::vector<MenuEntry>& menu, bool korean, std::size_t unread) {
  menu.push_back(item(menu_id::OPEN, "콘솔 열기"));
  menu.push_back(item(menu_id::CHAT, chat_item_text(korean, unread)));
  menu.push_back(item(menu_id::RELOAD, "새로고침"));
  menu.push_back(item(menu_id::LOGOUT, "로그아웃 / 재로그인"));
}

}  // namespace

std::string chat_item_text(bool korean, std::size_t unread) {
  std::string text = korean ? "대화" : "Chat";
  if (unread > 0) text += " (" + count_text(unread) + ")";
  return text;
}

std::string tray_tooltip(std::string_view base, std::size_t unread, bool korean) {
  std::string text(base);
  if (unread == 0) return text;
  text += '\n';
  if (korean) return text + "읽지 않은 메시지 " + count_text(unread) + "개";
  return text + count_text(unread) + (unread == 1 ? " unread message" : " unread messages");
}

std::vector<MenuEntry> first_menu(bool korean, std::size_t unread) {
  std::vector<MenuEntry> menu;
  add_console_items(menu, korean, unread);
  menu.push_back(separator());
  menu.push_back(item(menu_id::QUIT, "종료"));
  return menu;
}

std::vector<MenuEntry> monitor_menu(std::string_view header, const std::vector<ClusterRow>& rows,
                                    bool token_flag, bool korean, std::size_t unread) {
  std::vector<MenuEntry> menu;
  menu.push_back(item(menu_id::HEADER, std::string(header), false));
  menu.push_back(separator());
  const auto shown = std::min(rows.size(), MAX_TRAY_ROWS);
  for (std::size_t i = 0; i < shown; ++i) {
    menu.push_back(item(menu_id::CLUSTER_PREFIX + rows[i].id, cluster_line(rows[i]), false));
  }
  if (!rows.empty()) menu.push_back(separator());
  add_console_items(menu, korean, unread);
  menu.push_back(separator());
  menu.push_back(item(menu_id::PASTE_TOKEN, token_flag ? "모니터링 토큰 교체 (클립보드)"
                                                       : "모니터링 토큰 붙여넣기 (클립보드)"));
  if (token_flag) menu.push_back(item(menu_id::STOP_MONITOR, "모니터링 끄기"));
  menu.push_back(separator());
  menu.push_back(item(menu_id::QUIT, "종료"));
  return menu;
}

StatusDisplay status_display(std::string_view status) {
  struct Known {
    std::string_view status, mark, label;
  };
  static constexpr std::array<Known, 8> KNOWN{{
      {"ACTIVE", "🟢", "정상"},
      {"ERROR", "🔴", "오류"},
      {"DELETING", "⚪", "삭제 중"},
      {"UPDATING", "🟡", "업데이트"},
      {"REQUESTED", "🟡", "요청됨"},
      {"PROVISIONING", "🟡", "프로비저닝"},
      {"BOOTSTRAPPING", "🟡", "부트스트랩"},
      {"INSTALLING_ADDONS", "🟡", "애드온 설치"},
  }};
  for (const auto& k : KNOWN) {
    if (k.status == status) return {std::string(k.mark), std::string(k.label)};
  }
  return {"🟡", display_text(status, MAX_STATUS_CHARS)};
}

std::string cluster_line(const ClusterRow& row) {
  const auto shown = status_display(row.status);
  return shown.mark + " " + display_text(row.name, MAX_NAME_CHARS) + " — " + shown.label;
}

}  // namespace zel
