// The page bridge's events in a real web view (run under Xvfb and a private session bus). A
// packaged page hands every event back through the bridge. It gets one event and, while it still
// runs that one, a burst that goes to it as one batch, with payloads that are not one JSON value
// among valid ones: those are refused with Invalid, and every valid event still reaches the page,
// in order. Then the view is sent to a page from elsewhere, which defines the page side's dispatch
// function itself, listens through window.zelBridge if it has one, and calls the handler directly:
// it finds no window.zelBridge and gets none of the events emitted after it said it was there. Exit
// status 0 when all that holds; the details go to standard output.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/bridge.hpp"
#include "platform/shell.hpp"
#include "platform/ui_thread.hpp"

using namespace zel::platform;
using namespace std::chrono_literals;

namespace {

struct Emit {
  const char* payload;
  bool valid;
};
const Emit EMITS[] = {
    {R"("first")", true},
    {R"({"unfinished":)", false},
    {R"("second")", true},
    {"1 2", false},
    {"", false},
    {"[1,]", false},
    {R"({"last":[1,2,3]})", true},
};
// What the page hands back: the valid payloads, in order.
const std::vector<std::string> WANT = {
    R"({"payload":"first"})",
    R"({"payload":"second"})",
    R"({"payload":{"last":[1,2,3]}})",
};

// A page from elsewhere: it reaches for the events as a packaged page's script would, and reports
// through the handler what it has and what it gets.
constexpr const char* FOREIGN_PAGE =
    "data:text/html,<!doctype html><script>"
    "const h = window.webkit.messageHandlers.zel;"
    "const seen = (event, payload) =>"
    "  h.postMessage({command: 'foreign-seen', args: JSON.stringify({event, payload})});"
    "window.__zelBridgeDispatch = seen;"
    "if (window.zelBridge) window.zelBridge.listen('probe', (payload) => seen('probe', payload));"
    "h.postMessage({command: 'foreign-ready', args: JSON.stringify(typeof window.zelBridge)});"
    "</script>";

struct Probe {
  std::vector<std::string> seen;
  std::vector<std::string> foreign_seen;
  std::string foreign_bridge;  // what typeof window.zelBridge gave in the page from elsewhere
  bool refusals_right = true;
  Timer check;
  Timer deadline;
};
Probe probe;

void finish(AppHandle app, bool passed) {
  std::printf("the page from elsewhere had window.zelBridge: %s; it got %zu events\n",
              probe.foreign_bridge.c_str(), probe.foreign_seen.size());
  for (const auto& s : probe.foreign_seen) std::printf("  %s\n", s.c_str());
  app.quit(passed && probe.foreign_bridge == R"("undefined")" && probe.foreign_seen.empty() ? 0
                                                                                            : 1);
}

void go_elsewhere(AppHandle app, bool passed) {
  std::printf("the page got %zu of %zu events:\n", probe.seen.size(), WANT.size());
  for (const auto& s : probe.seen) std::printf("  %s\n", s.c_str());
  std::printf("refusals as expected: %s\n", probe.refusals_right ? "yes" : "no");
  if (!passed || !probe.refusals_right) return app.quit(1);
  auto window = app.window("bridge");
  if (!window || !window->navigate(FOREIGN_PAGE).ok()) return app.quit(1);
  probe.deadline = ui_timer(10s, [app] {
    std::printf("the page from elsewhere never said it was there\n");
    app.quit(1);
  });
}

void emit_to_foreign(AppHandle app) {
  for (const char* payload : {R"("secret-1")", R"({"secret":2})"}) {
    (void)emit_event(app, "bridge", "probe", payload);
  }
  probe.deadline = ui_timer(1500ms, [app] { finish(app, true); });
}

// Looks every 100 ms; once everything has come, waits as long again for anything unexpected.
void check(AppHandle app, bool complete_before) {
  const bool complete = probe.seen.size() >= WANT.size();
  if (complete && complete_before) return go_elsewhere(app, probe.seen == WANT);
  probe.check = ui_timer(100ms, [app, complete] { check(app, complete); });
}

void emit_all(AppHandle app) {
  for (const auto& e : EMITS) {
    const Result<void> status = emit_event(app, "bridge", "probe", e.payload);
    const bool refused = !status.ok() && status.code() == Errc::Invalid;
    if (status.ok() != e.valid || (!e.valid && !refused)) {
      std::printf("emitting \"%s\": %s\n", e.payload,
                  status.ok() ? "accepted" : status.error().message.c_str());
      probe.refusals_right = false;
    }
  }
  check(app, false);
  probe.deadline = ui_timer(10s, [app] { go_elsewhere(app, false); });
}

}  // namespace

int main() {
  ShellConfig config;
  config.app_id = "io.tolvarine.console.bridgeprobe";
  config.page_scheme = "zel";
  config.page_host = "localhost";
  config.page_resource_root = "/zel-probe/pages";
  Shell shell(config);
  shell.on_setup([](AppHandle app) -> Result<void> {
    WindowSpec bridged;
    bridged.label = "bridge";
    bridged.url = "zel://localhost/bridge.html";
    bridged.title = "bridge";
    bridged.inner_size = {200, 200};
    bridged.packaged_pages = true;
    grant_bridge(bridged, [app](const BridgeCall& call) -> Result<std::string> {
      if (call.command == "ready") {
        app.post([app] { emit_all(app); });
      } else if (call.command == "seen") {
        probe.seen.push_back(call.args_json);
      } else if (call.command == "foreign-ready") {
        probe.foreign_bridge = call.args_json;
        app.post([app] { emit_to_foreign(app); });
      } else if (call.command == "foreign-seen") {
        probe.foreign_seen.push_back(call.args_json);
      }
      return std::string("null");
    });
    if (auto created = app.create_window(std::move(bridged)); !created.ok()) return created.error();
    probe.deadline = ui_timer(40s, [app] {
      std::printf("the page never said it was ready\n");
      app.quit(2);
    });
    return ok();
  });
  return shell.run();
}
