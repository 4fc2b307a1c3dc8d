#pragma once
// Window labels and the placement of the sign-in window.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// The most child windows (file browser, data source) open at once; a link for another one does
// nothing until one is closed.
inline constexpr std::size_t MAX_CHILD_WINDOWS = 12;

// Whether another child window may open beside the windows with these labels (the program's own
// windows, main, auth, terminal and chat, do not count).
bool room_for_child_window(const std::vector<std::string>& open_labels);

// The child-window label of a URL path: leading '/' removed, every other '/' replaced by '-'.
// nullopt when the result is empty or holds anything but ASCII letters, digits, '-', ':' and '_'
// (so that every label it gives is one the window registry accepts).
std::optional<std::string> child_label(std::string_view path);

struct MainGeometry {
  int x = 0, y = 0;           // outer position, physical pixels
  int width = 0, height = 0;  // outer size, physical pixels
  double scale = 1.0;
};
struct LogicalPoint {
  double x = 0, y = 0;
  bool operator==(const LogicalPoint&) const = default;
};

inline constexpr int AUTH_WIDTH = 520;
inline constexpr int AUTH_HEIGHT = 720;

// Logical position that puts the centre of the sign-in window on the centre of the main window;
// nullopt (centre on the screen) when the geometry is unknown or the scale is not positive.
std::optional<LogicalPoint> auth_window_position(const std::optional<MainGeometry>& main);

// How the sign-in window is placed: at `position`, or handed to the display server with the main
// window as its parent (`over_main`), or, with neither, centred on the screen.
struct AuthPlacement {
  std::optional<LogicalPoint> position;
  bool over_main = false;
  bool operator==(const AuthPlacement&) const = default;
};

// `main`: the main window's geometry when it can be read; `main_exists`: whether there is a main
// window at all; `places_windows`: whether the program can place windows by coordinates (false on
// a Wayland display, where the compositor places every window and positions read (0, 0)).
AuthPlacement auth_placement(const std::optional<MainGeometry>& main, bool main_exists,
                             bool places_windows);

}  // namespace zel
