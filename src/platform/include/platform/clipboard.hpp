#pragma once
// The desktop clipboard's text.
#include <functional>
#include <memory>
#include <string>

namespace zel::platform {

// UI thread. The clipboard's text content; empty when the clipboard cannot be read or holds no
// text.
std::string clipboard_text();

struct PasteWindowText {
  std::string title;
  std::string prompt;  // what to do: paste with Ctrl+V, then Enter
};

// UI thread. For desktops that open the clipboard only to a focused window (clipboard_needs_focus,
// display.hpp): a small window of the program's own, which reads the clipboard as soon as it has
// the focus. When that read gives nothing, the user pastes into the window's entry, which never
// shows what it holds, and presses Enter.
class PasteWindow {
 public:
  PasteWindow();
  // An open window closes with its owner; its `done` never runs.
  ~PasteWindow();
  PasteWindow(const PasteWindow&) = delete;
  PasteWindow& operator=(const PasteWindow&) = delete;

  // Shows the window. `done` runs once, with the text, or with empty text when the window is
  // closed (or Escape pressed) first. While the window is open a new call brings it forward and
  // its `done` replaces the earlier one, which never runs.
  void open(const PasteWindowText& text, std::function<void(std::string)> done);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zel::platform
