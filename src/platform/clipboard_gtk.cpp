#include <gtk/gtk.h>

#include "platform/clipboard.hpp"
#include "platform/handles.hpp"

namespace zel::platform {

std::string clipboard_text() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return {};
  gstr text{gtk_clipboard_wait_for_text(clipboard)};
  return text ? std::string(text.get()) : std::string();
}

}  // namespace zel::platform
