#include "pages.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "sandbox_addresses.hpp"

namespace zel::sandbox {
namespace {

using addresses::CONSOLE_ORIGIN;
using addresses::EXTRA_CONSOLE_ORIGIN;
using addresses::ISSUER_ORIGIN;
using addresses::OTHER_ORIGIN;

// Reports to the page's own origin what the page sees: at load (with the rectangles of every
// element that has an id, so a test can click them), then once more 300 ms after removing the
// root attribute data-zelconsole, which shows whether something put it back.
constexpr std::string_view REPORT_SCRIPT = R"JS(<script>
(function () {
  function rects() {
    var o = {};
    document.querySelectorAll('a[id],button[id],iframe[id]').forEach(function (e) {
      var r = e.getBoundingClientRect();
      o[e.id] = {x: Math.round(r.left), y: Math.round(r.top),
                 w: Math.round(r.width), h: Math.round(r.height)};
    });
    return o;
  }
  function send(ev) {
    var d = document.documentElement;
    var b = {path: location.pathname, query: location.search.replace(/^\?/, ''),
             marker_attr: d.getAttribute('data-zelconsole'),
             marker_global: window.__ZELCONSOLE__ === true, event: ev,
             top: window.top === window, links: rects()};
    try {
      fetch('/__report', {method: 'POST', headers: {'Content-Type': 'application/json'},
                          body: JSON.stringify(b), keepalive: true});
    } catch (e) {}
  }
  window.addEventListener('load', function () {
    send('load');
    document.documentElement.removeAttribute('data-zelconsole');
    setTimeout(function () { send('after_remove'); }, 300);
  });
})();
</script>)JS";

constexpr std::string_view STYLE = R"CSS(<style>
html, body { margin: 0; padding: 0; }
body { font: 16px/1.2 'Noto Sans CJK KR', sans-serif; background: #f4f5f8; color: #222; }
h1 { margin: 0; height: 48px; line-height: 48px; padding: 0 12px; font-size: 22px;
     background: #2b4a8b; color: #fff; }
.links { padding: 4px 12px; }
.links a, .links button { display: block; box-sizing: border-box; width: 560px; height: 40px;
     max-width: calc(100vw - 24px); margin: 0 0 4px 0; padding: 0 12px; line-height: 38px;
     font: inherit; text-align: left;
     background: #dde3f0; border: 1px solid #9aa6c4; color: #123; text-decoration: none; }
iframe { width: 560px; height: 200px; border: 1px solid #999; margin: 12px; }
</style>)CSS";

std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

struct Link {
  const char* id;
  std::string href;
  bool blank;
  const char* text;
};

std::string link_list(const std::vector<Link>& links) {
  std::string out = "<div class=\"links\">\n";
  for (const auto& l : links) {
    out += "<a id=\"" + std::string(l.id) + "\" href=\"" + escape(l.href) + "\"" +
           (l.blank ? " target=\"_blank\"" : "") + ">" + escape(l.text) + "</a>\n";
  }
  return out;
}

std::string page(std::string_view title, std::string_view heading, const std::string& body) {
  std::string out = "<!doctype html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\"><title>";
  out += escape(title);
  out += "</title>";
  out += STYLE;
  out += "</head><body><h1>";
  out += escape(heading);
  out += "</h1>\n";
  out += body;
  out += REPORT_SCRIPT;
  out += "</body></html>\n";
  return out;
}

std::string home() {
  const std::string issuer_auth = std::string(ISSUER_ORIGIN) +
                                  "/realms/zelcloud/protocol/openid-connect/auth?client_id=console";
  const std::string issuer_logout =
      std::string(ISSUER_ORIGIN) + "/realms/zelcloud/protocol/openid-connect/logout";
  std::string body = link_list({
      {"files_ab", "/files/a/b", true, "새 창: 파일 /files/a/b"},
      {"files_ab_x2", "/files/a/b?x=2", true, "새 창: 파일 /files/a/b?x=2"},
      {"ds_pg1", "/ds/pg1", true, "새 창: 데이터 소스 /ds/pg1"},
      {"docs_x", "/docs/x", true, "새 창: 문서 /docs/x"},
      {"term_t1", "/terminal/t1", true, "새 창: 터미널 /terminal/t1"},
      {"term_apos", "/terminal/it's", true, "새 창: 터미널 /terminal/it's"},
      {"login", "/login", false, "로그인 /login"},
      {"signup_step2", "/signup/step2", false, "가입 /signup/step2"},
      {"loginx", "/loginx", false, "/loginx"},
      {"terminal_x", "/terminal/x", false, "같은 창: /terminal/x"},
      {"docs", "/docs", false, "문서 /docs (프레임)"},
      {"issuer", issuer_auth, false, "인증 서버"},
      {"issuer_logout", issuer_logout, false, "인증 서버 로그아웃"},
      {"other_site", std::string(OTHER_ORIGIN) + "/", false, "다른 사이트"},
  });
  body += "<button id=\"open_empty\" onclick=\"window.open('')\">window.open('')</button>\n";
  body +=
      "<button id=\"open_files_c\" onclick=\"window.open('/files/c')\">"
      "window.open('/files/c')</button>\n</div>\n";
  return page("ZelCloud 콘솔", "ZelCloud 콘솔 홈", body);
}

std::string sign_in_page() {
  const std::string issuer_auth = std::string(ISSUER_ORIGIN) +
                                  "/realms/zelcloud/protocol/openid-connect/auth?client_id=console";
  return page("로그인", "ZelCloud 콘솔 로그인",
              link_list({
                  {"to_issuer", issuer_auth, false, "ZelCloud 계정으로 로그인"},
                  {"verify", "/signup/verify", false, "가입 확인 /signup/verify"},
                  {"api", "/api/logout", false, "/api/logout"},
                  {"projects", "/projects", false, "프로젝트 /projects"},
              }) + "</div>\n");
}

}  // namespace

std::string console_page(const std::string& path) {
  if (path == "/") return home();
  if (path == "/login" || path.starts_with("/login/") || path == "/signup" ||
      path.starts_with("/signup/"))
    return sign_in_page();
  if (path == "/docs")
    return page("문서", "문서",
                "<iframe id=\"manual\" src=\"/docs/manual\"></iframe>\n" +
                    link_list({{"home", "/", false, "홈"}}) + "</div>\n");
  return page(path, "콘솔 " + path, link_list({{"home", "/", false, "홈"}}) + "</div>\n");
}

std::string console_page_head() {
  return "<!doctype html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\"><title>...</title>"
         "</head><body><p>불러오는 중</p>\n";
}

std::string issuer_page(const std::string& path) {
  if (path.find("/logout") != std::string::npos)
    return page("로그아웃", "ZelCloud 로그아웃",
                "<p>로그아웃되었습니다.</p>\n" +
                    link_list({{"back", std::string(CONSOLE_ORIGIN) + "/", false, "콘솔로"}}) +
                    "</div>\n");
  return page(
      "ZelCloud 계정", "ZelCloud 계정 로그인",
      link_list({
          {"back", std::string(CONSOLE_ORIGIN) + "/projects", false, "승인 후 콘솔로 돌아가기"},
          {"back_alt", std::string(EXTRA_CONSOLE_ORIGIN) + "/projects", false,
           "승인 후 콘솔(localhost)로 돌아가기"},
          {"other_site", std::string(OTHER_ORIGIN) + "/", false, "다른 사이트"},
      }) + "</div>\n");
}

std::string other_page() {
  return page(
      "다른 사이트", "다른 사이트",
      link_list({{"console", std::string(CONSOLE_ORIGIN) + "/", false, "콘솔"}}) + "</div>\n");
}

}  // namespace zel::sandbox
