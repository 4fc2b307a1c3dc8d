#pragma once
// Window activation on a Wayland display (activation_wayland.cpp).
#include <gtk/gtk.h>

namespace zel::platform::detail {

// Asks a Wayland compositor to activate (focus and raise) the window's surface with a fresh
// activation token. False when the display is not Wayland, the window has no surface yet, or the
// compositor offers no activation.
bool activate_on_wayland(GtkWindow* window);

}  // namespace zel::platform::detail
