#include <gtk/gtk.h>

#include <memory>

#include "monitor/fetch.hpp"
#include "monitor/monitor.hpp"
#include "monitor/token.hpp"
#include "monitor/token_store.hpp"
#include "notify/notify.hpp"
#include "platform/runtime.hpp"

namespace zel::monitor {
namespace {

constexpr const char* STOPPED_HEADER =
    "ZelConsole — 모니터링 꺼짐(트레이에서 토큰을 붙여넣어 켜기)";

std::string clipboard_text() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return {};
  std::unique_ptr<char, decltype([](char* p) { g_free(p); })> text{
      gtk_clipboard_wait_for_text(clipboard)};
  return text ? std::string(text.get()) : std::string();
}

void validate_and_store(std::string candidate) {
  // A fresh client without an overall limit for each validation.
  platform::HttpClient client{std::nullopt};
  FetchResult fetched = fetch_summary(client, candidate);
  if (std::holds_alternative<Summary>(fetched)) {
    if (!set_token(candidate)) {
      notify::show("모니터링 연결됨",
                   "monitor 토큰이 저장되었습니다. 곧 클러스터 상태를 표시합니다.");
    } else {
      notify::show("저장 실패", "OS 키체인에 저장하지 못했습니다.");
    }
  } else if (std::get<FetchErr>(fetched) == FetchErr::Rejected) {
    notify::show("토큰 거부됨", "이 토큰은 유효하지 않거나 만료/폐기되었습니다.");
  } else {
    notify::show("확인 실패", "콘솔에 연결하지 못했습니다(네트워크). 나중에 다시 시도해 주세요.");
  }
}

}  // namespace

void paste_token_from_clipboard(const platform::AppHandle&) {
  std::string candidate = trim_unicode_whitespace(clipboard_text());
  if (!has_token_form(candidate)) {
    notify::show(
        "토큰 인식 실패",
        "클립보드에 zeld_ 로 시작하는 토큰이 없습니다. 콘솔 설정에서 monitor(읽기전용) 토큰을 "
        "복사한 뒤 다시 시도하세요.");
    return;
  }
  // Its own thread: the request has no overall limit, and a console that hangs must not hold up
  // the shared workers that send notifications.
  runtime::spawn_long_lived([candidate = std::move(candidate)] { validate_and_store(candidate); });
}

void stop_monitoring(const platform::AppHandle& app) {
  delete_token();
  set_tray(app, TrayLevel::Normal, STOPPED_HEADER, {}, false);
  notify::show("모니터링 꺼짐", "저장된 monitor 토큰을 삭제했습니다.");
}

}  // namespace zel::monitor
