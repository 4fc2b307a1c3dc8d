#pragma once
// The handle through which the program reaches its windows and the shell's services. Cheap to
// copy and usable from any thread; the window operations run on the UI thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/window.hpp"

namespace zel::platform {

class AppHandle {
 public:
  // UI thread only.
  std::optional<Window> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  // Refuses an invalid label and a label that is already taken.
  Result<Window> create_window(WindowSpec spec) const;

  // Any thread. Runs `task` on the UI thread on a later turn of its main loop.
  void post(std::function<void()> task) const;
  // Any thread. Runs `task` on the UI thread and waits for it (inline when called there). Closed
  // when the task could not run (the application is ending).
  Result<void> call_and_wait(std::function<void()> task) const;

  // Any thread. Opens an http, https, mailto or tel URL in the user's default application,
  // asynchronously; any other URL, or an opener that was never enabled, does nothing.
  void open_in_browser(std::string_view url) const;

  // Any thread. Ends the application with `status`.
  void quit(int status) const;

  // The application's side in the platform's adapters (platform/detail/shell_gtk.hpp).
  struct State;

 private:
  explicit AppHandle(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace zel::platform
