#pragma once
// The application shell: one GTK application per user session, its main loop on the calling
// thread, the web engine's context and the packaged pages.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_handle.hpp"
#include "platform/result.hpp"

namespace zel::platform {

struct ShellConfig {
  std::string app_id;  // single-instance key on the session bus
  // Packaged pages: served as <page_scheme>://<page_host>/<path> from the GResource tree under
  // page_resource_root (for example "/io/example/app/pages").
  // Only views created with WindowSpec::packaged_pages are served them.
  std::string page_scheme;
  std::string page_host;
  std::string page_resource_root;
  // Extra response headers per page path ("/chat.html"), besides Content-Type.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> page_headers;
  // The class part of every window's WM_CLASS, which desktops match with a desktop entry's
  // StartupWMClass; empty keeps GDK's (the capitalised program name).
  std::string wm_class;
  // Every window's icon: `icon_name` from the icon theme when the theme has it (an installed
  // program), else the PNG pictures (any sizes; the window manager picks one).
  std::string icon_name;
  std::vector<std::span<const std::uint8_t>> icon_pngs;
  // Web processes run in the engine's bubblewrap sandbox wherever this system can run it;
  // elsewhere they run without it, and the shell says so once on stderr. Test builds only: true
  // makes the check find no sandbox, as on a system without bubblewrap.
  bool web_sandbox_unavailable_for_testing = false;
};

using SetupHandler = std::function<Result<void>(AppHandle)>;
// A later start's arguments and working directory are not handed over: the program takes none.
using SecondInstanceHandler = std::function<void()>;

class Shell {
 public:
  explicit Shell(ShellConfig config);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // A later start of the program hands over to this instance, which calls `handler` on the UI
  // thread; the later process then ends with status 0.
  void on_second_instance(SecondInstanceHandler handler);
  // Lets AppHandle::open_in_browser open URLs.
  void enable_opener();
  // Runs once, on the UI thread, when the application first becomes active. An error ends the
  // application: the message goes to stderr, every window is destroyed, the status is non-zero.
  void on_setup(SetupHandler handler);
  // Runs once on the UI thread when the main loop has ended, before any window or tray is
  // destroyed: the place to stop workers.
  void on_shutdown(std::function<void()> handler);

  AppHandle handle() const;

  // Runs the main loop until the application ends; returns the exit status.
  int run();

 private:
  std::shared_ptr<AppHandle::State> state_;
};

}  // namespace zel::platform
