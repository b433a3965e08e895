#!/usr/bin/python3
"""The Qt 5 twin of typing_target.py: prints {"xid": …} once shown, then its whole text as
{"text": …} shortly after each change; the line "clear" on standard input empties it and
answers {"cleared": true}. With --stall it stops reading its events for 350 ms every 700 ms, as
a busy application does."""
import json
import os
import sys
import time

from PyQt5.QtCore import QSocketNotifier, QTimer
from PyQt5.QtWidgets import QApplication, QPlainTextEdit

app = QApplication(sys.argv[:1])
edit = QPlainTextEdit()
edit.setWindowTitle("wendrix-typing-target")
edit.resize(480, 320)
# One report per burst of changes, as the GTK twin does.
report = QTimer(singleShot=True, interval=40)


def say(obj):
    print(json.dumps(obj, ensure_ascii=False), flush=True)


report.timeout.connect(lambda: say({"text": edit.toPlainText()}))
edit.textChanged.connect(lambda: report.isActive() or report.start())

pending = b""


def command():
    global pending
    chunk = os.read(sys.stdin.fileno(), 4096)
    if not chunk:
        notifier.setEnabled(False)
        app.quit()
        return
    pending += chunk
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        if line.strip() == b"clear":
            edit.blockSignals(True)
            edit.clear()
            edit.blockSignals(False)
            report.stop()
            say({"cleared": True})


notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
notifier.activated.connect(command)

edit.show()
edit.setFocus()
# The id once the window is on screen: the test focuses it by that id.
shown = QTimer(interval=10)


def tell_xid():
    if edit.windowHandle() and edit.windowHandle().isExposed():
        shown.stop()
        say({"xid": int(edit.winId())})


shown.timeout.connect(tell_xid)
shown.start()
if "--stall" in sys.argv:
    stall = QTimer(interval=700)
    stall.timeout.connect(lambda: time.sleep(0.35))
    stall.start()
sys.exit(app.exec_())
