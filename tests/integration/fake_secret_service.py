#!/usr/bin/python3
"""A Secret Service of the test's own on the session bus, owning org.freedesktop.secrets:

  silent    never answers a call, as a keyring whose unlock prompt nobody answers
  refusing  answers every call with an error
  keeping   a working store (plain sessions, one collection, items in memory) whose behaviour
            the test steers through a control file, read again at every call; each line:
              silent              no call is answered from now on
              delay METHOD SECS   METHOD is carried out and answered SECS seconds late

Usage: fake_secret_service.py silent|refusing|keeping [CONTROL_FILE]
Prints "ready" once the name is owned.
"""
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.secrets"
ROOT = "/org/freedesktop/secrets"
COLLECTION = ROOT + "/collection/test"
SESSION = ROOT + "/session/plain"


def control(path):
    silent, delays = False, {}
    try:
        with open(path) as f:
            for line in f:
                words = line.split()
                if words == ["silent"]:
                    silent = True
                elif len(words) == 3 and words[0] == "delay":
                    delays[words[1]] = float(words[2])
    except (OSError, TypeError):
        pass
    return silent, delays


class Keeping:
    def __init__(self, connection, control_path):
        self.connection = connection
        self.control_path = control_path
        self.items = {}  # path -> (attributes, secret bytes, content type)
        self.next_item = 1

    def reply(self, message, body):
        self.connection.send_message(message.new_method_reply() if body is None else self.with_body(message, body),
                                     Gio.DBusSendMessageFlags.NONE)

    def with_body(self, message, body):
        out = message.new_method_reply()
        out.set_body(body)
        return out

    def error(self, message, name, text):
        self.connection.send_message(Gio.DBusMessage.new_method_error_literal(message, name, text),
                                     Gio.DBusSendMessageFlags.NONE)

    def matching(self, attributes):
        return [p for p, (attrs, _, _) in sorted(self.items.items())
                if all(attrs.get(k) == v for k, v in attributes.items())]

    def handle(self, message):
        silent, delays = control(self.control_path)
        if silent:
            return False
        delay = delays.get(message.get_member(), 0)
        if delay > 0:
            GLib.timeout_add(int(delay * 1000), lambda: self.carry_out(message) and False)
        else:
            self.carry_out(message)
        return False

    def carry_out(self, message):
        self.answer(message)
        # What was carried out, for a test that waits for a late call.
        print(f"done {message.get_member()}", flush=True)

    def answer(self, message):
        member = message.get_member()
        iface = message.get_interface()
        args = message.get_body().unpack() if message.get_body() else ()
        V = GLib.Variant
        if iface == "org.freedesktop.DBus.Properties":
            if member == "GetAll":
                props = {}
                if args[0] == "org.freedesktop.Secret.Service":
                    props = {"Collections": V("ao", [COLLECTION])}
                elif args[0] == "org.freedesktop.Secret.Collection":
                    props = {"Items": V("ao", sorted(self.items)), "Label": V("s", "test"),
                             "Locked": V("b", False), "Created": V("t", 0), "Modified": V("t", 0)}
                return self.reply(message, V("(a{sv})", (props,)))
            return self.error(message, "org.freedesktop.DBus.Error.NotSupported", "read-only properties")
        if member == "OpenSession":
            if args[0] != "plain":
                return self.error(message, "org.freedesktop.DBus.Error.NotSupported", "plain sessions only")
            return self.reply(message, V("(vo)", (V("s", ""), SESSION)))
        if member == "ReadAlias":
            return self.reply(message, V("(o)", (COLLECTION if args[0] == "default" else "/",)))
        if member == "SearchItems":
            return self.reply(message, V("(aoao)", (self.matching(args[0]), [])))
        if member == "Unlock":
            return self.reply(message, V("(aoo)", (args[0], "/")))
        if member == "GetSecrets":
            found = {p: (SESSION, b"", self.items[p][1], self.items[p][2]) for p in args[0] if p in self.items}
            return self.reply(message, V("(a{o(oayays)})", (found,)))
        if member == "CreateItem":
            properties, secret, replace = args
            attributes = dict(properties.get("org.freedesktop.Secret.Item.Attributes", {}))
            same = [p for p, (attrs, _, _) in self.items.items() if attrs == attributes] if replace else []
            path = same[0] if same else f"{COLLECTION}/{self.next_item}"
            if not same:
                self.next_item += 1
            self.items[path] = (attributes, bytes(secret[2]), secret[3])
            return self.reply(message, V("(oo)", (path, "/")))
        if member == "Delete" and iface == "org.freedesktop.Secret.Item":
            self.items.pop(message.get_path(), None)
            return self.reply(message, V("(o)", ("/",)))
        return self.error(message, "org.freedesktop.DBus.Error.UnknownMethod", f"{iface}.{member} not offered")


def main():
    mode = sys.argv[1]
    if mode not in ("silent", "refusing", "keeping"):
        sys.exit(f"unknown mode {mode}")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    keeping = Keeping(bus, sys.argv[2] if len(sys.argv) > 2 else None) if mode == "keeping" else None

    # Every call to us ends here, on GDBus's own thread, before any object could answer it;
    # a working store answers on the main loop.
    def on_message(connection, message, incoming):
        if not incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL:
            return message
        if message.get_destination() == "org.freedesktop.DBus":
            return message
        if mode == "refusing":
            reply = Gio.DBusMessage.new_method_error_literal(
                message, "org.freedesktop.DBus.Error.AccessDenied", "refused by the test's Secret Service")
            connection.send_message(reply, Gio.DBusSendMessageFlags.NONE)
        elif keeping:
            GLib.idle_add(keeping.handle, message)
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
