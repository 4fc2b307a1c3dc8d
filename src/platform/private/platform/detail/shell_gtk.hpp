#pragma once
// Internal to the platform layer: the GTK and WebKitGTK state behind AppHandle and Window. Other
// platform adapters (the page bridge, the page scheme) build on these structs.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bridge.hpp"
#include "platform/handles.hpp"
#include "platform/shell.hpp"
#include "platform/window.hpp"

namespace zel::platform {

struct Window::State : std::enable_shared_from_this<Window::State> {
  std::string label;
  std::weak_ptr<AppHandle::State> app;
  // Owned by GTK's list of toplevels; null once the window is destroyed.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  gobj<WebKitUserContentManager> content;
  // The handlers that point into this struct; they go before it does.
  std::vector<SignalConnection> connections;

  NavigationHook on_navigation;
  PageLoadHook on_page_load;
  LoadFailureHook on_load_failure;
  CloseRequestHook on_close_request;
  BridgeDispatcher bridge;  // set for the one kind of window whose page may call commands
  // Bridge events not yet handed to the page, and whether the page still runs the last batch
  // (see emit_event).
  std::string waiting_events;
  bool events_in_flight = false;
  // The packaged pages' scheme and host: the only pages the events go to.
  std::string bridge_scheme;
  std::string bridge_host;
  bool packaged_pages = false;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool load_failed = false;         // the current load failed or was cancelled
  bool error_page_next = false;     // the engine is about to show its error page for it
  bool showing_error_page = false;  // the current load is that error page
  bool tls_refused = false;         // the current load failed on the server's certificate

  // A handle to this window for the program.
  static Window handle(std::shared_ptr<State> state) { return Window{std::move(state)}; }
};

struct AppHandle::State : std::enable_shared_from_this<AppHandle::State> {
  ShellConfig config;
  gobj<GtkApplication> gapp;
  SignalConnection activate;
  SetupHandler setup;
  SecondInstanceHandler second_instance;
  std::function<void()> shutdown;
  bool opener_enabled = false;
  bool activated = false;
  bool quit_requested = false;
  std::atomic<int> exit_status{0};

  // UI thread only.
  std::map<std::string, std::shared_ptr<Window::State>, std::less<>> windows;
  bool web_context_ready = false;
  SignalConnection download_started;  // on the default web context

  // A handle to the application for the program, and the state behind one.
  static AppHandle handle(std::shared_ptr<State> state) { return AppHandle{std::move(state)}; }
  static State& of(const AppHandle& app) { return *app.state_; }
};

namespace detail {

// Turns the web sandbox on where it can run, registers the page scheme and the extra trust on the
// default web context; once, before the first web view.
void prepare_web_context(AppHandle::State& app);

// Destroys every window of the registry (at the end of the application, or after a failed set-up).
void destroy_all_windows(AppHandle::State& app);

// The window whose view this is, or nullptr.
std::shared_ptr<Window::State> window_of_view(AppHandle::State& app, WebKitWebView* view);

// Creates a window and registers it under its label.
Result<Window> create_window(AppHandle::State& app, WindowSpec spec);

}  // namespace detail
}  // namespace zel::platform
