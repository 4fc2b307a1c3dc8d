#include <gtk/gtk.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/detail/widget_signals.hpp"
#include "platform/handles.hpp"

namespace zel::platform {

std::string clipboard_text() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return {};
  gstr text{gtk_clipboard_wait_for_text(clipboard)};
  return text ? std::string(text.get()) : std::string();
}

namespace {

using detail::WIDGET_DELETE_EVENT;
using detail::WIDGET_FOCUS_IN;
using detail::WIDGET_KEY_PRESS;
constexpr Signal<void(GtkEntry*, gpointer)> ENTRY_ACTIVATE{"activate"};

// One shown paste window.
struct OpenWindow : std::enable_shared_from_this<OpenWindow> {
  std::weak_ptr<PasteWindow::State> owner;
  GtkWindow* window = nullptr;  // owned by GTK's list of toplevels
  GtkEntry* entry = nullptr;
  std::function<void(std::string)> done;
  std::vector<SignalConnection> connections;
  bool read_asked = false;

  // Takes the window down: its handlers first, then the entry's text (it may hold a secret).
  void close() {
    connections.clear();
    gtk_entry_set_text(entry, "");
    gtk_widget_destroy(GTK_WIDGET(window));
  }
};

}  // namespace

struct PasteWindow::State {
  std::shared_ptr<OpenWindow> open;
};

namespace {

// Ends the window (once) and hands the text on.
void finish(OpenWindow& window, std::string text) {
  auto owner = window.owner.lock();
  if (!owner || owner->open.get() != &window) return;
  auto paste = std::move(owner->open);
  paste->close();
  if (auto done = std::move(paste->done)) done(std::move(text));
}

// The clipboard's answer, which may come after the window is gone (or another has opened): the
// data is a heap-held weak reference to the window it was asked for.
void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<std::weak_ptr<OpenWindow>> asked{static_cast<std::weak_ptr<OpenWindow>*>(data)};
  auto paste = asked->lock();
  if (!paste || !text || !*text) return;
  finish(*paste, text);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* paste = static_cast<OpenWindow*>(data);
  if (!paste->read_asked) {
    paste->read_asked = true;
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text,
                               new std::weak_ptr<OpenWindow>(paste->weak_from_this()));
  }
  return FALSE;
}

void on_activate(GtkEntry* entry, gpointer data) {
  finish(*static_cast<OpenWindow*>(data), gtk_entry_get_text(entry));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  finish(*static_cast<OpenWindow*>(data), {});
  return TRUE;
}

// Escape, Enter and Ctrl+V by key value, before the entry's own key bindings: on Wayland those
// can miss a key after the keyboard's keymap changed (seen with GTK 3.24 and a virtual keyboard),
// while the key value is right.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* paste = static_cast<OpenWindow*>(data);
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  switch (event->keyval) {
    case GDK_KEY_Escape:
      finish(*paste, {});
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      if (modifiers != 0) return FALSE;
      finish(*paste, gtk_entry_get_text(paste->entry));
      return TRUE;
    case GDK_KEY_v:
    case GDK_KEY_V:
      if (modifiers != GDK_CONTROL_MASK) return FALSE;
      g_signal_emit_by_name(paste->entry, "paste-clipboard");
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

PasteWindow::PasteWindow() : state_(std::make_shared<State>()) {}

PasteWindow::~PasteWindow() {
  if (auto open = std::move(state_->open)) open->close();
}

void PasteWindow::open(const PasteWindowText& text, std::function<void(std::string)> done) {
  if (auto& open = state_->open) {
    open->done = std::move(done);
    gtk_window_present(open->window);
    return;
  }
  auto paste = std::make_shared<OpenWindow>();
  paste->owner = state_;
  paste->done = std::move(done);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  paste->window = GTK_WINDOW(window);
  gtk_window_set_title(paste->window, text.title.c_str());
  gtk_window_set_resizable(paste->window, FALSE);
  gtk_window_set_position(paste->window, GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(paste->window, TRUE);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 18);
  GtkWidget* prompt = gtk_label_new(text.prompt.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(prompt), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(prompt), 48);
  GtkWidget* entry = gtk_entry_new();
  paste->entry = GTK_ENTRY(entry);
  // Shown as dots, and kept from input methods and from being copied back out.
  gtk_entry_set_visibility(paste->entry, FALSE);
  gtk_entry_set_input_purpose(paste->entry, GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_max_length(paste->entry, 4096);
  gtk_container_add(GTK_CONTAINER(box), prompt);
  gtk_container_add(GTK_CONTAINER(box), entry);
  gtk_container_add(GTK_CONTAINER(window), box);

  OpenWindow* self = paste.get();
  paste->connections.push_back(connect_signal(window, WIDGET_FOCUS_IN, on_focus_in, self));
  paste->connections.push_back(connect_signal(window, WIDGET_DELETE_EVENT, on_delete, self));
  paste->connections.push_back(connect_signal(window, WIDGET_KEY_PRESS, on_key, self));
  paste->connections.push_back(connect_signal(paste->entry, ENTRY_ACTIVATE, on_activate, self));
  state_->open = std::move(paste);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(entry);
}

}  // namespace zel::platform
