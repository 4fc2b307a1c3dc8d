#pragma once
// Webview windows: what to create (WindowSpec) and a handle to one that exists (Window).
// Window operations run on the UI thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bridge_call.hpp"
#include "platform/result.hpp"

namespace zel::platform {

struct Size {
  int width = 0;
  int height = 0;
};
struct PhysicalPosition {
  int x = 0;
  int y = 0;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
};

enum class LoadEvent { Started, Finished };

// One navigation of a window, as its hook sees it.
struct NavigationRequest {
  std::string url;            // about to be loaded
  bool new_window = false;    // the page asked for a new window (window.open, a target=_blank link)
  bool user_gesture = false;  // the user's click or key press started it
};

// What the engine said about a page load that failed.
enum class LoadFailureKind {
  Refused,  // nothing answered at the address (connection refused, host or network unreachable)
  NameNotFound,  // the host name did not resolve
  Tls,           // the server's certificate was not accepted
  TimedOut,      // the server did not answer in time
  Dropped,       // the connection broke off, or any other failure of the transfer
};

struct LoadFailure {
  std::string url;  // the address that failed
  LoadFailureKind kind = LoadFailureKind::Dropped;
};

// Sees every navigation of a window: the top frame, frames, and new-window requests. True lets it
// proceed; false cancels it. New-window requests never open a window of their own, whatever the
// hook answers.
using NavigationHook = std::function<bool(const NavigationRequest& request)>;
// Started and finished page loads; a load that fails or is cancelled reports no Finished.
using PageLoadHook = std::function<void(LoadEvent)>;
// Asked when a top-level page load fails (a cancelled or replaced load is no failure): the HTML to
// show in its place, as the failed address's content, or nullopt for the engine's own error page.
// Either way the failed load reports no Finished, nor does the page shown for it.
using LoadFailureHook = std::function<std::optional<std::string>(const LoadFailure&)>;
// Asked when the user (or close()) requests the window to close. True keeps the window open.
using CloseRequestHook = std::function<bool()>;

// Letters, digits, '-', '/', ':' and '_', at least one: the labels the registry accepts.
constexpr bool is_valid_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

struct WindowSpec {
  std::string label;  // is_valid_label; one window per label
  std::string url;
  std::string title;
  Size inner_size{800, 600};  // logical pixels
  std::optional<Size> min_inner_size;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  // Where the window appears: at `position` (logical pixels) when set, else centred on the screen
  // when `centered`, else where the window manager puts it.
  std::optional<LogicalPosition> position;
  bool centered = false;
  // The label of the window this one belongs to, if any: the desktop keeps it above that window,
  // and a display server that places windows itself puts it over that one.
  std::string transient_for;
  bool visible = true;
  // Injected at document start into every top-level page (not frames); empty for none.
  std::string user_script;
  // Whether this view may show the packaged pages (page scheme of ShellConfig). Any other view
  // gets an error for them, whether it navigates to one, opens one or frames one.
  bool packaged_pages = false;
  // On: the shell does not intercept drag-and-drop, so drops reach the page as DOM events.
  // Off: the shell swallows drops, so a dropped file never reaches the page or navigates the view.
  bool page_handles_drops = false;
  NavigationHook on_navigation;
  PageLoadHook on_page_load;
  LoadFailureHook on_load_failure;
  CloseRequestHook on_close_request;
  // Set by grant_bridge (bridge.hpp): the page gets the bridge, and its calls go to this.
  BridgeDispatcher bridge;
};

// A handle to a window; cheap to copy. Operations on a window that has been destroyed fail.
class Window {
 public:
  const std::string& label() const;
  // False once the window has been destroyed.
  bool exists() const;

  Result<void> show();
  Result<void> hide();
  Result<void> unminimize();
  Result<void> focus();
  // Requests the window to close, as its close button does (the close-request hook is asked).
  // The window goes away on a later turn of the main loop.
  Result<void> close();

  // Runs a script in the window's top-level page; fire and forget.
  Result<void> eval(std::string_view script);
  Result<void> navigate(std::string_view url);
  Result<std::string> current_url() const;
  // True while the window shows the page of a failed load (the engine's error page or the
  // load-failure hook's) and no other load has started.
  bool shows_failed_load() const;

  Result<PhysicalPosition> outer_position() const;
  Result<Size> outer_size() const;  // physical pixels
  Result<double> scale_factor() const;
  // False once the window is gone.
  bool is_visible() const;
  bool is_focused() const;

  void set_close_request_hook(CloseRequestHook hook);

  // The window's side in the platform's adapters (platform/detail/shell_gtk.hpp).
  struct State;

 private:
  explicit Window(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace zel::platform
