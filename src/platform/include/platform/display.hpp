#pragma once
// The display server the program runs on, and what it lets a program do.
//
// On a Wayland compositor that also runs Xwayland the program uses GDK's X11 backend: there a
// window can read other windows' positions and place itself, and asking for the focus works the
// same on every compositor. On Wayland alone, the compositor places windows and a program gets the
// focus only with an activation token. On both, a program reads the clipboard only while one of
// its windows has the focus.
#include <optional>
#include <string>

namespace zel::platform {

// The environment variables that decide the display connection (empty: unset).
struct DisplayEnvironment {
  std::string gdk_backend;      // GDK_BACKEND: the user's own choice
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string x_display;        // DISPLAY
};

// The GDK backends the program allows, in order, or nullopt to leave the choice to GTK (a user's
// GDK_BACKEND, a plain X11 session, Wayland without Xwayland).
std::optional<std::string> allowed_backends(const DisplayEnvironment& env);

// Whether the clipboard can be read only while one of the program's windows has the focus.
bool clipboard_needs_focus(const DisplayEnvironment& env);

// Whether a paste needs a focused window of its own to read the clipboard (and to take the text
// from the user): where the clipboard opens only to a focused window and none of the program's
// has the focus. A read without the focus there gives nothing, or what the clipboard held when one
// of the program's windows last had the focus.
bool paste_needs_window(bool clipboard_needs_focus, bool program_has_focus);

// UI thread, effects.
// This process's environment.
DisplayEnvironment display_environment();
// Before GTK starts: restricts GDK to allowed_backends(display_environment()).
void choose_display_backend();
// UI thread, after GTK has started: whether one of the program's windows has the keyboard focus.
bool program_has_focus();
// After GTK has started: whether GDK talks Wayland. Then the compositor places every window (a
// position reads (0, 0) and a move does nothing), and there is no system tray.
bool on_wayland_display();

}  // namespace zel::platform
