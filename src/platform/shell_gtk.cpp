// The application shell over GtkApplication, and the application handle.
#include "platform/detail/shell_gtk.hpp"

#include <cstdio>
#include <utility>

#include "platform/display.hpp"
#include "platform/opener.hpp"
#include "platform/ui_thread.hpp"

namespace zel::platform {
namespace detail {
namespace {

constexpr Signal<void(GApplication*, gpointer)> APP_ACTIVATE{"activate"};

void fail_setup(AppHandle::State& app, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  destroy_all_windows(app);
  app.exit_status = 1;
  app.quit_requested = true;
  g_application_quit(G_APPLICATION(app.gapp.get()));
}

// The icon every window of the program shows (its title bar, the task bar, the window switcher).
void set_window_icons(const ShellConfig& config) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!config.icon_name.empty() && theme &&
      gtk_icon_theme_has_icon(theme, config.icon_name.c_str())) {
    gtk_window_set_default_icon_name(config.icon_name.c_str());
    return;
  }
  std::vector<gobj<GdkPixbuf>> pictures;
  owned<GList, g_list_free> list;
  for (const auto png : config.icon_pngs) {
    gobj<GdkPixbufLoader> loader{gdk_pixbuf_loader_new_with_type("png", nullptr)};
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      continue;
    }
    if (auto picture = take_ref(gdk_pixbuf_loader_get_pixbuf(loader.get()))) {
      list.reset(g_list_append(list.release(), picture.get()));
      pictures.push_back(std::move(picture));
    }
  }
  if (list) gtk_window_set_default_icon_list(list.get());  // takes its own references
}

// The first activation sets the application up; every later one comes from a second start of the
// program, which GApplication has already handed over to this instance.
void on_activate(GApplication*, gpointer data) {
  auto app = static_cast<AppHandle::State*>(data)->shared_from_this();
  AppHandle handle = AppHandle::State::handle(app);
  if (!app->activated) {
    app->activated = true;
    // After GTK's start-up, which sets the class from the program's name.
    if (!app->config.wm_class.empty()) gdk_set_program_class(app->config.wm_class.c_str());
    set_window_icons(app->config);
    prepare_web_context(*app);
    Result<void> status = app->setup ? app->setup(handle) : ok();
    if (!status.ok()) return fail_setup(*app, status.error().message);
    // The application lives on without visible windows (in the tray) until quit().
    g_application_hold(G_APPLICATION(app->gapp.get()));
    return;
  }
  SecondInstanceHandler handler = app->second_instance;
  if (handler) handler();
}

}  // namespace
}  // namespace detail

// --- AppHandle -------------------------------------------------------------------------------

AppHandle::AppHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::optional<Window> AppHandle::window(std::string_view label) const {
  auto it = state_->windows.find(label);
  if (it == state_->windows.end() || !it->second->window) return std::nullopt;
  return Window::State::handle(it->second);
}

std::vector<std::string> AppHandle::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, w] : state_->windows) labels.push_back(label);
  return labels;
}

Result<Window> AppHandle::create_window(WindowSpec spec) const {
  return detail::create_window(*state_, std::move(spec));
}

void AppHandle::post(std::function<void()> task) const {
  post_to_ui(std::move(task));
}

Result<void> AppHandle::call_and_wait(std::function<void()> task) const {
  return call_on_ui(std::move(task));
}

void AppHandle::open_in_browser(std::string_view url) const {
  if (state_->opener_enabled) open_default(url);
}

void AppHandle::quit(int status) const {
  state_->exit_status = status;
  auto state = state_;
  auto quit_now = [state] {
    state->quit_requested = true;
    g_application_quit(G_APPLICATION(state->gapp.get()));
  };
  if (on_ui_thread()) {
    quit_now();
  } else {
    post_to_ui(quit_now);
  }
}

// --- Shell -----------------------------------------------------------------------------------

Shell::Shell(ShellConfig config) : state_(std::make_shared<AppHandle::State>()) {
  set_ui_thread();
  state_->config = std::move(config);
  state_->gapp.reset(
      gtk_application_new(state_->config.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  state_->activate = connect_signal(G_APPLICATION(state_->gapp.get()), detail::APP_ACTIVATE,
                                    detail::on_activate, state_.get());
}

Shell::~Shell() {
  state_->activate.disconnect();
  detail::destroy_all_windows(*state_);
}

void Shell::on_second_instance(SecondInstanceHandler handler) {
  state_->second_instance = std::move(handler);
}

void Shell::on_shutdown(std::function<void()> handler) {
  state_->shutdown = std::move(handler);
}

void Shell::enable_opener() {
  state_->opener_enabled = true;
}

void Shell::on_setup(SetupHandler handler) {
  state_->setup = std::move(handler);
}

AppHandle Shell::handle() const {
  return AppHandle::State::handle(state_);
}

int Shell::run() {
  choose_display_backend();
  // Arguments are not the shell's business; passing none also keeps GApplication from refusing
  // file arguments or handling its own options.
  const int status = g_application_run(G_APPLICATION(state_->gapp.get()), 0, nullptr);
  ui_loop_ended();
  if (auto shutdown = std::move(state_->shutdown)) shutdown();
  detail::destroy_all_windows(*state_);
  return state_->quit_requested ? state_->exit_status.load() : status;
}

}  // namespace zel::platform
