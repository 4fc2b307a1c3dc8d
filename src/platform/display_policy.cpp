// The display policy: plain values in, plain values out.
#include "platform/display.hpp"

namespace zel::platform {

std::optional<std::string> allowed_backends(const DisplayEnvironment& env) {
  if (!env.gdk_backend.empty()) return std::nullopt;
  if (env.wayland_display.empty() || env.x_display.empty()) return std::nullopt;
  // Xwayland first; Wayland itself if the X server cannot be reached (it may be started on demand
  // and fail, or refuse this user).
  return "x11,wayland";
}

bool clipboard_needs_focus(const DisplayEnvironment& env) {
  return !env.wayland_display.empty();
}

bool paste_needs_window(bool clipboard_needs_focus, bool program_has_focus) {
  return clipboard_needs_focus && !program_has_focus;
}

}  // namespace zel::platform
