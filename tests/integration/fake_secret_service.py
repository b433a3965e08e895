#!/usr/bin/python3
"""A Secret Service that is there but of no use: it owns org.freedesktop.secrets on the session
bus and either never answers a call (silent), as a keyring whose unlock prompt nobody answers,
or answers every call with an error (refusing).

Usage: fake_secret_service.py silent|refusing
Prints "ready" once the name is owned.
"""
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.secrets"


def main():
    mode = sys.argv[1]
    if mode not in ("silent", "refusing"):
        sys.exit(f"unknown mode {mode}")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    # Every call to us ends here, on GDBus's own thread, before any object could answer it.
    def on_message(connection, message, incoming):
        if not incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL:
            return message
        if mode == "refusing":
            reply = Gio.DBusMessage.new_method_error_literal(
                message, "org.freedesktop.DBus.Error.AccessDenied", "refused by the test's Secret Service")
            connection.send_message(reply, Gio.DBusSendMessageFlags.NONE)
        return None

    bus.add_filter(on_message)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print(f"could not own {NAME}", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop.run()
    sys.exit(1)


if __name__ == "__main__":
    main()
