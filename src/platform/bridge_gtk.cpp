// The page bridge over WebKitGTK's script messages with reply: one handler, "zel", in the content
// manager of each window granted it, and events handed to one fixed function of the page, a batch
// at a time, as a JSON argument.
#include "platform/detail/bridge_gtk.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "platform/bridge.hpp"

namespace zel::platform {
namespace {

constexpr const char* HANDLER = "zel";
// The "zel" handler's calls (HANDLER).
constexpr Signal<gboolean(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                          gpointer)>
    SCRIPT_MESSAGE_WITH_REPLY{"script-message-with-reply-received::zel"};
constexpr std::size_t MAX_WAITING_EVENTS_BYTES = 16u << 20;

// The page's side. It keeps the handler it found at document start, so a page that replaces
// window.webkit later still calls the real one, and nothing it defines can stand in for the bridge.
constexpr const char* BRIDGE_SCRIPT = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zel;
  if (!handler) return;
  const listeners = new Map();
  const bridge = {
    invoke(command, args) {
      let text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        return Promise.reject(e);
      }
      return handler.postMessage({command: String(command), args: text === undefined ? 'null' : text})
        .then((answer) => JSON.parse(answer));
    },
    listen(event, fn) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
    },
  };
  Object.defineProperty(window, 'zelBridge', {value: Object.freeze(bridge)});
  Object.defineProperty(window, '__zelBridgeDispatch', {value: (event, payload) => {
    for (const fn of listeners.get(event) || []) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  }});
})();
)JS";

std::optional<std::string> string_member(JSCValue* object, const char* name) {
  gobj<JSCValue> member{jsc_value_object_get_property(object, name)};
  if (!member || !jsc_value_is_string(member.get())) return std::nullopt;
  gstr text{jsc_value_to_string(member.get())};
  if (!text) return std::nullopt;
  return std::string(text.get());
}

void answer(JSCValue* value, WebKitScriptMessageReply* reply, const Result<std::string>& result) {
  if (!result.ok()) {
    webkit_script_message_reply_return_error_message(reply, result.error().message.c_str());
    return;
  }
  gobj<JSCValue> text{jsc_value_new_string(jsc_value_get_context(value), result.value().c_str())};
  webkit_script_message_reply_return_value(reply, text.get());
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto w = static_cast<Window::State*>(data)->shared_from_this();
  // A copy: the dispatcher may close the window while it runs.
  BridgeDispatcher dispatch = w->bridge;
  if (!dispatch || !w->view || !jsc_value_is_object(value)) {
    answer(value, reply, error(Errc::Invalid, "invalid call"));
    return TRUE;
  }
  auto command = string_member(value, "command");
  auto args = string_member(value, "args");
  if (!command || !args) {
    answer(value, reply, error(Errc::Invalid, "invalid call"));
    return TRUE;
  }
  if (args->size() > MAX_BRIDGE_ARGS_BYTES) {
    answer(value, reply, error(Errc::TooLarge, "arguments too large"));
    return TRUE;
  }
  const char* uri = webkit_web_view_get_uri(w->view);
  const BridgeCall call{w->label, uri ? uri : "", std::move(*command), std::move(*args)};
  answer(value, reply, dispatch(call));
  return TRUE;
}

bool is_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

void send_waiting_events(const std::shared_ptr<Window::State>& w);

// The page's side of a batch: one fixed function (compiled once, whatever the events) given the
// events as a JSON array of [event, payload] pairs. It runs in whatever page the view shows when
// the batch arrives: a page off the packaged pages gets nothing, whatever it defines (the location
// cannot be redefined by a page, and the comparisons call none of its code).
constexpr const char* DISPATCH_BATCH = R"JS(
  if (window.location.protocol !== scheme || window.location.host !== host) return;
  const dispatch = window.__zelBridgeDispatch;
  if (dispatch) for (const [event, payload] of JSON.parse(events)) dispatch(event, payload);
)JS";

void batch_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::weak_ptr<Window::State>> weak(
      static_cast<std::weak_ptr<Window::State>*>(data));
  // A page that navigated away or a web process that ended: the batch is gone either way.
  gerror ignored;
  gobj<JSCValue> value{webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                             result, out(ignored))};
  if (auto w = weak->lock()) {
    w->events_in_flight = false;
    send_waiting_events(w);
  }
}

// Everything waiting goes as one batch; the next batch waits until the page has run this one.
void send_waiting_events(const std::shared_ptr<Window::State>& w) {
  if (w->waiting_events.empty() || !w->view) return;
  w->waiting_events.front() = '[';
  w->waiting_events += ']';
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "events",
                        g_variant_new_string(w->waiting_events.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "scheme",
                        g_variant_new_string((w->bridge_scheme + ":").c_str()));
  g_variant_builder_add(&arguments, "{sv}", "host", g_variant_new_string(w->bridge_host.c_str()));
  w->waiting_events.clear();
  w->events_in_flight = true;
  webkit_web_view_call_async_javascript_function(
      w->view, DISPATCH_BATCH, -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
      batch_done, new std::weak_ptr<Window::State>(w));
}

}  // namespace

namespace detail {

void attach_bridge(Window::State& w, BridgeDispatcher dispatch, const std::string& page_scheme,
                   const std::string& page_host) {
  w.bridge = std::move(dispatch);
  w.bridge_scheme = page_scheme;
  w.bridge_host = page_host;
  // A page from anywhere else (one the view was sent to) gets no window.zelBridge; its calls
  // through the handler itself name its address, which the dispatcher checks.
  const std::string packaged = page_scheme + "://" + page_host + "/*";
  const char* const allow[] = {packaged.c_str(), nullptr};
  const owned<WebKitUserScript, webkit_user_script_unref> script{
      webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr)};
  webkit_user_content_manager_add_script(w.content.get(), script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content.get(), HANDLER,
                                                                         nullptr);
  w.connections.push_back(
      connect_signal(w.content.get(), SCRIPT_MESSAGE_WITH_REPLY, on_message, &w));
}

}  // namespace detail

void grant_bridge(WindowSpec& spec, BridgeDispatcher dispatch) {
  spec.bridge = std::move(dispatch);
}

Result<void> emit_event(const AppHandle& app, std::string_view label, std::string_view event,
                        std::string_view payload_json) {
  if (!is_event_name(event)) return error(Errc::Invalid, "invalid event name");
  auto& windows = AppHandle::State::of(app).windows;
  const auto it = windows.find(label);
  if (it == windows.end() || !it->second->view) return error(Errc::NotFound, "no such window");
  if (!it->second->bridge) return error(Errc::Refused, "the window has no bridge");
  if (!g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
    return error(Errc::Invalid, "the payload is not UTF-8");
  }
  // The page parses a whole batch at once: a payload that is not JSON would take the events
  // batched with it down too.
  if (!nlohmann::json::accept(payload_json)) {
    return error(Errc::Invalid, "the payload is not one JSON value");
  }
  // Events that arrive while the page is still busy with earlier ones are handed over together:
  // a page that draws after each batch draws once for a burst, not once for each event. A page
  // that never finishes a batch gets the rest unbatched once much is waiting.
  auto& w = *it->second;
  w.waiting_events += ",[\"";  // the first comma becomes the array's opening bracket
  w.waiting_events.append(event);
  w.waiting_events += "\",";
  w.waiting_events.append(payload_json);
  w.waiting_events += "]";
  if (!w.events_in_flight || w.waiting_events.size() > MAX_WAITING_EVENTS_BYTES) {
    send_waiting_events(it->second);
  }
  return ok();
}

}  // namespace zel::platform
