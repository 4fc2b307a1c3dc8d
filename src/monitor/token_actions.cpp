// The tray's token actions: paste a monitor token (validated against the console before it is
// stored) and stop monitoring.
#include <list>
#include <memory>

#include "monitor/fetch.hpp"
#include "monitor/monitor.hpp"
#include "monitor/monitor_state.hpp"
#include "monitor/token.hpp"
#include "monitor/token_store.hpp"
#include "notify/notify.hpp"
#include "platform/clipboard.hpp"
#include "platform/display.hpp"
#include "services.hpp"

namespace zel::monitor {
namespace {

// One pasted token on its way to the keychain. Lives on the shared worker, in the list below.
struct Validation {
  platform::AppHandle app;
  std::string candidate;
  // A fresh client without an overall limit for each validation.
  platform::HttpClient client;
  platform::Operation step;
};

// The validations in flight, on the shared worker; dropped (cancelled) when it stops.
struct Validations {
  std::list<Validation> in_flight;
};

void finish(std::list<Validation>& list, std::list<Validation>::iterator it, const char* title,
            const char* body) {
  notify::show(it->app, title, body);
  list.erase(it);
}

void validate(const platform::Worker& worker, platform::AppHandle app, std::string candidate,
              Millis keychain_limit) {
  // One list per worker thread, made on its first use there and released when the worker stops.
  thread_local std::shared_ptr<Validations> validations;
  if (!validations) {
    validations = std::make_shared<Validations>();
    worker.on_stop([] { validations.reset(); });
  }
  auto& list = validations->in_flight;
  list.push_back(Validation{std::move(app), std::move(candidate), platform::HttpClient{}, {}});
  auto it = std::prev(list.end());
  it->step = fetch_summary(
      it->client, it->candidate, [&list, it, keychain_limit](platform::Result<Summary> fetched) {
        // The summary itself is discarded: the poller shows the clusters at its next cycle.
        if (fetched.ok()) {
          it->step = set_token(it->candidate, keychain_limit, [&list, it](platform::Status stored) {
            if (stored.ok()) {
              return finish(list, it, "모니터링 연결됨",
                            "monitor 토큰이 저장되었습니다. 곧 클러스터 상태를 표시합니다.");
            }
            finish(list, it, "저장 실패", "OS 키체인에 저장하지 못했습니다.");
          });
          return;
        }
        if (fetch_err(fetched.error()) == FetchErr::Rejected) {
          return finish(list, it, "토큰 거부됨", "이 토큰은 유효하지 않거나 만료/폐기되었습니다.");
        }
        finish(list, it, "확인 실패",
               "콘솔에 연결하지 못했습니다(네트워크). 나중에 다시 시도해 주세요.");
      });
}

// Validates and stores a pasted text; every outcome ends in a notification.
void take_pasted(const platform::AppHandle& app, const std::string& pasted) {
  std::string candidate = trim_unicode_whitespace(pasted);
  if (!has_token_form(candidate)) {
    notify::show(
        app, "토큰 인식 실패",
        "클립보드에 zeld_ 로 시작하는 토큰이 없습니다. 콘솔 설정에서 monitor(읽기전용) 토큰을 "
        "복사한 뒤 다시 시도하세요.");
    return;
  }
  auto shared = services(app);
  if (!shared) return;
  // On the shared worker: the requests are asynchronous, so a console that hangs holds up nothing
  // else there.
  shared->tasks.post([worker = shared->tasks, app, candidate = std::move(candidate),
                      limit = shared->schedule.keychain_limit]() mutable {
    validate(worker, std::move(app), std::move(candidate), limit);
  });
}

}  // namespace

void paste_token_from_clipboard(const platform::AppHandle& app) {
  // A Wayland desktop opens the clipboard only to a focused window, which a tray menu is not: a
  // small window of the program's own takes the paste there.
  if (platform::paste_needs_window(platform::clipboard_needs_focus(platform::display_environment()),
                                   platform::program_has_focus())) {
    platform::paste_through_window(
        {"모니터링 토큰 붙여넣기",
         "콘솔 설정에서 복사한 monitor(읽기전용) 토큰을 여기에 붙여넣고(Ctrl+V) Enter를 누르세요."},
        [app](std::string pasted) { take_pasted(app, pasted); });
    return;
  }
  take_pasted(app, platform::clipboard_text());
}

void stop_monitoring(const platform::AppHandle& app) {
  auto shared = services(app);
  const Millis limit = shared ? shared->schedule.keychain_limit : RELEASE_SCHEDULE.keychain_limit;
  // Asynchronous on the UI thread's context: a keychain that hangs does not freeze the windows. The
  // tray and the notification follow once the entry is gone (or the keychain gave up).
  delete_token(limit, [app] {
    if (auto state = app.state<MonitorState>()) {
      ++state->epoch;  // a cycle in flight now shows nothing
      if (state->view) state->view(TrayState{TrayLevel::Normal, STOPPED_HEADER, {}, false});
    }
    notify::show(app, "모니터링 꺼짐", "저장된 monitor 토큰을 삭제했습니다.");
  }).detach();
}

}  // namespace zel::monitor
