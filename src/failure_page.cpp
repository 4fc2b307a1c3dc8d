#include "failure_page.hpp"

#include "display_text.hpp"
#include "html.hpp"

namespace zel {

namespace {

struct Texts {
  const char* lang;
  const char* heading;
  const char* address_label;
  const char* retry;
  const char* automatic;
};

constexpr Texts KOREAN{"ko", "콘솔에 연결할 수 없습니다", "주소", "다시 시도",
                       "네트워크가 다시 연결되거나 트레이에서 창을 다시 열면 자동으로 다시 "
                       "시도합니다."};
constexpr Texts ENGLISH{"en", "Cannot reach the console", "Address", "Try again",
                        "It tries again by itself when the network comes back or when you open "
                        "the window again from the tray."};

const char* reason(LoadFailureKind kind, bool korean) {
  switch (kind) {
    case LoadFailureKind::Refused:
      return korean ? "서버가 연결을 받지 않습니다. 네트워크 연결을 확인하거나 잠시 후 다시 "
                      "시도하세요."
                    : "The server did not accept the connection. Check your network connection "
                      "or try again in a moment.";
    case LoadFailureKind::NameNotFound:
      return korean ? "서버 주소를 찾을 수 없습니다. 네트워크 연결을 확인하세요."
                    : "The server's address could not be found. Check your network connection.";
    case LoadFailureKind::Tls:
      return korean ? "서버의 보안 인증서를 확인할 수 없어 연결하지 않았습니다."
                    : "The server's security certificate could not be verified, so no "
                      "connection was made.";
    case LoadFailureKind::TimedOut:
      return korean ? "서버가 제시간에 응답하지 않았습니다. 잠시 후 다시 시도하세요."
                    : "The server did not answer in time. Try again in a moment.";
    case LoadFailureKind::Dropped:
      break;
  }
  return korean ? "서버와의 연결이 끊겼습니다. 잠시 후 다시 시도하세요."
                : "The connection to the server broke off. Try again in a moment.";
}

bool is_web_url(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

constexpr const char* STYLE =
    "html{height:100%}"
    "body{margin:0;min-height:100%;display:flex;align-items:center;justify-content:center;"
    "background:#f3f5f9;color:#1f2937;font:15px/1.55 'Noto Sans CJK KR','Noto Sans',sans-serif}"
    "main{max-width:560px;margin:24px;padding:32px 36px;background:#fff;border-radius:12px;"
    "box-shadow:0 2px 12px rgba(15,23,42,.12)}"
    ".product{margin:0 0 4px;font-size:13px;font-weight:700;letter-spacing:.04em;color:#1d4ed8}"
    "h1{margin:0 0 12px;font-size:22px}"
    "p{margin:0 0 12px}"
    ".address{font-size:13px;color:#4b5563;word-break:break-all}"
    ".address code{font:13px monospace;color:#111827}"
    ".note{font-size:13px;color:#6b7280}"
    "a.retry{display:inline-block;margin:8px 0 16px;padding:9px 22px;border-radius:8px;"
    "background:#2563eb;color:#fff;text-decoration:none;font-weight:600}"
    "a.retry:hover,a.retry:focus{background:#1d4ed8;outline:3px solid #93c5fd}";

}  // namespace

std::string failure_page_html(const FailurePage& page) {
  const Texts& t = page.korean ? KOREAN : ENGLISH;
  const std::string product = html_escape(page.product);
  const std::string address = html_escape(display_text(page.address, MAX_ADDRESS_CHARS));
  std::string html;
  html += "<!doctype html><html lang=\"";
  html += t.lang;
  html += "\"><head><meta charset=\"utf-8\"><title>";
  html += product + " — " + t.heading;
  html += "</title><style>";
  html += STYLE;
  html += "</style></head><body><main>";
  html += "<p class=\"product\">" + product + "</p>";
  html += std::string("<h1>") + t.heading + "</h1>";
  html += std::string("<p class=\"reason\">") + reason(page.kind, page.korean) + "</p>";
  html +=
      std::string("<p class=\"address\">") + t.address_label + ": <code>" + address + "</code></p>";
  html += "<a class=\"retry\" id=\"retry\"";
  if (is_web_url(page.retry_url)) html += " href=\"" + html_escape(page.retry_url) + "\"";
  html += std::string(">") + t.retry + "</a>";
  html += std::string("<p class=\"note\">") + t.automatic + "</p>";
  html += "</main><script>document.getElementById('retry').focus()</script></body></html>";
  return html;
}

}  // namespace zel
