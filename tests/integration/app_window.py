"""What the window tests share: the app started with stored settings in a HOME of its own, and
its window read through the accessibility tree."""
import ctypes
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Atspi, Gdk, GLib  # noqa: E402


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


class XKeyboard:
    """The X server's keyboard through Xlib itself: the layout group in force, keys pressed by
    keycode with XTest (so a locked Russian group types Cyrillic, as a person's keyboard would),
    and passive grabs such as another application's hotkey holds."""

    USE_CORE_KBD = 0x0100
    MASKS = {"shift": 1, "lock": 2, "ctrl": 4, "alt": 8}
    MODIFIER_KEYS = {"shift": "Shift_L", "ctrl": "Control_L", "alt": "Alt_L"}

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XkbLockGroup.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
        self.x11.XkbGetState.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p]
        self.x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                                      ctypes.c_int, ctypes.c_int, ctypes.c_int]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")

    def close(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None

    def keycode(self, name):
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        if code == 0:
            raise ValueError(f"no key for {name!r} in the keymap")
        return code

    def lock_group(self, group):
        """Locks a layout group (0 the first of setxkbmap's layouts) and waits until it holds."""
        self.x11.XkbLockGroup(self.display, self.USE_CORE_KBD, group)
        self.x11.XSync(self.display, 0)
        until(f"layout group {group}", lambda: self.group() == group, limit=5)

    def group(self):
        state = (ctypes.c_ubyte * 32)()  # XkbStateRec: its first member is the group
        self.x11.XkbGetState(self.display, self.USE_CORE_KBD, state)
        return state[0]

    def press(self, combo):
        """A combination in xdotool's spelling ("ctrl+alt+d"): modifiers down, the key pressed,
        modifiers up, by keycode."""
        *mods, key = combo.split("+")
        codes = [self.keycode(self.MODIFIER_KEYS[m]) for m in mods]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, self.keycode(key), 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, self.keycode(key), 0, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XSync(self.display, 0)

    def grab(self, combo):
        """Holds a combination ("lock+ctrl+alt+g") as another application's hotkey would, until
        this connection closes."""
        *mods, key = combo.split("+")
        mask = sum(self.MASKS[m] for m in mods)
        root = self.x11.XDefaultRootWindow(self.display)
        self.x11.XGrabKey(self.display, self.keycode(key), mask, root, 0, 1, 1)  # GrabModeAsync
        self.x11.XSync(self.display, 0)


def until(what, fn, limit=30.0):
    end = time.monotonic() + limit
    last = None
    while time.monotonic() < end:
        try:
            last = fn()
        except GLib.Error:
            last = None
        if last:
            return last
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


class AppWindow(unittest.TestCase):
    """Starts the built binary (WENDRIX_BIN) with `settings` stored and `language` as LANGUAGE."""

    def start_app(self, settings, language, extra_files=None):
        self.home = tempfile.mkdtemp(prefix="wendrix-window-")
        self.data = os.path.join(self.home, "data", "com.wendrix.app")
        os.makedirs(self.data)
        self.settings_file = os.path.join(self.data, "settings.json")
        self.log_file = os.path.join(self.home, "state", "com.wendrix.app", "wendrix.log")
        with open(self.settings_file, "w") as f:
            json.dump({"settings": settings}, f)
        for name, content in (extra_files or {}).items():
            with open(os.path.join(self.data, name), "w") as f:
                json.dump(content, f)
        env = dict(os.environ)
        env.pop("NO_AT_BRIDGE", None)  # the window must be visible to assistive technology
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_STATE_HOME=os.path.join(self.home, "state"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"), LANGUAGE=language)
        self.app = subprocess.Popen([os.environ["WENDRIX_BIN"]], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def tearDown(self):
        if self.app.poll() is None:
            self.app.send_signal(signal.SIGKILL)
        # The app's own lines, for a failure's report.
        print(self.app.communicate()[0].decode(errors="replace"), file=sys.stderr)
        subprocess.run(["rm", "-rf", self.home], check=False)

    def stored(self):
        try:
            with open(self.settings_file) as f:
                return json.load(f)["settings"]
        except (OSError, ValueError, KeyError):
            return None

    def log(self):
        try:
            with open(self.log_file, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def page(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == self.app.pid:
                return app
        return None

    def find(self, role, name=None, prefix=None):
        for node in walk(self.page()):
            if node.get_role_name() != role:
                continue
            n = node.get_name()
            if (name is not None and n == name) or (prefix is not None and n.startswith(prefix)):
                return node
        return None

    def names(self, role):
        return [n.get_name() for n in walk(self.page()) if n.get_role_name() == role]

    def texts(self):
        """Every text the page shows, through the text interface of its nodes."""
        found = []
        for node in walk(self.page()):
            try:
                found.append(Atspi.Text.get_text(node, 0, -1))
            except GLib.Error:
                pass  # a node without text
        return "\n".join(found)

    def press(self, name):
        Atspi.Action.do_action(until(f"the button {name!r}", lambda: self.find("push button", name)), 0)

    def others(self):
        """The app's windows besides the main one (menus, dialogs). Reading them never waits for
        the page, which may itself be waiting for one of them."""
        app = self.page()
        tops = [app.get_child_at_index(i) for i in range(app.get_child_count() if app else 0)]
        return [t for t in tops if t is not None and t.get_role_name() != "frame"]

    def popup_items(self):
        """The entries of the menus the app shows now."""
        return [n.get_name() for top in self.others() for n in walk(top)
                if n.get_role_name() == "menu item" and self.has(n, Atspi.StateType.SHOWING)]

    def right_click(self, node, dx=None):
        """A real right click on a node of the page, `dx` pixels in from its left (else its middle)."""
        box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
        x = box.x + (box.width // 2 if dx is None else dx)
        self.xdotool("mousemove", str(x), str(box.y + box.height // 2))
        self.xdotool("click", "3")

    def focus_window(self):
        # No window manager runs: the X focus goes straight to the app's window.
        self.xdotool("search", "--onlyvisible", "--pid", str(self.app.pid), "windowfocus")

    def window_titles(self):
        """The titles of the app's windows on the screen."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)],
                               capture_output=True, text=True, timeout=30).stdout.split()
        return [subprocess.run(["xdotool", "getwindowname", xid], capture_output=True, text=True,
                               timeout=30).stdout.strip() for xid in found]

    def close_window(self):
        """What a window manager's close button sends: WM_DELETE_WINDOW to the app's window."""
        xid = int(subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)],
                                 check=True, capture_output=True, text=True, timeout=30).stdout.split()[0])
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                        ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 24)]

        display = x11.XOpenDisplay(None)
        event = ClientMessage(type=33, window=xid, format=32,  # 33: ClientMessage
                              message_type=x11.XInternAtom(display, b"WM_PROTOCOLS", 0))
        event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, xid, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        x11.XCloseDisplay(display)

    @staticmethod
    def has(node, state):
        return node.get_state_set().contains(state)

    @staticmethod
    def screen(box):
        """The screen's pixels in `box` (x, y, width, height) as a function of (x, y) giving
        an (r, g, b) triple, in screen coordinates."""
        x0, y0, width, height = box
        shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x0, y0, width, height)
        data, step, stride = shot.get_pixels(), shot.get_n_channels(), shot.get_rowstride()
        return lambda x, y: tuple(data[(y - y0) * stride + (x - x0) * step:(y - y0) * stride + (x - x0) * step + 3])

    @staticmethod
    def colourful_pixels(node):
        """Pixels of the node's area on the screen whose colour is far from any grey."""
        box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
        shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), box.x, box.y, box.width, box.height)
        data, step, stride = shot.get_pixels(), shot.get_n_channels(), shot.get_rowstride()
        return sum(1 for y in range(shot.get_height()) for x in range(shot.get_width())
                   if max(p := data[y * stride + x * step:y * stride + x * step + 3]) - min(p) > 80)

    @staticmethod
    def xdotool(*args):
        subprocess.run(["xdotool", *args], check=True, timeout=30)
