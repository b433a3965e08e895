#!/usr/bin/python3
"""A small window that takes typed text: prints {"xid": …} once shown, then its whole text as
{"text": …} shortly after each change; the line "clear" on standard input empties it and
answers {"cleared": true}; the line "sync" answers {"synced": true, "text": …} once it has
handled every event the X server sent it before the line came. With --stall it stops reading its events for 350 ms every 700 ms, as a
busy application does."""
import json
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401

window = Gtk.Window(title="wendrix-typing-target")
window.set_default_size(480, 320)
view = Gtk.TextView()
window.add(view)
buffer = view.get_buffer()
pending = False


def say(obj):
    print(json.dumps(obj, ensure_ascii=False), flush=True)


def report():
    global pending
    pending = False
    say({"text": buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)})
    return False


def changed(_):
    global pending
    if not pending:
        pending = True
        GLib.timeout_add(40, report)


def command(source, _condition):
    line = source.readline()
    if not line:
        Gtk.main_quit()
        return False
    if line.strip() == "clear":
        buffer.handler_block(handler)
        buffer.set_text("")
        buffer.handler_unblock(handler)
        say({"cleared": True})
    elif line.strip() == "sync":
        # The round trip brings every event sent before it; they are handled before an idle
        # callback of low priority runs.
        Gdk.Display.get_default().sync()
        GLib.idle_add(synced, priority=GLib.PRIORITY_LOW)
    return True


def synced():
    say({"synced": True, "text": buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)})
    return False


handler = buffer.connect("changed", changed)
GLib.io_add_watch(sys.stdin, GLib.IO_IN, command)
window.connect("destroy", Gtk.main_quit)
window.show_all()
view.grab_focus()
GLib.idle_add(lambda: say({"xid": window.get_window().get_xid()}) and False)
if "--stall" in sys.argv:
    GLib.timeout_add(700, lambda: time.sleep(0.35) or True)
Gtk.main()
