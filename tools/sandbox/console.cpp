/*
 * Answers the HTTP requests of a pretend web console: pages that exercise link and window
 * handling, downloads, and a usage summary guarded by bearer tokens. Requests come in through
 * on_request, and handle picks the answer, with the modes and summary settings in state_ deciding
 * its form. Some responses outlive their handler call: pages held open and summary requests
 * waiting on a timer. state_ lists both, with one reference to each message, and the first event
 * to end one (timer, client gone, mode change or reset) takes it off its list, so a later event
 * finds nothing to do.
 */
#include "console.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "issuer.hpp"
#include "monitor/summary.hpp"
#include "pages.hpp"
#include "sandbox_addresses.hpp"

namespace zel::sandbox {
namespace {

namespace addr = addresses;

using monitor::SUMMARY_PATH;
// The values set_summary accepts for "answer". handle_summary has a branch for each but "summary",
// which is its final else, so a value added here without a branch there is answered as the plain
// summary.
const char* const ANSWERS[] = {"summary", "401", "403", "500", "slow", "html"};
constexpr const char* HTML = "text/html; charset=utf-8";

// --- pages -------------------------------------------------------------------------------------

std::string issuer_auth_url() {
  // There is no response_type in this query, and Identity::wants claims /auth only when it is
  // present, so this link does not start the desktop sign-in.
  return std::string(addr::ISSUER_ORIGIN) + ISSUER_PROTOCOL_PATH + "/auth?client_id=console";
}

// The home page: one link per navigation rule of the program.
std::string home() {
  const std::string issuer_logout =
      std::string(addr::ISSUER_ORIGIN) + ISSUER_PROTOCOL_PATH + "/logout";
  // The third member is true on exactly the links whose text says they open a new window. The
  // list's div is still open afterwards: the buttons are added inside it and the last one closes
  // it.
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
      {"issuer", issuer_auth_url(), false, "인증 서버"},
      {"issuer_logout", issuer_logout, false, "인증 서버 로그아웃"},
      {"other_site", std::string(addr::OTHER_ORIGIN) + "/", false, "다른 사이트"},
      {"hostile", "/hostile", false, "적대적인 페이지 /hostile"},
  });
  body += "<button id=\"open_empty\" onclick=\"window.open('')\">window.open('')</button>\n";
  body +=
      "<button id=\"open_files_c\" onclick=\"window.open('/files/c')\">"
      "window.open('/files/c')</button>\n</div>\n";
  return page("ZelCloud 콘솔", "ZelCloud 콘솔 홈", body);
}

// A page that tries what a hostile console page could: downloads, floods of windows and browser
// opens through the engine's own window.open (taken from a fresh frame, around the start-up
// script's), addresses of the console's host over plain HTTP, and the packaged pages.
std::string hostile() {
  // The scheme is written out because a relative link would keep the scheme of the page it stands
  // on.
  const std::string console_http =
      "http://" + std::string(addr::CONSOLE_HOST) + ":" + std::to_string(addr::CONSOLE_PORT);
  std::string body = link_list({
      {"download_nav", "/dl/victim.txt", false, "다운로드 /dl/victim.txt"},
      {"packaged", "zel://localhost/chat.html", false, "zel://localhost/chat.html"},
      {"http_console", console_http + "/page", false, "http 콘솔 /page"},
      {"http_login", console_http + "/login", false, "http 콘솔 /login"},
      {"forge", "/forge", false, "표시를 위조하는 페이지 /forge"},
  });
  body += "<a id=\"download_attr\" href=\"/dl/attr.txt\" download>download 속성 /dl/attr.txt</a>\n";
  // The attribute is in double quotes, so the script inside uses single ones. The addresses run
  // from /files/flood-0 to /files/flood-59.
  body +=
      "<button id=\"flood_windows\" onclick=\"flood(60, n => location.origin + "
      "'/files/flood-' + n)\">창 60개</button>\n";
  body += "<button id=\"flood_outside\" onclick=\"flood(300, n => '" +
          std::string(addr::OTHER_ORIGIN) + "/?flood=' + n)\">브라우저 300번</button>\n</div>\n";
  // The borrowed open needs the frame's window as its receiver, hence open.call. The catch sits
  // inside the loop, so one call that throws does not stop the remaining attempts.
  body += R"JS(<script>
function flood(count, address) {
  const frame = document.createElement('iframe');
  document.body.appendChild(frame);
  const open = frame.contentWindow.open;
  for (let n = 0; n < count; n++) {
    try { open.call(frame.contentWindow, address(n)); } catch (e) {}
  }
}
</script>
)JS";
  return page("적대적인 페이지", "적대적인 페이지", body);
}

// A page that writes the new-window marker itself, with no user action: from a timer it goes to a
// file-browser address and to another site, both marked.
std::string forging() {
  // Both timers start when the page loads, so the second one gets to run only if the first
  // navigation has not replaced the page by 1200 ms.
  return page("위조", "위조",
              link_list({{"home", "/", false, "홈"}}) + "</div>\n" +
                  "<script>setTimeout(() => { location.href = "
                  "'/files/forged?__ext=1'; }, 800);\n"
                  "setTimeout(() => { location.href = '" +
                  std::string(addr::OTHER_ORIGIN) + "/?forged=1&__ext=1'; }, 1200);</script>\n");
}

std::string sign_in_page() {
  return page("로그인", "ZelCloud 콘솔 로그인",
              link_list({
                  {"to_issuer", issuer_auth_url(), false, "ZelCloud 계정으로 로그인"},
                  {"verify", "/signup/verify", false, "가입 확인 /signup/verify"},
                  {"api", "/api/logout", false, "/api/logout"},
                  {"projects", "/projects", false, "프로젝트 /projects"},
              }) + "</div>\n");
}

// Any console path: "/" is the home page, the sign-in paths share one page, "/docs" holds a
// frame, everything else is a small page named after its path.
std::string console_page(const std::string& path) {
  if (path == "/") return home();
  // The slash in the prefix tests keeps look-alikes out: /login/x is a sign-in page, while
  // /loginx, linked from the home page, falls through to the small page at the end.
  if (path == "/login" || path.starts_with("/login/") || path == "/signup" ||
      path.starts_with("/signup/"))
    return sign_in_page();
  if (path == "/hostile") return hostile();
  if (path == "/forge") return forging();
  // Only the exact path gets the frame. The frame's own address, /docs/manual, falls through to
  // the small page below, so the pages do not nest without end.
  if (path == "/docs")
    return page("문서", "문서",
                "<iframe id=\"manual\" src=\"/docs/manual\"></iframe>\n" +
                    link_list({{"home", "/", false, "홈"}}) + "</div>\n");
  return page(path, "콘솔 " + path, link_list({{"home", "/", false, "홈"}}) + "</div>\n");
}

// The opening of a page whose body never comes (mode console_never_loads).
std::string console_page_head() {
  // Leaves the body and html elements open; finish_pages sends the two closing tags when the page
  // is let go.
  return "<!doctype html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\"><title>...</title>"
         "</head><body><p>불러오는 중</p>\n";
}

}  // namespace

// --- requests ----------------------------------------------------------------------------------

void Console::attach(SoupServer* server) {
  // A null path registers the handler for all paths that have no handler of their own. The server
  // keeps a bare pointer to this object, which must therefore outlive the handler.
  soup_server_add_handler(server, nullptr, on_request, this, nullptr);
}

// The query is not passed on, so /files/a/b?x=2 gets the same page as /files/a/b.
void Console::on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                         gpointer self) {
  static_cast<Console*>(self)->handle(msg, path);
}

// The order of the checks sets the reach of the modes: the summary and the downloads are settled
// first, so never_loads and drops touch pages only. With both modes on, never_loads wins.
void Console::handle(SoupServerMessage* msg, const std::string& path) {
  if (answer_site_basics(journal_, NAME, msg, path)) return;
  if (path == SUMMARY_PATH) {
    handle_summary(msg);
    return;
  }
  if (path.starts_with("/dl/")) {
    // A file sent as an attachment, named after the path.
    const std::string name = path.substr(4);
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(h, "Content-Disposition",
                                 ("attachment; filename=\"" + name + "\"").c_str());
    respond(msg, 200, "text/plain", "downloaded by the sandbox\n");
    return;
  }
  if (state_.never_loads) {
    hold_page(msg);
    return;
  }
  if (state_.drops) {
    // The request is logged; the browser sees the connection end with no answer at all.
    if (GIOStream* stream = soup_server_message_steal_connection(msg)) {
      // Stealing the connection hands over a reference to its stream, so it is dropped here after
      // the close.
      g_io_stream_close(stream, nullptr, nullptr);
      g_object_unref(stream);
    }
    return;
  }
  respond(msg, 200, HTML, console_page(path));
}

// --- pages that never finish loading -----------------------------------------------------------

void Console::hold_page(SoupServerMessage* msg) {
  soup_server_message_set_status(msg, 200, nullptr);
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(h, HTML, nullptr);
  // Chunked encoding lets the head go out while the length of the whole body is still unknown.
  soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
  const std::string head = console_page_head();
  // The text must be copied, because head is gone when this method returns and the server writes
  // the chunk later.
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                           head.data(), head.size());
  // The server pauses the message by itself once the chunk is written and waits for more.
  state_.held_pages.push_back(static_cast<SoupServerMessage*>(g_object_ref(msg)));
  // Either signal may be the one that ends the page, and both lead to forget_page, which acts on
  // the first and ignores a message it no longer finds.
  g_signal_connect(msg, "finished", G_CALLBACK(on_page_gone), this);
  g_signal_connect(msg, "disconnected", G_CALLBACK(on_page_gone), this);
}

void Console::on_page_gone(SoupServerMessage* msg, gpointer self) {
  static_cast<Console*>(self)->forget_page(msg);
}

void Console::forget_page(SoupServerMessage* msg) {
  auto& held = state_.held_pages;
  const auto it = std::find(held.begin(), held.end(), msg);
  if (it == held.end()) return;
  held.erase(it);
  // One call removes both handlers, since they share the function and the data. It comes before
  // the unref because that may free the message.
  g_signal_handlers_disconnect_by_func(msg, reinterpret_cast<gpointer>(on_page_gone), this);
  g_object_unref(msg);
}

void Console::finish_pages() {
  // Walks a copy of the list, because forget_page erases from the original. The pointers stay
  // valid, as the reference of each message is dropped only in its own turn of the loop.
  const auto held = state_.held_pages;
  for (SoupServerMessage* msg : held) {
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    // The 15 is the length of the text: 7 characters for each closing tag and the newline.
    // Completing the body before the unpause matters, or the server would send this chunk and wait
    // for another.
    soup_message_body_append(body, SOUP_MEMORY_STATIC, "</body></html>\n", 15);
    soup_message_body_complete(body);
    soup_server_message_unpause(msg);
    forget_page(msg);
  }
}

// --- the usage summary -------------------------------------------------------------------------

std::optional<int> Console::bearer_index(SoupServerMessage* msg) const {
  // With the tokens {"a", "b"}, "Bearer b" gives 1 and "Bearer c" gives -1, while "Basic b" or no
  // header gives nullopt. The scheme is compared with its exact case and single space.
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* auth = soup_message_headers_get_one(headers, "Authorization");
  if (!auth) return std::nullopt;
  std::string_view value = auth;
  constexpr std::string_view scheme = "Bearer ";
  if (!value.starts_with(scheme)) return std::nullopt;
  value.remove_prefix(scheme.size());
  const auto& tokens = state_.summary.tokens;
  const auto it = std::find(tokens.begin(), tokens.end(), value);
  return it == tokens.end() ? -1 : static_cast<int>(it - tokens.begin());
}

// A missing token and one that is not accepted get the same 401. The settings are read at the
// moment of answering, so a held request is judged by the tokens in force when it is let go.
void Console::answer_summary(SoupServerMessage* msg) {
  const auto index = bearer_index(msg);
  if (!index || *index < 0) {
    respond_json(msg, 401, {{"error", "invalid token"}});
    return;
  }
  const Summary& s = state_.summary;
  respond_json(msg, 200, {{"data", {{"counts", s.counts}, {"clusters", s.clusters}}}});
}

void Console::handle_summary(SoupServerMessage* msg) {
  // Which accepted token the request carried, by position: tests tell the monitor's requests from
  // a validation's without the log ever holding a token.
  const auto index = bearer_index(msg);
  // Relies on the newest log entry being the one for this request. A request without a bearer
  // token is marked null, which keeps it apart from the -1 of a token that is not accepted.
  if (!journal_.log.empty()) journal_.log.back()["token_index"] = index ? json(*index) : json();
  const std::string& answer = state_.summary.answer;
  // The scripted failures and the HTML answer ignore the token, so a request with an accepted one
  // gets them too.
  if (answer == "401" || answer == "403") {
    respond_json(msg, std::stoi(answer), {{"error", "refused"}});
  } else if (answer == "500") {
    respond(msg, 500, "text/plain", "internal server error\n");
  } else if (answer == "html") {
    respond(msg, 200, HTML,
            "<!doctype html><html><head><title>Maintenance</title></head>"
            "<body><h1>Down for maintenance</h1></body></html>\n");
  } else if (answer == "slow") {
    // Without the pause the server would send an empty response as soon as this handler returns.
    soup_server_message_pause(msg);
    auto held = std::make_unique<HeldSummary>(
        HeldSummary{this, static_cast<SoupServerMessage*>(g_object_ref(msg)), 0});
    // The timer and both signals get the address of the HeldSummary itself, which stays the same
    // when the unique_ptr moves into the list below.
    held->timer = g_timeout_add(state_.summary.slow_ms, on_summary_timer, held.get());
    g_signal_connect(msg, "finished", G_CALLBACK(on_summary_gone), held.get());
    g_signal_connect(msg, "disconnected", G_CALLBACK(on_summary_gone), held.get());
    state_.held_summaries.push_back(std::move(held));
  } else {
    answer_summary(msg);
  }
}

// A client that gives up is forgotten.
void Console::on_summary_gone(SoupServerMessage*, gpointer held) {
  auto* h = static_cast<HeldSummary*>(held);
  h->console->finish_summary(h, false);
}

gboolean Console::on_summary_timer(gpointer held) {
  auto* h = static_cast<HeldSummary*>(held);
  h->timer = 0;  // this source ends by returning G_SOURCE_REMOVE
  // This destroys h, so the timer had to be cleared before the call and nothing may read h after
  // it.
  h->console->finish_summary(h, true);
  return G_SOURCE_REMOVE;
}

// Ends a held summary request: answers it (when its client is still there) and drops it.
void Console::finish_summary(HeldSummary* held, bool answer) {
  auto& all = state_.held_summaries;
  const auto it =
      std::find_if(all.begin(), all.end(), [held](const auto& h) { return h.get() == held; });
  if (it == all.end()) return;
  // Ownership moves to a local first, so erasing the list entry does not destroy what the steps
  // below still use.
  const std::unique_ptr<HeldSummary> h = std::move(*it);
  all.erase(it);
  // The timer is still running when the client left or the request is finished early. Left alone,
  // it would fire with a pointer to a destroyed object.
  if (h->timer != 0) g_source_remove(h->timer);
  // Removes both handlers before the answer goes out, so the "finished" signal that the answer
  // causes cannot reach the destroyed object.
  g_signal_handlers_disconnect_by_data(h->msg, h.get());
  if (answer) {
    answer_summary(h->msg);
    soup_server_message_unpause(h->msg);
  }
  g_object_unref(h->msg);
}

// Takes the front entry each time instead of iterating, because finish_summary erases it from the
// list; that is also what ends the loop.
void Console::finish_summaries() {
  while (!state_.held_summaries.empty()) finish_summary(state_.held_summaries.front().get(), true);
}

// --- the control API's settings ----------------------------------------------------------------

std::string Console::set_modes(const json& modes) {
  if (!modes.is_object()) return "expected a JSON object";
  // Checks all members before any is applied, so {"console_drops": true, "x": true} returns an
  // error for x and leaves the drops mode as it was.
  for (const auto& [key, value] : modes.items()) {
    if ((key != "console_never_loads" && key != "console_drops") || !value.is_boolean())
      return "unknown mode: " + key;
  }
  if (modes.contains("console_never_loads")) {
    state_.never_loads = modes["console_never_loads"].get<bool>();
    // Pages held so far would otherwise stay open after the mode ends.
    if (!state_.never_loads) finish_pages();
  }
  if (modes.contains("console_drops")) state_.drops = modes["console_drops"].get<bool>();
  return {};
}

std::string Console::set_summary(const json& settings) {
  if (!settings.is_object()) return "expected a JSON object";
  // Changes go into a copy that replaces the settings only at the end, so an error at any member
  // leaves the summary as it was.
  Summary next = state_.summary;
  for (const auto& [key, value] : settings.items()) {
    if (key == "tokens") {
      if (!value.is_array()) return "tokens: expected an array of strings";
      next.tokens.clear();
      for (const auto& t : value) {
        if (!t.is_string()) return "tokens: expected an array of strings";
        next.tokens.push_back(t.get<std::string>());
      }
    } else if (key == "counts") {
      if (!value.is_object()) return "counts: expected an object";
      next.counts = value;
    } else if (key == "clusters") {
      if (!value.is_array()) return "clusters: expected an array";
      next.clusters = value;
    } else if (key == "answer") {
      if (!value.is_string() || std::find(std::begin(ANSWERS), std::end(ANSWERS),
                                          value.get<std::string>()) == std::end(ANSWERS))
        return "answer: expected one of summary, 401, 403, 500, slow, html";
      next.answer = value.get<std::string>();
    } else if (key == "slow_ms") {
      if (!value.is_number_unsigned() || value.get<unsigned>() == 0)
        return "slow_ms: expected a positive number of milliseconds";
      next.slow_ms = value.get<unsigned>();
    } else {
      return "unknown member: " + key;
    }
  }
  // Read before the new settings go in, while the held requests are finished after, so they see
  // the new tokens and counts. They get the summary or a 401 even if the new answer is, say,
  // "500". A change of slow_ms alone does not move timers already running.
  const bool was_slow = state_.summary.answer == "slow";
  state_.summary = std::move(next);
  if (was_slow && state_.summary.answer != "slow") finish_summaries();
  return {};
}

std::string Console::set_cluster_status(const json& change) {
  if (!change.is_object() || !change.contains("name") || !change["name"].is_string() ||
      !change.contains("status") || !change["status"].is_string())
    return "expected {\"name\": text, \"status\": text}";
  const auto name = change["name"].get<std::string>();
  bool found = false;
  for (auto& cluster : state_.summary.clusters) {
    if (!cluster.is_object()) continue;
    // All clusters that match by name or id are changed, not just the first. A missing member
    // reads as null, which equals no text. The defaults are not touched, so a reset undoes the
    // change.
    if (cluster.value("name", json()) == name || cluster.value("id", json()) == name) {
      cluster["status"] = change["status"];
      found = true;
    }
  }
  return found ? std::string() : "no cluster named " + name;
}

void Console::set_defaults(Summary defaults) {
  defaults_ = std::move(defaults);
  state_.summary = defaults_;
}

void Console::finish_held() {
  finish_pages();
  finish_summaries();
}

// Held requests are finished first, so they are answered from the settings they waited under and
// not from the defaults.
void Console::reset() {
  finish_held();
  state_.never_loads = false;
  state_.drops = false;
  state_.summary = defaults_;
}

}  // namespace zel::sandbox
