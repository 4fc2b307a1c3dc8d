// The display connection's choices over GDK.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "platform/display.hpp"
#include "platform/handles.hpp"

namespace zel::platform {
namespace {

// An unset variable comes back as an empty string, the same as one set to nothing, so callers need
// only test empty().
std::string variable(const char* name) {
  const char* value = g_getenv(name);
  return value ? value : "";
}

}  // namespace

DisplayEnvironment display_environment() {
  return {variable("GDK_BACKEND"), variable("WAYLAND_DISPLAY"), variable("DISPLAY")};
}

void choose_display_backend() {
  // Read once by GDK when GTK starts; later calls do nothing.
  if (const auto backends = allowed_backends(display_environment())) {
    // Reached only when GDK_BACKEND is empty and both display variables are set; otherwise GDK's
    // own order of backends stands.
    gdk_set_allowed_backends(backends->c_str());
  }
}

bool program_has_focus() {
  // The caller owns the list's nodes but not the windows in them, so g_list_free releases the
  // nodes alone.
  const owned<GList, g_list_free> toplevels{gtk_window_list_toplevels()};
  bool focused = false;
  for (GList* l = toplevels.get(); l && !focused; l = l->next) {
    focused = gtk_window_is_active(GTK_WINDOW(l->data));
  }
  return focused;
}

bool on_wayland_display() {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
  return false;
#endif
}

}  // namespace zel::platform
