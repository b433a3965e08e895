#!/usr/bin/python3
"""The page's sections in the real window against the real back end.

Runs under with_pulse.sh (a private PulseAudio whose default source is "Test Mic") and then
headless.sh (own X server, D-Bus session). Reads the page through the accessibility tree and
types into it with real X key events.
"""
import datetime
import json
import os
import subprocess
import threading
import time
import unittest

from app_window import AppWindow, Atspi, until, walk
from fake_provider import FakeProvider

STORED = {
    "provider": "openai", "endpoint": "", "token": "", "model": "whisper-1", "language": "",
    "hotkey": "Ctrl+Alt+F9", "insertDelayMs": 50, "autostart": False, "theme": "system",
    "inputDevice": "", "typingSpeedWpm": 40, "statsEnabled": True, "locale": "en",
}


MODEL_FILES = ("encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt")
ANSWER = "Hello from the window test."
# Written in a service's echo as "win\/Tok+en=42" in JSON and "win%2FTok%2Ben%3D42" in a URL.
ECHOED_TOKEN = "win/Tok+en=42"
TYPING_TARGET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "typing_target.py")


def user_keys(*args):
    """xdotool's key commands, sent as a person's keyboard sends them (tests/support/user_keys_main.cpp)."""
    subprocess.run([os.environ["WENDRIX_USER_KEYS"], *args], check=True, timeout=30)


class SectionsWindow(AppWindow):
    def setUp(self):
        # The token stays in the file: one found there wins over the credential store.
        self.provider = FakeProvider(ANSWER, echo="echoed_token" in self.id())
        stored = {**STORED, "endpoint": self.provider.endpoint, "token": "window-token"}
        if "echoed_token" in self.id():
            stored["token"] = ECHOED_TOKEN
        if "model_card" in self.id():
            # In Russian, while the process's own language is English.
            stored.update(provider="local", locale="ru")
        today = datetime.date.today().isoformat()
        day = {"words": 1234, "chars": 6000, "sessions": 3, "audioSec": 29.0}
        stats = {"stats": {"days": {today: day}, "lifetime": {**day, "words": 98765}}}
        self.target = None
        self.start_app(stored, "en_US", {"stats.json": stats})

    def tearDown(self):
        if self.target is not None:
            self.target.kill()
            self.target.communicate()
        self.provider.close()
        super().tearDown()

    def speak(self):
        """Plays the test's speech into the sink whose monitor is the default microphone."""
        subprocess.run(["paplay", "-d", "nullsink", os.environ["WENDRIX_TEST_SPEECH"]],
                       check=True, timeout=60)

    def held_over_speech(self, down, up, started):
        """Holds a key or button down (`down` and `up` press and let go) while the speech plays,
        once the app logs `started`; lets go whatever happens, so nothing stays down for the
        next case."""
        down()
        try:
            until("the recording", lambda: started in self.log())
            self.speak()
        finally:
            up()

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
        field = until("the hotkey field", lambda: self.find("push button", "Hotkey"))
        Atspi.Action.do_action(field, 0)
        # A button's content is presentational to assistive technology: the focus shows that
        # the click reached the field, which focuses itself when it starts recording.
        until("the field focused", lambda: (f := self.find("push button", "Hotkey"))
              and f.get_state_set().contains(Atspi.StateType.FOCUSED), limit=10)
        self.focus_window()
        self.xdotool("key", "--clearmodifiers", "super+shift+space")
        until("the hotkey in settings.json",
              lambda: (s := self.stored()) and s.get("hotkey") == "Cmd+Shift+Space")
        until("the new hotkey registered",
              lambda: "[hotkey] hotkey registered: Cmd+Shift+Space" in self.log())

        # The saved hotkey dictates: held over speech in a window of the test's own, it types
        # the service's answer there.
        self.target = subprocess.Popen(["/usr/bin/python3", TYPING_TARGET], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        xid = json.loads(self.target.stdout.readline())["xid"]
        typed = []
        threading.Thread(target=lambda: typed.extend(json.loads(line).get("text") for line in self.target.stdout),
                         daemon=True).start()
        self.xdotool("windowfocus", "--sync", str(xid))
        # Held as a person holds it: the hotkey ignores XTest keys, xdotool's among them.
        self.held_over_speech(lambda: user_keys("keydown", "super+shift+space"),
                              lambda: user_keys("keyup", "super+shift+space"), "[hotkey] recording started")
        until("the typed answer", lambda: typed and typed[-1] == ANSWER, limit=60)
        self.assertEqual(len(self.provider.requests), 1)
        self.assertEqual(self.provider.requests[0]["authorization"], "Bearer window-token")
        self.assertIsNone(self.app.poll(), "the app is still running")

    def test_dictation_test_held_with_the_pointer_shows_the_answer(self):
        until("the page's heading", lambda: self.find("heading", "Connection"), limit=45)
        self.press("🎙 Check")
        button = until("the test button", lambda: self.find("toggle button", "Dictation test recording"))
        box = Atspi.Component.get_extents(button, Atspi.CoordType.SCREEN)
        self.xdotool("mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2))
        # Held longer than a click: the recording ends with the release.
        self.held_over_speech(lambda: self.xdotool("mousedown", "1"), lambda: self.xdotool("mouseup", "1"),
                              "test dictation started")
        until("the answer in the widget", lambda: ANSWER in self.texts(), limit=60)
        self.assertEqual(len(self.provider.requests), 1)
        self.assertIn("Hold and speak", self.texts())
        self.assertIsNone(self.app.poll(), "the app is still running")

    def test_dictation_test_left_behind_is_discarded_unheard(self):
        until("the page's heading", lambda: self.find("heading", "Connection"), limit=45)
        self.press("🎙 Check")
        button = until("the test button", lambda: self.find("toggle button", "Dictation test recording"))
        # The secondary button neither records nor opens a menu.
        self.focus_window()
        self.right_click(button)
        time.sleep(1.0)
        self.assertEqual(self.popup_items(), [])
        self.assertNotIn("test dictation started", self.log())

        # A click starts a recording that goes on; leaving the section, or closing the window
        # (which hides it), drops it: nothing reaches the provider.
        for seq, leave in ((1, lambda: self.press("📈 Statistics")), (2, self.close_window)):
            if seq > 1:
                self.press("🎙 Check")
                button = until("the test button", lambda: self.find("toggle button", "Dictation test recording"))
            box = Atspi.Component.get_extents(button, Atspi.CoordType.SCREEN)
            self.xdotool("mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2))
            self.xdotool("click", "1")
            until("the recording", lambda: f"test dictation started (seq {seq})" in self.log())
            leave()
            until("the recording dropped", lambda: f"test dictation discarded (seq {seq})" in self.log(), limit=120)
        time.sleep(1.0)
        self.assertEqual(self.provider.requests, [])
        self.assertNotIn("[test-panel] stopped", self.log())
        self.assertIsNone(self.app.poll(), "the app is still running")

    def test_connection_check_masks_an_echoed_token(self):
        until("the page's heading", lambda: self.find("heading", "Connection"), limit=45)
        self.press("Test connection")
        mark = "\u2022\u2022\u2022"
        line = (f"✗ Server error (HTTP 400): Authorization: Bearer {mark} | "
                f'{{"auth": "Bearer {mark}"}} | auth=Bearer%20{mark}')
        until("the check's result", lambda: line in self.texts())
        self.assertEqual(self.provider.requests[0]["authorization"], "Bearer " + ECHOED_TOKEN)
        for form in ("win/Tok", "win\\/Tok", "win%2FTok"):
            self.assertNotIn(form, self.texts())
            self.assertNotIn(form, self.log())

    def test_model_card_shows_missing_then_ready_and_deletes_after_confirming(self):
        until("the page's heading", lambda: self.find("heading", "Подключение"), limit=45)
        until("the card's answer", lambda: self.find("push button", "Скачать"))

        # The stand-in model: the card asks for the status each time it is built.
        model = os.path.join(self.data, "models", "parakeet-tdt-0.6b-v3")
        os.makedirs(model)
        for i, name in enumerate(MODEL_FILES):
            with open(os.path.join(model, name), "wb") as f:
                f.write(b"\0" * (1024 * 1024 * (i + 1)))
        self.press("🎙 Проверка")
        self.press("🔌 Подключение")
        until("the model ready with its size", lambda: "на диске 10 МБ" in self.texts())

        # Delete asks in a dialog of the app's own, titled with the product's name and with
        # buttons in the page's language. The page waits for the answer, so the page's button
        # is pressed from the keyboard (an action call would wait for the page as well) and only
        # the dialog is read. Cancel declines, Delete agrees.
        delete = until("the delete button", lambda: self.find("push button", "Удалить"))
        for answer in ("Отмена", "Удалить"):
            self.assertTrue(Atspi.Component.grab_focus(delete))
            self.focus_window()
            self.xdotool("key", "space")
            dialog = until("the confirmation", lambda: [t for t in self.others() if t.get_role_name() == "alert"
                                                        and self.has(t, Atspi.StateType.SHOWING)])[0]
            self.assertIn("Wendrix", self.window_titles())
            self.assertIn("Удалить локальную модель?", "\n".join(
                Atspi.Text.get_text(n, 0, -1) for n in walk(dialog) if n.get_role_name() == "label"))
            buttons = {n.get_name(): n for n in walk(dialog) if n.get_role_name() == "push button"}
            self.assertEqual(sorted(buttons), ["Отмена", "Удалить"])
            self.assertTrue(os.path.exists(model), "nothing is deleted before the answer")
            Atspi.Action.do_action(buttons[answer], 0)
            if answer == "Отмена":
                # Declined: the page answers again and the model stays.
                until("the page back", lambda: self.find("push button", "Удалить"))
                self.assertTrue(os.path.exists(model))
        until("the model gone", lambda: not os.path.exists(model))
        until("the card missing again", lambda: self.find("push button", "Скачать"))
        self.assertIsNone(self.app.poll(), "the app is still running")

    def test_statistics_from_the_store(self):
        until("the page's heading", lambda: self.find("heading", "Connection"), limit=45)
        self.press("📈 Statistics")
        until("the summary", lambda: "Dictations today: 3 · dictated audio: 0.5 min" in self.texts())
        shown = self.texts()
        for figure in ("1,234", "98,765", "1 🔥", "≈ 31 min", "total ≈ 41 h 9 min"):
            self.assertIn(figure, shown)
        until("the chart", lambda: self.find("image", "Words in the last 14 days"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
