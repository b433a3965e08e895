#!/usr/bin/python3
"""The real window with the real page, seen the way assistive technology sees it.

Runs under tests/integration/headless.sh (own X server, D-Bus session and HOME). Starts the
built binary (WENDRIX_BIN) with stored settings, reads the page through the accessibility
tree, edits it like a user and checks what lands in settings.json.
"""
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
from gi.repository import Atspi  # noqa: E402

XK_DOWN = 0xFF54
STORED = {
    "provider": "openai",
    "endpoint": "http://127.0.0.1:9/v1",
    "model": "whisper-1",
    "language": "de",
    "hotkey": "Ctrl+Alt+F9",
    "insertDelayMs": 120,
    "autostart": False,
    "theme": "dark",
    "inputDevice": "",
    "typingSpeedWpm": 55,
    "statsEnabled": True,
    "locale": "en",
    "token": "",
}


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
        except gi.repository.GLib.Error:
            last = None
        if last:
            return last
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


class PageWindow(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="wendrix-page-")
        data = os.path.join(self.home, "data", "com.wendrix.app")
        os.makedirs(data)
        self.settings_file = os.path.join(data, "settings.json")
        with open(self.settings_file, "w") as f:
            json.dump({"settings": STORED}, f)
        env = dict(os.environ)
        env.pop("NO_AT_BRIDGE", None)  # the window must be visible to assistive technology
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_STATE_HOME=os.path.join(self.home, "state"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"), LANGUAGE="ru_RU")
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

    def page(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == self.app.pid:
                return app
        return None

    def find(self, role, name=None, prefix=None):
        app = self.page()
        if app is None:
            return None
        for node in walk(app):
            if node.get_role_name() != role:
                continue
            n = node.get_name()
            if (name is not None and n == name) or (prefix is not None and n.startswith(prefix)):
                return node
        return None

    def names(self, role):
        return [n.get_name() for n in walk(self.page()) if n.get_role_name() == role]

    @staticmethod
    def has(node, state):
        return node.get_state_set().contains(state)

    def test_page_shows_the_stored_record_saves_an_edit_and_follows_the_language(self):
        # The page came from the scheme, asked for the settings and shows them.
        until("the page's heading", lambda: self.find("heading", "Connection"), limit=45)
        dark = until("the dark theme checked",
                     lambda: (n := self.find("radio button", "Dark theme")) and self.has(n, Atspi.StateType.CHECKED) and n)
        self.assertTrue(dark)
        self.assertFalse(self.has(self.find("radio button", "Light theme"), Atspi.StateType.CHECKED))
        combo = self.find("combo box", prefix="Interface language")
        selected = [n.get_name() for n in walk(combo)
                    if n.get_role_name() == "menu item" and self.has(n, Atspi.StateType.SELECTED)]
        self.assertEqual(selected, ["English"])
        self.assertEqual(
            [n for n in self.names("push button") if n.split(" ", 1)[-1] in
             ("Connection", "Input", "Autostart", "Check", "Statistics")],
            ["🔌 Connection", "⌨️ Input", "🚀 Autostart", "🎙 Check", "📈 Statistics"])

        # An edit reaches settings.json; the rest of the record stays as it was.
        Atspi.Action.do_action(self.find("radio button", "Light theme"), 0)
        record = until("theme light in settings.json",
                       lambda: (s := self.stored()) and s.get("theme") == "light" and s)
        self.assertEqual({**record, "theme": "dark"}, STORED)

        # The interface language goes through the back end, which answers "locale-changed".
        combo = self.find("combo box", prefix="Interface language")
        self.assertTrue(combo.grab_focus())
        until("the language list focused", lambda: self.has(combo, Atspi.StateType.FOCUSED))
        Atspi.generate_keyboard_event(XK_DOWN, None, Atspi.KeySynthType.SYM)  # English -> Русский
        until("locale ru in settings.json", lambda: (s := self.stored()) and s.get("locale") == "ru")
        until("the page relabelled", lambda: self.find("heading", "Подключение"))
        self.assertIn("🔌 Подключение", self.names("push button"))
        self.assertTrue(self.find("radio button", "Светлая тема"))
        self.assertTrue(self.find("combo box", prefix="Язык интерфейса"))
        self.assertIsNone(self.app.poll(), "the app is still running")


if __name__ == "__main__":
    unittest.main(verbosity=2)
