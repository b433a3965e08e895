#!/usr/bin/python3
"""The page's sections in the real window against the real back end.

Runs under with_pulse.sh (a private PulseAudio whose default source is "Test Mic") and then
headless.sh (own X server, D-Bus session). Reads the page through the accessibility tree and
types into it with real X key events.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from page_window_test import until, walk  # noqa: E402

STORED = {
    "provider": "openai", "endpoint": "", "token": "", "model": "whisper-1", "language": "",
    "hotkey": "Ctrl+Alt+F9", "insertDelayMs": 50, "autostart": False, "theme": "system",
    "inputDevice": "", "typingSpeedWpm": 40, "statsEnabled": True, "locale": "en",
}


class SectionsWindow(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="wendrix-sections-")
        data = os.path.join(self.home, "data", "com.wendrix.app")
        os.makedirs(data)
        self.settings_file = os.path.join(data, "settings.json")
        with open(self.settings_file, "w") as f:
            json.dump({"settings": STORED}, f)
        env = dict(os.environ)
        env.pop("NO_AT_BRIDGE", None)
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_STATE_HOME=os.path.join(self.home, "state"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"), LANGUAGE="en_US")
        self.app = subprocess.Popen([os.environ["WENDRIX_BIN"]], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def tearDown(self):
        if self.app.poll() is None:
            self.app.send_signal(signal.SIGKILL)
        print(self.app.communicate()[0].decode(errors="replace"), file=sys.stderr)
        subprocess.run(["rm", "-rf", self.home], check=False)

    def stored(self):
        try:
            with open(self.settings_file) as f:
                return json.load(f)["settings"]
        except (OSError, ValueError, KeyError):
            return None

    def find(self, role, name):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None or app.get_process_id() != self.app.pid:
                continue
            for node in walk(app):
                if node.get_role_name() == role and node.get_name() == name:
                    return node
        return None

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, timeout=30)

    def test_microphone_list_and_hotkey_typed_with_super(self):
        until("the page's heading", lambda: self.find("heading", "Connection"), limit=45)
        Atspi.Action.do_action(self.find("push button", "⌨️ Input"), 0)
        until("the input section", lambda: self.find("heading", "Input"))

        # The back end lists the sound server's sources; the default one carries the suffix.
        combo = until("the microphone list", lambda: self.find("combo box", "Microphone"))
        entries = until("Test Mic in the list", lambda: (
            names := [n.get_name() for n in walk(combo) if n.get_role_name() == "menu item"])
            and "Test Mic (default)" in names and names)
        self.assertEqual(entries[0], "System default")

        # Super+Shift+Space as the X server delivers it: WebKitGTK reports the Super key
        # without metaKey, and the field still records Cmd.
        field = self.find("push button", "Hotkey")
        self.assertIsNotNone(field)
        Atspi.Action.do_action(field, 0)
        # A button's content is presentational to assistive technology: the focus shows that
        # the click reached the field, which focuses itself when it starts recording.
        until("the field focused", lambda: (f := self.find("push button", "Hotkey"))
              and f.get_state_set().contains(Atspi.StateType.FOCUSED), limit=10)
        # No window manager runs: the X focus goes straight to the app's window.
        self.xdotool("search", "--onlyvisible", "--pid", str(self.app.pid), "windowfocus")
        self.xdotool("key", "--clearmodifiers", "super+shift+space")
        until("the hotkey in settings.json",
              lambda: (s := self.stored()) and s.get("hotkey") == "Cmd+Shift+Space")
        self.assertIsNone(self.app.poll(), "the app is still running")


if __name__ == "__main__":
    unittest.main(verbosity=2)
