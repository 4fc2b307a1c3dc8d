// A small program that shows the tray icon "main" and reports what happens to it, driven line by
// line on standard input by tests/tray/test_tray.py:
//   menu2 | menu-fail | image <rrggbb> | image-bad | tooltip <text> | state | remove | quit
// It prints "ready" once the icon exists, "menu <id>" for each menu choice and
// "icon <kind> <button> <state>" for each icon event, plus one answer line per command.
// Options: --no-indicator (as if the indicator library were missing), --fail=create|menu.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/tray.hpp"

namespace {

using zel::platform::IconEvent;
using zel::platform::Tray;
using zel::platform::TrayMenuEntry;

// The flush sends each line out at once. A stdout that is a pipe is fully buffered, so without it
// a driver waiting for an answer would get nothing until the buffer filled or the probe ended.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Encodes a 119 by 88 picture of one colour as PNG. The caller passes 0xRRGGBB, so a new colour
// needs no alpha.
std::vector<std::uint8_t> picture(guint32 rgb) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 119, 88);
  // The fill colour is 0xRRGGBBAA: the shift makes room for the alpha byte and 0xff makes it
  // opaque, so 0xff8800 becomes 0xff8800ff.
  gdk_pixbuf_fill(pixbuf, (rgb << 8) | 0xff);
  gchar* data = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "png", nullptr, nullptr);
  // The encoder's buffer belongs to the caller, so the bytes are copied out before g_free releases
  // it.
  std::vector<std::uint8_t> bytes(data, data + size);
  g_free(data);
  g_object_unref(pixbuf);
  return bytes;
}

TrayMenuEntry item(const char* id, const char* text, bool enabled) {
  return {TrayMenuEntry::Kind::Item, id, text, enabled};
}
TrayMenuEntry separator() {
  return {TrayMenuEntry::Kind::Separator, "", "", false};
}

const std::vector<TrayMenuEntry> first_menu = {
    item("hdr", "Probe header", false), separator(), item("open", "콘솔 열기", true),
    item("chat", "Chat", true),         separator(), item("quit", "종료", true),
};

// Both "menu2" and "menu-fail" pass this menu, so the two commands differ by the injected fault
// alone.
const std::vector<TrayMenuEntry> second_menu = {
    item("hdr", "2 clusters", false),
    separator(),
    item("cl:c1", "🟢 prod_db — 정상", false),
    item("paste_token", "모니터링 토큰 붙여넣기 (클립보드)", true),
    separator(),
    item("quit", "종료", true),
};

// The argument's type picks between this and the overload for buttons; any kind other than Click
// reads as "double-click".
const char* name(IconEvent::Kind kind) {
  return kind == IconEvent::Kind::Click ? "click" : "double-click";
}
const char* name(zel::platform::IconButton button) {
  switch (button) {
    case zel::platform::IconButton::Left:
      return "left";
    case zel::platform::IconButton::Middle:
      return "middle";
    default:
      return "right";
  }
}

// Turns a result into the one answer line of a command: "menu" becomes "menu-ok", or "menu-error "
// followed by the error's message.
std::string answer(const std::string& what, const zel::platform::Result<void>& done) {
  return done.ok() ? what + "-ok" : what + "-error " + done.error().message;
}

// The probe's one tray, until "remove".
std::unique_ptr<Tray> shown;

// Splits at the first space only, so "tooltip two words" gives the argument "two words". With no
// space, substr(0, npos) takes the whole line as the command and the argument is empty.
void run(const std::string& line) {
  Tray* tray = shown.get();
  const auto space = line.find(' ');
  const std::string command = line.substr(0, space);
  const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
  if (command == "quit") {
    gtk_main_quit();
  } else if (command == "state") {
    // Answered ahead of the general check for a missing tray, so after "remove" this command says
    // "state none" and not "no-tray".
    if (!tray) return say("state none");
    const bool indicator = tray->backend() == zel::platform::TrayBackend::Indicator;
    say(std::string("state ") + (indicator ? "indicator" : "status-icon"));
  } else if (command == "remove") {
    // Resetting an empty pointer does nothing, so a second "remove" answers "remove-ok" as well.
    shown.reset();
    say("remove-ok");
  } else if (!tray) {
    // The branches below dereference the tray, so they must stay after this one. Without a tray,
    // even an unknown command is answered here.
    say("no-tray");
  } else if (command == "menu2") {
    say(answer("menu", tray->set_menu(second_menu)));
  } else if (command == "menu-fail") {
    // The fault is armed right before the call it is meant for, so that no other tray operation
    // comes between them.
    zel::platform::fail_next_tray_operation_for_testing(zel::platform::TrayFault::Menu);
    say(answer("menu", tray->set_menu(second_menu)));
  } else if (command == "image") {
    // The argument is read as hexadecimal without a prefix, as in "ff8800". std::stoul throws when
    // it finds no number, so the driver must send one.
    say(answer("image", tray->set_image(picture(std::stoul(arg, nullptr, 16)))));
  } else if (command == "image-bad") {
    const std::uint8_t junk[] = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
    say(answer("image", tray->set_image(junk)));
  } else if (command == "tooltip") {
    say(answer("tooltip", tray->set_tooltip(arg)));
  } else {
    say("unknown " + command);
  }
}

// Handles one line per call and stays installed as long as it returns G_SOURCE_CONTINUE.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* raw = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
  // The end of the input stops the main loop just as "quit" does, so the probe does not outlive
  // its driver. Removing the watch keeps a closed pipe from waking it again.
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  // The pointer stays null when no line could be read, and std::string must not be built from
  // null.
  std::string line(raw ? raw : "");
  g_free(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A blank line gets no answer, so a driver must not wait for one.
  if (!line.empty()) run(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

// The options are read before the tray is created, since they change how that creation goes. Input
// is watched only once the tray is stored.
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-indicator") == 0) {
      zel::platform::use_tray_indicator_for_testing(false);
    } else if (std::strcmp(argv[i], "--fail=create") == 0) {
      zel::platform::fail_next_tray_operation_for_testing(zel::platform::TrayFault::Create);
    } else if (std::strcmp(argv[i], "--fail=menu") == 0) {
      zel::platform::fail_next_tray_operation_for_testing(zel::platform::TrayFault::Menu);
    }
  }

  // The picture must outlive the call only; the tray stores its own copy.
  const auto png = picture(0xffffff);
  zel::platform::TraySpec spec;
  spec.id = "main";
  spec.owner = "zel-desktop";
  spec.png = png;
  spec.tooltip = "Probe tooltip";
  spec.menu = first_menu;
  spec.on_menu = [](const std::string& id) { say("menu " + id); };
  // Prints for example "icon click left released".
  spec.on_icon_event = [](const IconEvent& e) {
    say(std::string("icon ") + name(e.kind) + " " + name(e.button) + " " +
        (e.state == zel::platform::ButtonState::Released ? "released" : "pressed"));
  };
  auto created = Tray::create(std::move(spec));
  // On failure "ready" is never printed; the driver sees the message on stderr and exit code 1.
  if (!created.ok()) {
    std::fprintf(stderr, "tray: %s\n", created.error().message.c_str());
    return 1;
  }
  shown = std::move(created.value());

  GIOChannel* input = g_io_channel_unix_new(0);
  // Hang-up and error are watched along with input, so a closed pipe also reaches on_input and
  // ends the program.
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  say("ready");
  gtk_main();
  // The tray is destroyed here and not with the other globals after main, where the order against
  // the libraries' own clean-up would be harder to rely on.
  shown.reset();
  g_io_channel_unref(input);
  return 0;
}
