// A minimal system-tray host (the X11 "system tray" protocol with XEmbed), standing in for a
// desktop panel that shows GtkStatusIcons. It owns _NET_SYSTEM_TRAY_S<n>, docks every icon that
// asks into a window at the screen's top-left corner and prints "docked <x> <y>": the icon's
// centre in screen coordinates, for xdotool to click. Prints "ready" once it owns the tray.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <cstdio>
#include <string>

namespace {

constexpr long kRequestDock = 0;
GtkWidget* icons = nullptr;
Atom opcode = None;

// Reports the icon once it can take clicks: its plug window is mapped inside a sized socket.
gboolean report_when_viewable(gpointer data) {
  auto* socket = static_cast<GtkWidget*>(data);
  GdkWindow* plug = gtk_socket_get_plug_window(GTK_SOCKET(socket));
  GtkAllocation allocation;
  gtk_widget_get_allocation(socket, &allocation);
  if (!plug || !gdk_window_is_viewable(plug) || allocation.width < 8) return G_SOURCE_CONTINUE;
  XWindowAttributes attributes{};
  GdkDisplay* display = gdk_window_get_display(plug);
  gdk_x11_display_error_trap_push(display);
  const Status known =
      XGetWindowAttributes(GDK_WINDOW_XDISPLAY(plug), GDK_WINDOW_XID(plug), &attributes);
  if (gdk_x11_display_error_trap_pop(display) != 0 || !known) return G_SOURCE_CONTINUE;
  if (attributes.map_state != IsViewable) return G_SOURCE_CONTINUE;
  int x = 0, y = 0;
  gdk_window_get_origin(plug, &x, &y);
  std::printf("docked %d %d\n", x + attributes.width / 2, y + attributes.height / 2);
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

GdkFilterReturn on_xevent(GdkXEvent* raw, GdkEvent*, gpointer) {
  const auto* event = static_cast<XEvent*>(raw);
  if (event->type != ClientMessage || event->xclient.message_type != opcode ||
      event->xclient.data.l[1] != kRequestDock) {
    return GDK_FILTER_CONTINUE;
  }
  GtkWidget* socket = gtk_socket_new();
  gtk_widget_set_size_request(socket, 32, 32);
  gtk_box_pack_start(GTK_BOX(icons), socket, FALSE, FALSE, 0);
  gtk_widget_show(socket);
  // The poll ends with the socket, which goes when its icon leaves.
  // (The poll may have ended already, so it is found by its data, which does not complain.)
  g_timeout_add(20, report_when_viewable, socket);
  g_signal_connect(socket, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     g_source_remove_by_user_data(widget);
                   }),
                   nullptr);
  gtk_socket_add_id(GTK_SOCKET(socket), static_cast<Window>(event->xclient.data.l[2]));
  return GDK_FILTER_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 40);
  icons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(window), icons);
  gtk_widget_show_all(window);

  GdkDisplay* gdk_display = gdk_display_get_default();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Window owner = GDK_WINDOW_XID(gtk_widget_get_window(window));
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display, name.c_str(), False);
  opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);

  // Icons take the manager's visual; without this property they re-create their window once
  // they see the manager, and dock twice.
  const long visual = static_cast<long>(XVisualIDFromVisual(DefaultVisual(display, screen)));
  XChangeProperty(display, owner, XInternAtom(display, "_NET_SYSTEM_TRAY_VISUAL", False),
                  XA_VISUALID, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&visual),
                  1);
  gdk_window_add_filter(nullptr, on_xevent, nullptr);
  XSetSelectionOwner(display, selection, owner, CurrentTime);
  if (XGetSelectionOwner(display, selection) != owner) {
    std::fprintf(stderr, "tray_host: the system tray has another owner\n");
    return 1;
  }
  XClientMessageEvent manager{};
  manager.type = ClientMessage;
  manager.window = root;
  manager.message_type = XInternAtom(display, "MANAGER", False);
  manager.format = 32;
  manager.data.l[0] = CurrentTime;
  manager.data.l[1] = static_cast<long>(selection);
  manager.data.l[2] = static_cast<long>(owner);
  XSendEvent(display, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&manager));
  XFlush(display);

  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
