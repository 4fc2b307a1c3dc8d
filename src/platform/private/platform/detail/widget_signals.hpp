/*
 * Ties each signal name to the C signature of its handler, user data last, which must match what
 * GTK passes, since GObject looks signals up by name at run time.
 */
#pragma once
// The GtkWidget signals that more than one adapter connects (windows, the paste window).
#include <gtk/gtk.h>

#include "platform/handles.hpp"

namespace zel::platform::detail {

// A handler that returns TRUE keeps the window; FALSE lets GTK go on to destroy it.
constexpr Signal<gboolean(GtkWidget*, GdkEvent*, gpointer)> WIDGET_DELETE_EVENT{"delete-event"};
constexpr Signal<void(GtkWidget*, gpointer)> WIDGET_DESTROY{"destroy"};
constexpr Signal<void(GtkWidget*, gpointer)> WIDGET_REALIZE{"realize"};
constexpr Signal<gboolean(GtkWidget*, GdkEvent*, gpointer)> WIDGET_FOCUS_IN{"focus-in-event"};
constexpr Signal<gboolean(GtkWidget*, GdkEventKey*, gpointer)> WIDGET_KEY_PRESS{"key-press-event"};
constexpr Signal<gboolean(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer)>
    WIDGET_DRAG_MOTION{"drag-motion"};
constexpr Signal<gboolean(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer)>
    WIDGET_DRAG_DROP{"drag-drop"};
constexpr Signal<void(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                      gpointer)>
    WIDGET_DRAG_DATA_RECEIVED{"drag-data-received"};

}  // namespace zel::platform::detail
