// Webview windows over GtkWindow and WebKitWebView, and the window registry.
#include <string>
#include <utility>

#include "platform/detail/activation.hpp"
#include "platform/detail/bridge_gtk.hpp"
#include "platform/detail/shell_gtk.hpp"
#include "platform/detail/widget_signals.hpp"

namespace zel::platform {
namespace detail {
namespace {

constexpr Signal<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                          gpointer)>
    VIEW_DECIDE_POLICY{"decide-policy"};
constexpr Signal<GtkWidget*(WebKitWebView*, WebKitNavigationAction*, gpointer)> VIEW_CREATE{
    "create"};
constexpr Signal<void(WebKitWebView*, WebKitLoadEvent, gpointer)> VIEW_LOAD_CHANGED{"load-changed"};
constexpr Signal<gboolean(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer)>
    VIEW_LOAD_FAILED{"load-failed"};
constexpr Signal<gboolean(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer)>
    VIEW_TLS_ERRORS{"load-failed-with-tls-errors"};

// The handlers get a bare State pointer. Taking a shared reference first keeps the state alive
// when a hook closes the window and on_destroy erases the registry's reference in the middle of
// the handler.
std::shared_ptr<Window::State> strong(gpointer data) {
  return static_cast<Window::State*>(data)->shared_from_this();
}

NavigationRequest request_of(WebKitNavigationAction* action, bool new_window) {
  // A missing action, request or address gives an empty URL, not a null string, and a missing
  // action counts as no user gesture.
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return {uri ? uri : "", new_window, action && webkit_navigation_action_is_user_gesture(action)};
}

// Only a missing header or the kind "inline" counts as not an attachment; an unknown or empty kind
// counts as one. " Attachment ; filename=a.pdf" is cut at the semicolon to " Attachment ", trimmed
// to "Attachment", and gives true.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (!headers) return false;
  const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
  if (!disposition) return false;
  const std::string value = disposition;
  // Without a semicolon this is npos, and substr then takes the whole value.
  const auto end = value.find(';');
  std::string kind = value.substr(0, end);
  kind.erase(0, kind.find_first_not_of(" \t"));
  kind.erase(kind.find_last_not_of(" \t") + 1);
  return g_ascii_strcasecmp(kind.c_str(), "inline") != 0;
}

// No hook: the navigation proceeds.
bool ask_hook(Window::State& w, const NavigationRequest& request) {
  // A copy: the hook may replace itself or close the window while it runs.
  NavigationHook hook = w.on_navigation;
  // The hook's answer is used only for navigations in the same view; callers asking about a new
  // window discard it.
  return hook ? hook(request) : true;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto w = strong(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // FALSE hands the decision to WebKit's default handling, while TRUE in the cases below says
      // the decision has been made here.
      if (!w->on_navigation) return FALSE;
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      const bool proceed = ask_hook(
          *w, request_of(webkit_navigation_policy_decision_get_navigation_action(nav), false));
      if (proceed) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // The hook decides what happens to the URL; the engine never opens a window of its own.
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      (void)ask_hook(
          *w, request_of(webkit_navigation_policy_decision_get_navigation_action(nav), true));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // No window saves anything to disk: what a view cannot show (or is sent as an attachment) is
      // left alone, and the link still works in the default browser.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Ignoring a response makes WebKit report a load failure with the "interrupted by policy
      // change" error, which on_load_failed leaves out when it expects an error page.
      if (webkit_response_policy_decision_is_mime_type_supported(response) &&
          !is_attachment(webkit_response_policy_decision_get_response(response))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// window.open (when allowed to open windows) reaches only this signal, not decide-policy.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto w = strong(data);
  (void)ask_hook(*w, request_of(action, true));
  // Null tells WebKit that no view was made, so the page's window.open gets no window, whatever
  // the hook answered.
  return nullptr;
}

void report_load(Window::State& w, LoadEvent event) {
  // Copied for the same reason as in ask_hook: the hook may close the window, and on_destroy then
  // clears the stored one while it runs.
  PageLoadHook hook = w.on_page_load;
  if (hook) hook(event);
}

// A failed load runs like this: STARTED, then on_load_failed sets load_failed and error_page_next,
// and FINISHED is held back by load_failed. The error page's own STARTED turns error_page_next
// into showing_error_page, which holds back both of its events. The next real load finds
// error_page_next false and is reported again.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto w = strong(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // Each load starts with clean marks, so a failure of the load before cannot hide this one's
    // FINISHED or pass for a TLS refusal.
    w->load_failed = false;
    w->tls_refused = false;
    // The engine's error page for the load that just failed is a load of its own; it is not
    // the page the window asked for, so it is reported neither as started nor as finished.
    w->showing_error_page = w->error_page_next;
    // Used up by this one load; left set, it would make the next real load pass for an error page
    // too.
    w->error_page_next = false;
    if (!w->showing_error_page) report_load(*w, LoadEvent::Started);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // A failed or cancelled load also ends with FINISHED; it did not load a page.
    if (!w->load_failed && !w->showing_error_page) report_load(*w, LoadEvent::Finished);
  }
}

LoadFailureKind failure_kind(const GError* error, bool tls_refused) {
  // The mark from on_tls_errors counts whatever domain the error has, so it is tested before the
  // domains.
  if (tls_refused || error->domain == G_TLS_ERROR) return LoadFailureKind::Tls;
  if (error->domain == G_RESOLVER_ERROR) return LoadFailureKind::NameNotFound;
  // Codes are numbered separately in each GLib error domain, so they are compared only once the
  // domain is known.
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      // An unreachable host or network is reported to the hook the same way as a refused
      // connection.
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return LoadFailureKind::Refused;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailureKind::TimedOut;
      default:
        break;
    }
  }
  // Everything else ends here, including I/O errors not listed above.
  return LoadFailureKind::Dropped;
}

// FALSE lets the engine's default handler show its own error page; TRUE says a page has been
// supplied here. Either way error_page_next stays set, so on_load_changed recognises the page that
// follows.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                        gpointer data) {
  auto w = strong(data);
  w->load_failed = true;
  // Read and cleared in one step, so the mark from on_tls_errors describes this failure alone.
  const bool tls_refused = std::exchange(w->tls_refused, false);
  // The engine shows an error page for every failure but these (its default load-failed handler).
  w->error_page_next =
      !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      !g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
      !g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
  if (!w->error_page_next || !w->on_load_failure || !uri) return FALSE;
  LoadFailureHook hook = w->on_load_failure;
  const auto page = hook(LoadFailure{uri, failure_kind(error, tls_refused)});
  // The hook may decline by returning no page, or may have closed the window. on_destroy clears
  // w->view, so it has to be tested after the hook and before the view is used.
  if (!page || !w->view) return FALSE;
  // Shown as the failed address's content, like the engine's own page, so that a reload or the
  // back button goes where the user meant to go.
  webkit_web_view_load_alternate_html(view, page->c_str(), uri, nullptr);
  return TRUE;
}

gboolean on_tls_errors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags,
                       gpointer data) {
  auto w = strong(data);
  w->load_failed = true;
  w->tls_refused = true;  // the engine reports the failure next, as a load failure
  // FALSE lets the engine go on to emit load-failed, where on_load_failed uses the mark set above.
  return FALSE;
}

// Drops swallowed by the shell: the page sees no drag and a dropped file cannot navigate the view.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  // An action of 0 tells the drag source that nothing can be dropped here, and TRUE keeps the
  // view's own handler from answering differently.
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  // The drag is finished as unsuccessful and without deletion, so the source keeps its data, even
  // in a move.
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData*, guint,
                           guint, gpointer) {
  // This signal has no return value to say it was handled; stopping the emission is what keeps the
  // view's own handler from receiving the data.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto w = strong(data);
  CloseRequestHook hook = w->on_close_request;
  // TRUE keeps the window open; FALSE, also the answer without a hook, lets GTK destroy it, which
  // leads to on_destroy.
  return (hook && hook()) ? TRUE : FALSE;
}

// Window functions are set on the GdkWindow, which exists only once the widget is realized, so
// create_window cannot set them itself.
void on_realize(GtkWidget* widget, gpointer data) {
  auto w = strong(data);
  if (w->resizable && w->minimizable && w->maximizable) return;
  // Moving and closing stay allowed whatever the spec says.
  int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
  if (w->resizable) functions |= GDK_FUNC_RESIZE;
  if (w->minimizable) functions |= GDK_FUNC_MINIMIZE;
  // Maximizing changes the size, so it also needs resizable: with resizable false and the other
  // two true, the window gets move, close and minimize.
  if (w->maximizable && w->resizable) functions |= GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

void on_destroy(GtkWidget*, gpointer data) {
  auto w = strong(data);
  // The handlers hold a bare pointer to this state, so they are disconnected before anything else
  // is taken apart.
  w->connections.clear();
  // These two pointers are not owning. Null in them is how Window's methods, and hooks that return
  // after a close, learn that the widgets are gone.
  w->view = nullptr;
  w->window = nullptr;
  w->content.reset();
  // The hooks may hold the application handle; dropping them here breaks that cycle.
  w->on_navigation = nullptr;
  w->on_page_load = nullptr;
  w->on_load_failure = nullptr;
  w->on_close_request = nullptr;
  // The application may already have gone, in which case there is no registry left to clean.
  if (auto app = w->app.lock()) {
    auto it = app->windows.find(w->label);
    // Only this window's own entry is erased; the identity test leaves alone another state
    // registered under the same label.
    if (it != app->windows.end() && it->second == w) app->windows.erase(it);
  }
}

}  // namespace

void destroy_all_windows(AppHandle::State& app) {
  auto windows = app.windows;  // destroying erases from the registry
  for (auto& [label, w] : windows) {
    // Destroying directly sends no delete-event, so on_close_request is not asked and cannot keep
    // a window open. The test skips a window that went away while an earlier one was destroyed.
    if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
  }
  app.windows.clear();
}

std::shared_ptr<Window::State> window_of_view(AppHandle::State& app, WebKitWebView* view) {
  for (const auto& [label, w] : app.windows) {
    if (w->view == view) return w;
  }
  return nullptr;
}

// Both label checks come before anything is built, so a refused spec leaves no widget or registry
// entry behind. After that the order matters: scripts before the view, handlers before the load,
// and the registry entry before the page can run.
Result<Window> create_window(AppHandle::State& app, WindowSpec spec) {
  if (!is_valid_label(spec.label)) {
    return error(Errc::Invalid, "invalid window label: " + spec.label);
  }
  if (app.windows.count(spec.label)) {
    return error(Errc::Invalid, "a window labelled " + spec.label + " already exists");
  }
  prepare_web_context(app);

  auto w = std::make_shared<Window::State>();
  w->label = spec.label;
  // Weak, because the application's registry owns the windows; a strong reference back would keep
  // both alive.
  w->app = app.weak_from_this();
  w->on_navigation = std::move(spec.on_navigation);
  w->on_page_load = std::move(spec.on_page_load);
  w->on_load_failure = std::move(spec.on_load_failure);
  w->on_close_request = std::move(spec.on_close_request);
  w->resizable = spec.resizable;
  w->minimizable = spec.minimizable;
  w->maximizable = spec.maximizable;
  w->packaged_pages = spec.packaged_pages;

  // One content manager per window: scripts and message handlers never leak between windows.
  w->content.reset(webkit_user_content_manager_new());
  // The bridge's page side runs before the window's own script.
  if (spec.bridge) {
    attach_bridge(*w, std::move(spec.bridge), app.config.page_scheme, app.config.page_host);
  }
  const std::string user_script = std::move(spec.user_script);
  if (!user_script.empty()) {
    // Added to the top frame only, at document start, with no address lists to narrow it. The
    // manager keeps its own reference, so this one may be released at the end of the block.
    const owned<WebKitUserScript, webkit_user_script_unref> script{
        webkit_user_script_new(user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)};
    webkit_user_content_manager_add_script(w->content.get(), script.get());
  }

  GtkWidget* window = gtk_application_window_new(app.gapp.get());
  // The context and the content manager can be given to a web view only while it is constructed,
  // hence g_object_new with properties instead of setters afterwards.
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                              "user-content-manager", w->content.get(), nullptr));
  w->window = GTK_WINDOW(window);
  w->view = WEBKIT_WEB_VIEW(view);

  gtk_window_set_title(w->window, spec.title.c_str());
  gtk_window_set_default_size(w->window, spec.inner_size.width, spec.inner_size.height);
  // GTK shrinks a window that cannot be resized to what its content requests and disregards the
  // default size, so the view itself has to request the full size.
  if (!spec.resizable) {
    gtk_widget_set_size_request(view, spec.inner_size.width, spec.inner_size.height);
    gtk_window_set_resizable(w->window, FALSE);
  } else if (spec.min_inner_size) {
    // The view's size request is the smallest the window can shrink to, while the default size set
    // above still decides how it opens.
    gtk_widget_set_size_request(view, spec.min_inner_size->width, spec.min_inner_size->height);
  }
  // An explicit position wins over centering, and either one wins over centering on the parent
  // further down.
  if (spec.position) {
    gtk_window_move(w->window, static_cast<int>(spec.position->x),
                    static_cast<int>(spec.position->y));
  } else if (spec.centered) {
    gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  }
  // An empty label, or a parent that is not registered or already closed, is no error: the window
  // is then made without a parent.
  if (auto parent = app.windows.find(spec.transient_for);
      !spec.transient_for.empty() && parent != app.windows.end() && parent->second->window) {
    gtk_window_set_transient_for(w->window, parent->second->window);
    if (!spec.position && !spec.centered) {
      gtk_window_set_position(w->window, GTK_WIN_POS_CENTER_ON_PARENT);
    }
  }
  // From here the window owns the view, and destroying the window takes the view with it.
  gtk_container_add(GTK_CONTAINER(window), view);

  auto& connections = w->connections;
  Window::State* data = w.get();
  connections.push_back(connect_signal(w->view, VIEW_DECIDE_POLICY, on_decide_policy, data));
  connections.push_back(connect_signal(w->view, VIEW_CREATE, on_create, data));
  connections.push_back(connect_signal(w->view, VIEW_LOAD_CHANGED, on_load_changed, data));
  connections.push_back(connect_signal(w->view, VIEW_LOAD_FAILED, on_load_failed, data));
  connections.push_back(connect_signal(w->view, VIEW_TLS_ERRORS, on_tls_errors, data));
  // When the page handles drops, none of the three is connected and the view's own drag handling
  // stays in force.
  if (!spec.page_handles_drops) {
    connections.push_back(connect_signal(view, WIDGET_DRAG_MOTION, on_drag_motion, data));
    connections.push_back(connect_signal(view, WIDGET_DRAG_DROP, on_drag_drop, data));
    connections.push_back(
        connect_signal(view, WIDGET_DRAG_DATA_RECEIVED, on_drag_data_received, data));
  }
  connections.push_back(connect_signal(window, WIDGET_DELETE_EVENT, on_delete_event, data));
  // Connected before the window is shown below, since showing it realizes it and a later
  // connection would miss the signal.
  connections.push_back(connect_signal(window, WIDGET_REALIZE, on_realize, data));
  connections.push_back(connect_signal(window, WIDGET_DESTROY, on_destroy, data));

  // Registered before the load begins, so window_of_view can already find the window when its page
  // starts to run.
  app.windows.emplace(w->label, w);
  webkit_web_view_load_uri(w->view, spec.url.c_str());
  gtk_widget_show(view);
  // A window that is not visible still loads its page and waits for Window::show.
  if (spec.visible) gtk_widget_show(window);
  return Window::State::handle(w);
}

}  // namespace detail

namespace {

Error gone() {
  return error(Errc::Closed, "window is closed");
}

}  // namespace

Window::Window(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Works after the window is closed too, since the handle keeps the state and on_destroy leaves the
// label alone.
const std::string& Window::label() const {
  return state_->label;
}
bool Window::exists() const {
  return state_->window != nullptr;
}

Result<void> Window::show() {
  if (!state_->window) return gone();
  gtk_widget_show(GTK_WIDGET(state_->window));
  return ok();
}

Result<void> Window::hide() {
  if (!state_->window) return gone();
  gtk_widget_hide(GTK_WIDGET(state_->window));
  return ok();
}

Result<void> Window::unminimize() {
  if (!state_->window) return gone();
  gtk_window_deiconify(state_->window);
  return ok();
}

Result<void> Window::focus() {
  if (!state_->window) return gone();
  // Raises the window first, then puts the keyboard focus in the page. The result of the Wayland
  // activation is dropped, so ok() does not promise that the window became active.
  gtk_window_present(state_->window);
  gtk_widget_grab_focus(GTK_WIDGET(state_->view));
  (void)detail::activate_on_wayland(state_->window);
  return ok();
}

Result<void> Window::close() {
  if (!state_->window) return gone();
  // Only a request: GTK sends a delete-event later, and on_delete_event may refuse it. ok()
  // therefore does not mean the window has closed.
  gtk_window_close(state_->window);
  return ok();
}

Result<void> Window::eval(std::string_view script) {
  if (!state_->view) return gone();
  // The length is passed along, so the script needs no terminating NUL. With no callback, neither
  // its result nor an exception it throws reaches the caller.
  webkit_web_view_evaluate_javascript(state_->view, script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return ok();
}

Result<void> Window::navigate(std::string_view url) {
  if (!state_->view) return gone();
  // WebKit takes a NUL-terminated address here and a string_view need not have one, hence the
  // copy. A load that fails later is reported through on_load_failed, not by this result.
  const std::string text(url);
  webkit_web_view_load_uri(state_->view, text.c_str());
  return ok();
}

Result<std::string> Window::current_url() const {
  if (!state_->view) return gone();
  const char* uri = webkit_web_view_get_uri(state_->view);
  // A view without an address yet gives an empty string, not an error.
  return std::string(uri ? uri : "");
}

bool Window::shows_failed_load() const {
  // error_page_next covers the gap between the failure and the start of the error page,
  // showing_error_page the time after that, so the answer stays true throughout.
  return state_->view && (state_->showing_error_page || state_->error_page_next);
}

namespace {

// The window's frame (decorations included) in physical pixels.
Result<GdkRectangle> physical_frame(GtkWindow* window) {
  if (!window) return gone();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // A window that exists but was never shown ends here, so its position and size fail with Failed
  // rather than Closed.
  if (!gdk) return error(Errc::Failed, "window is not realized");
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  // GDK measures in logical pixels: at scale 2, a frame at 100,50 of 800x600 becomes 200,100 and
  // 1600x1200.
  const int scale = gdk_window_get_scale_factor(gdk);
  return GdkRectangle{frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
}

}  // namespace

Result<PhysicalPosition> Window::outer_position() const {
  auto frame = physical_frame(state_->window);
  if (!frame.ok()) return frame.error();
  return PhysicalPosition{frame->x, frame->y};
}

Result<Size> Window::outer_size() const {
  auto frame = physical_frame(state_->window);
  if (!frame.ok()) return frame.error();
  return Size{frame->width, frame->height};
}

Result<double> Window::scale_factor() const {
  if (!state_->window) return gone();
  // Asked of the widget, so unlike the frame it is also available before the window is realized.
  // GTK 3 scales by whole numbers, so this gives 1.0 or 2.0, never 1.5.
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(state_->window)));
}

bool Window::is_visible() const {
  // Tells whether the window is shown, not whether it can be seen: a minimized window still counts
  // as visible.
  return state_->window && gtk_widget_get_visible(GTK_WIDGET(state_->window));
}

bool Window::is_focused() const {
  return state_->window && gtk_window_is_active(state_->window);
}

void Window::set_close_request_hook(CloseRequestHook hook) {
  // Ignored after the window is gone: on_destroy has already dropped the hooks, and storing a new
  // one that holds the application handle would bring back the cycle it broke.
  if (state_->window) state_->on_close_request = std::move(hook);
}

}  // namespace zel::platform
