// The tray's token actions: paste a monitor token (validated against the console before it is
// stored) and stop monitoring.
#include <list>
#include <memory>
#include <string>

#include "monitor/fetch.hpp"
#include "monitor/monitor.hpp"
#include "monitor/token.hpp"
#include "platform/display.hpp"

namespace zel::monitor {

namespace {

// One pasted token on its way to the keychain.
struct Validation {
  std::string candidate;
  // A fresh client without an overall limit for each validation.
  platform::HttpClient client;
  platform::Operation step;
};

}  // namespace

// The validations in flight, on the shared worker; dropped (cancelled) when it stops.
struct Monitor::Validations {
  std::list<Validation> in_flight;
};

namespace {

// The validation's last step: its notification, then it goes (with the step that called this).
void finish(const notify::Notifier& notifier, std::list<Validation>& list,
            std::list<Validation>::iterator it, const char* title, const char* body) {
  notifier.show(title, body);
  list.erase(it);
}

void validate(const std::shared_ptr<MonitorLinks>& links, std::list<Validation>& list,
              std::string candidate) {
  list.push_back(Validation{std::move(candidate), platform::HttpClient{}, {}});
  auto it = std::prev(list.end());
  it->step = fetch_summary(
      it->client, links->settings.summary_url, it->candidate,
      [&list, it, links](const FetchResult& fetched) {
        const notify::Notifier& notifier = links->notifier;
        // The summary itself is discarded: the poller shows the clusters at its next cycle.
        if (fetched.ok()) {
          it->step = links->token_entry.write(
              it->candidate, [&list, it, links](const platform::Result<void>& stored) {
                if (stored.ok()) {
                  return finish(links->notifier, list, it, "모니터링 연결됨",
                                "monitor 토큰이 저장되었습니다. 곧 클러스터 상태를 표시합니다.");
                }
                finish(links->notifier, list, it, "저장 실패", "OS 키체인에 저장하지 못했습니다.");
              });
          return;
        }
        if (fetched.error() == FetchErr::Rejected) {
          return finish(notifier, list, it, "토큰 거부됨",
                        "이 토큰은 유효하지 않거나 만료/폐기되었습니다.");
        }
        finish(notifier, list, it, "확인 실패",
               "콘솔에 연결하지 못했습니다(네트워크). 나중에 다시 시도해 주세요.");
      });
}

}  // namespace

// Validates and stores a pasted text; every outcome ends in a notification.
void Monitor::take_pasted(const std::string& pasted) {
  std::string candidate = trim_unicode_whitespace(pasted);
  if (!has_token_form(candidate)) {
    links_->notifier.show(
        "토큰 인식 실패",
        "클립보드에 zeld_ 로 시작하는 토큰이 없습니다. 콘솔 설정에서 monitor(읽기전용) 토큰을 "
        "복사한 뒤 다시 시도하세요.");
    return;
  }
  if (!validations_) {
    validations_ = std::make_shared<Validations>();
    // Whatever is still in flight is dropped on the worker when it stops.
    tasks_.on_stop([validations = validations_] { validations->in_flight.clear(); });
  }
  // On the shared worker: the requests are asynchronous, so a console that hangs holds up nothing
  // else there.
  tasks_.post(
      [links = links_, validations = validations_, candidate = std::move(candidate)]() mutable {
        validate(links, validations->in_flight, std::move(candidate));
      });
}

void Monitor::paste_token_from_clipboard() {
  // A Wayland desktop opens the clipboard only to a focused window, which a tray menu is not: a
  // small window of the program's own takes the paste there.
  if (platform::paste_needs_window(platform::clipboard_needs_focus(platform::display_environment()),
                                   platform::program_has_focus())) {
    paste_window_.open(
        {"모니터링 토큰 붙여넣기",
         "콘솔 설정에서 복사한 monitor(읽기전용) 토큰을 여기에 붙여넣고(Ctrl+V) Enter를 누르세요."},
        [this](const std::string& pasted) { take_pasted(pasted); });
    return;
  }
  take_pasted(platform::clipboard_text());
}

void Monitor::stop_monitoring() {
  // Asynchronous on the UI thread's context: a keychain that hangs does not freeze the windows. The
  // tray and the notification follow once the entry is gone (or the keychain gave up).
  links_->token_entry
      .remove([links = links_] {
        ++links->epoch;  // a cycle in flight now shows nothing
        links->view(TrayState{TrayLevel::Normal, STOPPED_HEADER, {}, false}, [] { return true; });
        links->notifier.show("모니터링 꺼짐", "저장된 monitor 토큰을 삭제했습니다.");
      })
      .detach();
}

}  // namespace zel::monitor
