// Loads the packaged chat page under the program's own scheme in a real web view and reports what
// the page itself sees (its title, content type and origin) by navigating to a probe address that
// the window's navigation hook catches. A page that is not packaged must not finish loading.
// Exit status 0 when all of that holds; the details go to standard output.
#include <glib.h>

#include <cstdio>
#include <string>

#include "platform/shell.hpp"

using namespace zel::platform;

namespace {

constexpr const char* PROBE = "https://probe.invalid/done?";
constexpr const char* EXPECTED =
    "https://probe.invalid/done?title=ZelConsole&type=text%2Fhtml&origin=zel%3A%2F%2Flocalhost";

bool missing_page_loaded = false;

}  // namespace

int main() {
  ShellConfig config;
  config.app_id = "io.tolvarine.console.schemeprobe";
  config.page_scheme = "zel";
  config.page_resource_root = "/io/tolvarine/console/pages";
  Shell shell(config);
  shell.on_setup([](AppHandle app) -> Status {
    WindowSpec missing;
    missing.label = "missing";
    missing.url = "zel://localhost/not-packaged.html";
    missing.title = "missing";
    missing.inner_size = {200, 200};
    missing.on_page_load = [](LoadEvent event) {
      if (event == LoadEvent::Finished) missing_page_loaded = true;
    };
    if (auto created = app.create_window(std::move(missing)); !created) return created.error();

    WindowSpec page;
    page.label = "page";
    page.url = "zel://localhost/chat.html";
    page.title = "page";
    page.inner_size = {400, 300};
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
    page.on_navigation = [app](const std::string& url) {
      if (url.rfind(PROBE, 0) != 0) return true;
      std::printf("page reported: %s\n", url.c_str());
      // Give the missing page the same time to (wrongly) finish before judging.
      g_timeout_add(
          1000,
          [](gpointer data) -> gboolean {
            auto* handle = static_cast<AppHandle*>(data);
            std::printf("missing page finished loading: %s\n", missing_page_loaded ? "yes" : "no");
            handle->quit(missing_page_loaded ? 1 : 0);
            delete handle;
            return G_SOURCE_REMOVE;
          },
          new AppHandle(app));
      if (url != EXPECTED) {
        std::printf("expected: %s\n", EXPECTED);
        app.quit(1);
      }
      return false;
    };
    if (auto created = app.create_window(std::move(page)); !created) return created.error();

    g_timeout_add_seconds(
        30,
        [](gpointer data) -> gboolean {
          std::printf("the page reported nothing in 30 s\n");
          static_cast<AppHandle*>(data)->quit(2);
          return G_SOURCE_REMOVE;
        },
        new AppHandle(app));
    return ok();
  });
  return shell.run();
}
