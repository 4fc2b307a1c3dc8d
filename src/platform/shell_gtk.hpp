#pragma once
// Internal to the platform layer: the GTK and WebKitGTK state behind AppHandle and Window. Other
// platform adapters (the page bridge, the tray) build on these structs.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "platform/handles.hpp"
#include "platform/shell.hpp"
#include "platform/window.hpp"

namespace zel::platform::detail {

struct AppState;

struct WindowImpl : std::enable_shared_from_this<WindowImpl> {
  std::string label;
  std::weak_ptr<AppState> app;
  // Owned by GTK's list of toplevels; null once the window is destroyed.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  gobj<WebKitUserContentManager> content;

  NavigationHook on_navigation;
  PageLoadHook on_page_load;
  CloseRequestHook on_close_request;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool load_failed = false;         // the current load failed or was cancelled
  bool error_page_next = false;     // the engine is about to show its error page for it
  bool showing_error_page = false;  // the current load is that error page
};

struct AppState : std::enable_shared_from_this<AppState> {
  ShellConfig config;
  gobj<GtkApplication> gapp;
  SetupHandler setup;
  SecondInstanceHandler second_instance;
  bool opener_enabled = false;
  bool activated = false;
  bool quit_requested = false;
  std::atomic<int> exit_status{0};

  // UI thread only.
  std::map<std::string, std::shared_ptr<WindowImpl>, std::less<>> windows;
  bool web_context_ready = false;
  gobj<GTlsCertificate> test_cert;
  std::set<std::string> test_cert_allowed_hosts;

  std::mutex managed_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> managed;
};

// Registers the page scheme and, in test builds, the test certificate on the default web
// context; once, before the first web view.
void prepare_web_context(AppState& app);

// Test builds: when `cert` is the test certificate, trusts it for the host of `failing_uri` and
// returns true (the caller reloads). False otherwise, and always in release builds.
bool accept_test_certificate(AppState& app, const char* failing_uri, GTlsCertificate* cert);

// Destroys every window of the registry (at the end of the application, or after a failed set-up).
void destroy_all_windows(AppState& app);

}  // namespace zel::platform::detail
