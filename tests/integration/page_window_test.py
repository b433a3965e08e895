#!/usr/bin/python3
"""The real window with the real page, seen the way assistive technology sees it.

Runs under tests/integration/headless.sh (own X server, D-Bus session and HOME). Starts the
built binary (WENDRIX_BIN) with stored settings, reads the page through the accessibility
tree, edits it like a user and checks what lands in settings.json.
"""
import time
import unittest

from app_window import AppWindow, Atspi, until, walk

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


class PageWindow(AppWindow):
    def setUp(self):
        self.start_app(STORED, "ru_RU")

    def test_page_shows_the_stored_record_saves_an_edit_and_follows_the_language(self):
        # The page came from the scheme, asked for the settings and shows them.
        until("the page's heading", lambda: self.find("heading", "Connection"), limit=45)
        dark = until("the dark theme checked",
                     lambda: (n := self.find("radio button", "Dark theme")) and self.has(n, Atspi.StateType.CHECKED) and n)
        self.assertTrue(dark)
        # The accessibility tree may still be filling in on a busy machine: the node is awaited.
        light = until("the light theme's button", lambda: self.find("radio button", "Light theme"))
        self.assertFalse(self.has(light, Atspi.StateType.CHECKED))
        # The accessibility tree fills in behind the page: what it shows is waited for.
        until("English selected in the language list", lambda: [
            n.get_name() for n in walk(self.find("combo box", prefix="Interface language"))
            if n.get_role_name() == "menu item" and self.has(n, Atspi.StateType.SELECTED)] == ["English"])
        # Lists are drawn by the page, as tall as its text fields.
        heights = [Atspi.Component.get_extents(self.find(role, prefix=name), Atspi.CoordType.SCREEN).height
                   for role, name in (("combo box", "Language"), ("entry", "Endpoint"))]
        self.assertEqual(heights[0], heights[1], "the recognition-language list and the endpoint field")
        self.assertEqual(
            [n for n in self.names("push button") if n.split(" ", 1)[-1] in
             ("Connection", "Input", "Autostart", "Check", "Statistics")],
            ["🔌 Connection", "⌨️ Input", "🚀 Autostart", "🎙 Check", "📈 Statistics"])
        # Their icons are drawn in colour (the emoji font scripts/deps installs), not as boxes.
        until("the rocket drawn in colour", lambda: self.colourful_pixels(self.find("push button", "🚀 Autostart")) > 20)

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
        until("the page relabelled", lambda: self.find("heading", "Подключение")
              and "🔌 Подключение" in self.names("push button")
              and self.find("radio button", "Светлая тема")
              and self.find("combo box", prefix="Язык интерфейса"))
        self.assertIsNone(self.app.poll(), "the app is still running")

    def test_right_clicks_and_ctrl_q_belong_to_the_page(self):
        until("the page's heading", lambda: self.find("heading", "Connection"), limit=45)
        self.focus_window()
        # A settings page, not a browser: no Back, Reload or Inspect anywhere.
        self.right_click(self.find("heading", "Connection"))
        time.sleep(1.0)
        self.assertEqual(self.popup_items(), [], "no menu outside a text field")
        # A text field keeps its editing entries, and only those.
        self.right_click(until("the endpoint field", lambda: self.find("entry", "Endpoint")), dx=20)
        shown = until("the field's menu", self.popup_items)
        self.assertLessEqual({"Cut", "Copy", "Paste"}, set(shown))
        self.assertFalse({"Back", "Forward", "Stop", "Reload", "Inspect Element"} & set(shown), shown)
        self.xdotool("key", "Escape")
        until("the menu closed", lambda: not self.popup_items())

        # While the hotkey field records, Ctrl+Q is a combination like any other.
        self.press("⌨️ Input")
        field = until("the hotkey field", lambda: self.find("push button", "Hotkey"))
        Atspi.Action.do_action(field, 0)
        until("the field focused", lambda: (f := self.find("push button", "Hotkey")) and self.has(f, Atspi.StateType.FOCUSED))
        self.focus_window()
        self.xdotool("key", "--clearmodifiers", "ctrl+q")
        until("Ctrl+Q in settings.json", lambda: (s := self.stored()) and s.get("hotkey") == "Ctrl+Q")
        self.assertIsNone(self.app.poll(), "the app is still running")
        # Once it is no longer the push-to-talk key, Ctrl+Q quits, as the application menu's
        # Quit would.
        Atspi.Action.do_action(field, 0)
        self.xdotool("key", "BackSpace")
        until("the default hotkey registered again",
              lambda: "[hotkey] hotkey registered: Cmd+Shift+Space" in self.log().split("hotkey registered: Ctrl+Q")[-1])
        self.xdotool("key", "--clearmodifiers", "ctrl+q")
        self.assertEqual(self.app.wait(timeout=20), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
