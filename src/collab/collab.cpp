// The chat's entry points: its state, the page's four commands behind the bridge, the events for
// the page, and the chat window.
#include "collab/collab.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "collab/chat_state.hpp"
#include "collab/server.hpp"
#include "collab/wire.hpp"
#include "config.hpp"
#include "labels.hpp"
#include "locale.hpp"
#include "notify/notify.hpp"
#include "open_gate.hpp"
#include "platform/bridge.hpp"
#include "services.hpp"

namespace zel::collab {

using nlohmann::json;
using platform::AppHandle;

namespace {

constexpr const char* EVENT = "collab";
constexpr platform::Size CHAT_SIZE{960, 680};
constexpr platform::Size CHAT_MIN_SIZE{640, 460};

std::string chat_page_url() {
  return std::string(config::PAGE_SCHEME) + "://localhost/chat.html";
}

// The page's calls (UI thread). The caller and the arguments are checked before anything is read
// or queued.
platform::Result<std::string> dispatch(const AppHandle& app, const platform::BridgeCall& call) {
  // Parsing without exceptions: text that is not JSON gives a discarded value, which becomes null
  // here, so read_call sees it as arguments that hold nothing.
  json args = json::parse(call.args_json, nullptr, false);
  if (args.is_discarded()) args = nullptr;
  auto read = read_call(call.label, call.page_url, call.command, args);
  if (auto* refused = std::get_if<std::string>(&read)) {
    return platform::error(platform::Errc::Refused, std::move(*refused));
  }
  auto& request = std::get<Request>(read);
  // Looked up only once the call has passed its checks. Before init() has registered the state, or
  // when its worker could not start, the page gets the same answer as for a closed channel.
  auto collab = app.state<Collab>();
  if (!collab) return platform::error(platform::Errc::Closed, CHANNEL_CLOSED);
  Cmd cmd;
  switch (request.command) {
    // Answered here on the UI thread and never queued, so it neither waits for the engine nor
    // depends on `closed`. The answer is built as text under the lock, and nothing of `shared` is
    // used after it.
    case Command::Status: {
      std::lock_guard lock(collab->mutex);
      return compact(status_answer(collab->shared, is_korean(), config::VERSION));
    }
    case Command::Send:
      cmd = Send{std::move(request.msg)};
      break;
    case Command::Login:
      cmd = Login{};
      break;
    case Command::Logout:
      cmd = Logout{};
      break;
  }
  if (!queue_command(collab, std::move(cmd))) {
    return platform::error(platform::Errc::Closed, CHANNEL_CLOSED);
  }
  // JSON null tells the page only that the command was queued; what comes of it reaches the page
  // later as events.
  return std::string("null");
}

bool on_chat_navigation(const AppHandle& app, OpenGate& gate,
                        const platform::NavigationRequest& request) {
  switch (decide_chat(request.url)) {
    case ChatNav::Allow:
      return true;
    case ChatNav::OpenBrowser:
      // Rationed as the main window's are: no page can flood the desktop with browser tabs.
      if (gate.allow(std::chrono::steady_clock::now())) app.open_in_browser(request.url);
      // The view stays on its page whether or not the gate let the browser open.
      return false;
    case ChatNav::Refuse:
      break;
  }
  return false;
}

void show_chat(platform::Window window) {
  // Each step is tried whatever the one before it gave.
  (void)window.show();
  (void)window.unminimize();
  (void)window.focus();
}

}  // namespace

// The JSON text is made on the calling thread and moved into the UI task, so `data` need not
// outlive this call.
void emit(const AppHandle& app, std::string_view kind, const json& data) {
  std::string payload = compact(json{{"kind", kind}, {"data", data}});
  app.post([app, payload = std::move(payload)] {
    (void)platform::emit_event(app, label::CHAT, EVENT, payload);
  });
}

// The lock covers only the recording and is released before the event goes out. A status that
// record_status reports as unchanged sends nothing.
void set_status(const AppHandle& app, Collab& collab, const Status& status) {
  {
    std::lock_guard lock(collab.mutex);
    if (!record_status(collab.shared, status)) return;
  }
  emit(app, "status", status_json(status));
}

// The lambda may write to the local variable by reference because this call waits for it. If it
// does not run, the answer stays false and the window counts as not focused.
bool chat_focused(const AppHandle& app) {
  bool focused = false;
  (void)app.call_and_wait([&] {
    auto window = app.window(label::CHAT);
    focused = window && window->is_visible() && window->is_focused();
  });
  return focused;
}

void open_login(const AppHandle& app, const std::string& url) {
  app.open_in_browser(url);
}

// The books are brought up to date first, so a page that asks for its status on this event finds
// the message already counted in. `due` is carried out of the locked block because chat_focused
// waits for the UI thread, which may itself be waiting for this mutex in dispatch's Status case:
// asking under the lock could block both for good.
void on_server(const AppHandle& app, Collab& collab, const json& msg) {
  std::optional<Notification> due;
  {
    std::lock_guard lock(collab.mutex);
    due = keep_books(collab.shared, msg);
  }
  if (due && !chat_focused(app)) notify::show(app, due->title, due->body);
  emit(app, "server", msg);
}

// True means posted, not carried out: the driver is looked at only on the worker, and without one
// the command is dropped there. The task holds its own share of the state, which keeps it alive
// until the task has run.
bool queue_command(const std::shared_ptr<Collab>& collab, Cmd cmd) {
  if (collab->closed.load()) return false;
  collab->worker.post([collab, cmd = std::move(cmd)]() mutable {
    if (collab->driver) feed_command(*collab->driver, std::move(cmd));
  });
  return true;
}

// The registered state is what marks the chat as started. When the worker fails to start nothing
// is registered, so a later call tries again. The state is registered before the driver starts, so
// app.state finds it from the driver's first step on.
void init(const AppHandle& app) {
  auto shared = services(app);
  if (!shared || app.state<Collab>()) return;
  auto worker = platform::Worker::start("zel-chat");
  if (!worker.ok()) return;
  auto collab = std::make_shared<Collab>(worker.value(), shared->schedule.chat);
  app.manage(collab);
  start_driver(app, collab);
}

// The flag goes up before the wait, so commands that arrive while the worker is stopping are
// turned away.
void stop(const AppHandle& app, Millis deadline) {
  auto collab = app.state<Collab>();
  if (!collab) return;
  collab->closed.store(true);
  (void)collab->worker.stop(deadline);
}

void open_chat(const AppHandle& app) {
  if (auto window = app.window(label::CHAT)) return show_chat(*window);
  // The chat starts with the program; a window opened in the first moments starts it early.
  init(app);
  platform::WindowSpec spec;
  spec.label = label::CHAT;
  spec.url = chat_page_url();
  spec.title = is_korean() ? "ZelCloud 대화" : "ZelCloud Chat";
  spec.inner_size = CHAT_SIZE;
  spec.min_inner_size = CHAT_MIN_SIZE;
  spec.centered = true;
  spec.packaged_pages = true;
  // One gate per window, shared by copies of this callback, so the ration runs across all its
  // navigations and not afresh for each.
  spec.on_navigation =
      [app, gate = std::make_shared<OpenGate>()](const platform::NavigationRequest& request) {
        return on_chat_navigation(app, *gate, request);
      };
  // Closing only hides the window: its page keeps running and keeps its state.
  spec.on_close_request = [app] {
    if (auto window = app.window(label::CHAT)) (void)window->hide();
    return true;
  };
  platform::grant_bridge(spec,
                         [app](const platform::BridgeCall& call) { return dispatch(app, call); });
  // A window that could not be created leaves nothing behind under the label, so the next
  // open_chat tries again.
  auto created = app.create_window(std::move(spec));
  if (created.ok()) show_chat(created.value());
}

}  // namespace zel::collab
