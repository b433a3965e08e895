#!/usr/bin/python3
"""The page in the real window, used from the X server's own keyboard.

Runs under tests/integration/headless.sh (own X server with a us,ru keymap, D-Bus session and
HOME). Keys reach the page by keycode through XTest, so a locked Russian group types Cyrillic
as a person's keyboard does; what the page records is read back from settings.json and the
app's log, and what it shows from the screen.
"""
import subprocess
import time
import unittest

from app_window import AppWindow, Atspi, XKeyboard, until

US, RU = 0, 1
RING = 4  # how far from a control's edge its focus ring may be drawn, in pixels
STORED = {
    "provider": "openai", "endpoint": "", "token": "", "model": "whisper-1", "language": "",
    "hotkey": "Ctrl+Alt+F9", "insertDelayMs": 50, "autostart": False, "theme": "system",
    "inputDevice": "", "typingSpeedWpm": 40, "statsEnabled": True, "locale": "en",
}


class KeyboardWindow(AppWindow):
    def setUp(self):
        subprocess.run(["setxkbmap", "-layout", "us,ru"], check=True, timeout=30)
        self.keyboard = XKeyboard()
        self.addCleanup(self.keyboard.close)
        self.keyboard.lock_group(US)
        self.start_app(STORED, "en_US")
        until("the page's heading", lambda: self.find("heading", "Connection"), limit=45)
        self.press("⌨️ Input")
        self.field = until("the hotkey field", lambda: self.find("push button", "Hotkey"))

    def focused(self):
        return (f := self.find("push button", "Hotkey")) and self.has(f, Atspi.StateType.FOCUSED)

    def record(self, combo):
        """Clicks the field, which focuses itself to record, and types the combination."""
        Atspi.Action.do_action(self.field, 0)
        until("the field focused", self.focused, limit=10)
        self.focus_window()
        self.keyboard.press(combo)

    def saved_and_registered(self, hotkey):
        until(f"{hotkey} in settings.json", lambda: (s := self.stored()) and s.get("hotkey") == hotkey)
        until(f"{hotkey} registered", lambda: f"[hotkey] hotkey registered: {hotkey}" in self.log())

    def test_letters_and_digits_record_the_key_pressed_on_any_layout(self):
        # [layout group, keys as pressed, recorded]: the Russian group types "в" and "й" there.
        rows = [
            (RU, "ctrl+alt+d", "Ctrl+Alt+D"),
            (RU, "ctrl+q", "Ctrl+Q"),
            (US, "ctrl+shift+1", "Ctrl+Shift+1"),
            (US, "ctrl+w", "Ctrl+W"),
            (US, "alt+F4", "Alt+F4"),
        ]
        for group, keys, recorded in rows:
            with self.subTest(keys=keys, group=group):
                self.keyboard.lock_group(group)
                self.record(keys)
                self.saved_and_registered(recorded)
        self.assertNotIn("Failed to", self.texts())
        self.assertIsNone(self.app.poll(), "the app is still running")

    def test_enter_on_the_focused_field_starts_recording(self):
        self.assertTrue(Atspi.Component.grab_focus(self.field))
        until("the field focused", self.focused, limit=10)
        self.focus_window()
        self.keyboard.press("Return")
        self.keyboard.press("ctrl+alt+k")
        self.saved_and_registered("Ctrl+Alt+K")

    def test_the_focused_theme_button_shows_its_ring(self):
        combo = until("the language list", lambda: self.find("combo box", prefix="Interface language"))
        self.assertTrue(combo.grab_focus())
        until("the language list focused", lambda: self.has(combo, Atspi.StateType.FOCUSED))
        self.focus_window()
        system = until("the System button", lambda: self.find("radio button", "System theme"))
        self.assertTrue(self.has(system, Atspi.StateType.CHECKED))
        box = Atspi.Component.get_extents(system, Atspi.CoordType.SCREEN)
        area = (box.x - RING, box.y - RING, box.width + 2 * RING, box.height + 2 * RING)
        unfocused = self.screen(area)
        # Reached from the keyboard: back from the language list to "System", the active one.
        for _ in range(3):
            self.keyboard.press("shift+Tab")
        until("System focused", lambda: self.has(system, Atspi.StateType.FOCUSED), limit=10)
        right, bottom = box.x + box.width - 1, box.y + box.height - 1
        across = {  # each side's middle third, and how far across the edge a ring may lie
            "top": [[(x, box.y + d) for d in range(-RING, RING)] for x in range(box.x + box.width // 3, right - box.width // 3)],
            "bottom": [[(x, bottom + d) for d in range(1 - RING, RING + 1)] for x in range(box.x + box.width // 3, right - box.width // 3)],
            "left": [[(box.x + d, y) for d in range(-RING, RING)] for y in range(box.y + box.height // 3, bottom - box.height // 3)],
            "right": [[(right + d, y) for d in range(1 - RING, RING + 1)] for y in range(box.y + box.height // 3, bottom - box.height // 3)],
        }

        def changed(focused, p):
            return sum(abs(a - b) for a, b in zip(focused(*p), unfocused(*p))) > 60

        def sides_without_ring():
            focused = self.screen(area)
            return [side for side, lines in across.items()
                    if sum(any(changed(focused, p) for p in line) for line in lines) < 0.9 * len(lines)]

        # Painted soon after the focus moves: read until it shows, then say where it is missing.
        end = time.monotonic() + 10
        while (missing := sides_without_ring()) and time.monotonic() < end:
            time.sleep(0.1)
        self.assertEqual(missing, [], "sides of the focused button without a ring")

    def test_a_refused_hotkey_goes_back_and_later_changes_are_saved(self):
        # Another application holds Ctrl+Alt+G (with Caps Lock, so the page still gets the
        # keys): the back end cannot register it and refuses the save.
        self.keyboard.grab("lock+ctrl+alt+g")
        self.record("ctrl+alt+g")
        until("the refusal under the field",
              lambda: 'Failed to register hotkey "Ctrl+Alt+G"' in self.texts())
        until("the stored hotkey in settings.json again",
              lambda: (s := self.stored()) and s.get("hotkey") == "Ctrl+Alt+F9")
        Atspi.Action.do_action(self.find("radio button", "Light theme"), 0)
        record = until("theme light in settings.json",
                       lambda: (s := self.stored()) and s.get("theme") == "light" and s)
        self.assertEqual(record, {**STORED, "theme": "light"})
        self.assertNotIn("[hotkey] hotkey registered: Ctrl+Alt+G", self.log())
        self.assertIsNone(self.app.poll(), "the app is still running")


if __name__ == "__main__":
    unittest.main(verbosity=2)
