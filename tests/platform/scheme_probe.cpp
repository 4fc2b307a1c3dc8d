// The packaged pages in real web views (run under Xvfb and a private session bus):
//  - a view allowed to show them loads the chat page under the program's own scheme, with its
//    title, content type and origin, and a page that is not packaged never finishes loading;
//  - a remote page in any other view cannot show one, whether it frames it, follows a link to it,
//    opens it with window.open or navigates there: the packaged test page "shown.html" reports to
//    this probe's HTTP server whenever it is shown, and it must report only from the allowed view.
// Exit status 0 when all of that holds; the details go to standard output.
#include <glib.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <set>
#include <string>

#include "platform/shell.hpp"

using namespace zel::platform;

namespace {

constexpr const char* PROBE = "https://probe.invalid/done?";
constexpr const char* EXPECTED =
    "https://probe.invalid/done?title=ZelConsole&type=text%2Fhtml&origin=zel%3A%2F%2Flocalhost";

int port = 0;
bool missing_page_loaded = false;
bool chat_page_checked = false;
bool remote_done = false;
std::set<std::string> shown;  // where shown.html reported from

std::string shown_url(const char* as) {
  return "zel://localhost/shown.html?port=" + std::to_string(port) + "&as=" + as;
}

// The remote page: the packaged page in a frame, behind a link it clicks, through window.open and
// as a plain navigation, one after another; then it says it is done.
std::string remote_page() {
  return "<!doctype html><html><body>"
         "<iframe src=\"" +
         shown_url("frame") +
         "\"></iframe>"
         "<a id=\"link\" href=\"" +
         shown_url("link") +
         "\" target=\"_blank\">blank</a>"
         "<a id=\"same\" href=\"" +
         shown_url("same-window") +
         "\">same</a>"
         "<script>"
         "setTimeout(() => document.getElementById('link').click(), 300);"
         "setTimeout(() => { try { window.open('" +
         shown_url("open") +
         "'); } catch (e) {} }, 600);"
         "setTimeout(() => fetch('/remote-done'), 1500);"
         "setTimeout(() => document.getElementById('same').click(), 1600);"
         "</script></body></html>";
}

void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer) {
  const std::string p = path;
  if (p == "/remote") {
    const std::string page = remote_page();
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, page.data(), page.size());
    return;
  }
  if (p == "/shown") {
    const char* as = query ? static_cast<const char*>(g_hash_table_lookup(query, "as")) : nullptr;
    shown.insert(as ? as : "?");
    std::printf("shown.html was shown: %s\n", as ? as : "?");
  } else if (p == "/remote-done") {
    remote_done = true;
  }
  soup_server_message_set_status(msg, 204, nullptr);
}

void finish(AppHandle app) {
  const bool only_allowed = shown == std::set<std::string>{"allowed"};
  std::printf("missing page finished loading: %s\n", missing_page_loaded ? "yes" : "no");
  std::printf("shown only in the allowed view: %s\n", only_allowed ? "yes" : "no");
  app.quit(chat_page_checked && !missing_page_loaded && only_allowed ? 0 : 1);
}

}  // namespace

int main() {
  SoupServer* server = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server, nullptr, handle, nullptr, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  if (!soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), nullptr)) {
    std::printf("cannot listen on loopback\n");
    return 2;
  }
  g_object_unref(address);
  g_object_unref(loopback);
  GSList* uris = soup_server_get_uris(server);
  port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  ShellConfig config;
  config.app_id = "io.tolvarine.console.schemeprobe";
  config.page_scheme = "zel";
  config.page_host = "localhost";
  config.page_resource_root = "/zel-probe/pages";
  Shell shell(config);
  shell.on_setup([](AppHandle app) -> Result<void> {
    WindowSpec missing;
    missing.label = "missing";
    missing.url = "zel://localhost/not-packaged.html";
    missing.title = "missing";
    missing.inner_size = {200, 200};
    missing.packaged_pages = true;
    missing.on_page_load = [](LoadEvent event) {
      if (event == LoadEvent::Finished) missing_page_loaded = true;
    };
    if (auto created = app.create_window(std::move(missing)); !created.ok()) return created.error();

    WindowSpec page;
    page.label = "page";
    page.url = "zel://localhost/chat.html";
    page.title = "page";
    page.inner_size = {400, 300};
    page.packaged_pages = true;
    page.on_page_load = [app](LoadEvent event) {
      if (event != LoadEvent::Finished) return;
      if (auto w = app.window("page")) {
        (void)w->eval(
            "location.assign('https://probe.invalid/done?title=' + "
            "encodeURIComponent(document.title)"
            " + '&type=' + encodeURIComponent(document.contentType)"
            " + '&origin=' + encodeURIComponent(location.origin))");
      }
    };
    page.on_navigation = [app](const NavigationRequest& request) {
      const std::string& url = request.url;
      if (url.rfind(PROBE, 0) != 0) return true;
      std::printf("page reported: %s\n", url.c_str());
      chat_page_checked = url == EXPECTED;
      if (!chat_page_checked) std::printf("expected: %s\n", EXPECTED);
      return false;
    };
    if (auto created = app.create_window(std::move(page)); !created.ok()) return created.error();

    // The same packaged page, shown where it is allowed: proves the report works.
    WindowSpec allowed;
    allowed.label = "allowed";
    allowed.url = shown_url("allowed");
    allowed.title = "allowed";
    allowed.inner_size = {200, 200};
    allowed.packaged_pages = true;
    if (auto created = app.create_window(std::move(allowed)); !created.ok()) {
      return created.error();
    }

    // A remote page in a view without the grant and without a navigation hook (as the terminal
    // and child windows are): everything it asks for proceeds as far as the engine goes.
    WindowSpec remote;
    remote.label = "remote";
    remote.url = "http://127.0.0.1:" + std::to_string(port) + "/remote";
    remote.title = "remote";
    remote.inner_size = {400, 300};
    if (auto created = app.create_window(std::move(remote)); !created.ok()) return created.error();

    // Judged once the remote page is done and the allowed view has reported, with a second more
    // for a late report.
    g_timeout_add(
        200,
        [](gpointer data) -> gboolean {
          static int ticks_after = -1;
          auto* handle = static_cast<AppHandle*>(data);
          if (ticks_after < 0 && remote_done && shown.count("allowed") && chat_page_checked) {
            ticks_after = 0;
          }
          if (ticks_after >= 0 && ++ticks_after > 5) {
            finish(*handle);
            delete handle;
            return G_SOURCE_REMOVE;
          }
          return G_SOURCE_CONTINUE;
        },
        new AppHandle(app));
    g_timeout_add_seconds(
        40,
        [](gpointer data) -> gboolean {
          std::printf(
              "the pages did not all report in 40 s (remote done: %s, allowed shown: %s,"
              " chat page checked: %s)\n",
              remote_done ? "yes" : "no", shown.count("allowed") ? "yes" : "no",
              chat_page_checked ? "yes" : "no");
          static_cast<AppHandle*>(data)->quit(2);
          return G_SOURCE_REMOVE;
        },
        new AppHandle(app));
    return ok();
  });
  const int status = shell.run();
  g_object_unref(server);
  return status;
}
