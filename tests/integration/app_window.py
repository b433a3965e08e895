"""What the window tests share: the app started with stored settings in a HOME of its own, and
its window read through the accessibility tree."""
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
from gi.repository import Atspi, GLib  # noqa: E402


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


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

    @staticmethod
    def has(node, state):
        return node.get_state_set().contains(state)

    @staticmethod
    def xdotool(*args):
        subprocess.run(["xdotool", *args], check=True, timeout=30)
