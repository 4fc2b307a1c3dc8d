"""Another application on the desktop: one plain GTK window with the title given as the argument,
on the display server GTK picks by itself. Runs until terminated."""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

window = Gtk.Window(title=sys.argv[1])
window.set_default_size(480, 320)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
