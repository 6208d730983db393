"""Stands in for the desktop portal's FileChooser on a private session bus.

Usage: portal_double.py RECORD ANSWER READY

Each OpenFile or SaveFile call is appended to RECORD as one JSON line (the
method, parent window, title and options). The answer is read from ANSWER at
the time of the call, {"code": 0, "uris": [...]}, and sent as the request's
Response signal a moment later, as a real chooser answers once the user has
picked. READY is written once the portal's name is ours.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

RECORD, ANSWER, READY = sys.argv[1:4]
PATH = "/org/freedesktop/portal/desktop"


def plain(value):
    """A D-Bus value as JSON can hold it; byte arrays become text without their NUL."""
    if isinstance(value, dbus.Array) and value.signature == "y":
        return bytes(value).rstrip(b"\0").decode("utf-8")
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.UInt32, dbus.Int32, dbus.Byte)):
        return int(value)
    return str(value)


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class FileChooser(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus

    def answer(self, method, parent, title, options, sender):
        with open(RECORD, "a", encoding="utf-8") as f:
            f.write(json.dumps({"method": method, "parent": str(parent), "title": str(title),
                                "options": plain(options)}, ensure_ascii=False) + "\n")
        with open(ANSWER, encoding="utf-8") as f:
            answer = json.load(f)
        token = str(options.get("handle_token", "t"))
        path = "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)

        def respond():
            request.Response(dbus.UInt32(answer["code"]),
                             dbus.Dictionary({"uris": dbus.Array(answer["uris"], signature="s")},
                                             signature="sv"))
            request.remove_from_connection()
            return False

        GLib.timeout_add(300, respond)
        return dbus.ObjectPath(path)

    @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}",
                         out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        return self.answer("OpenFile", parent, title, options, sender)

    @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}",
                         out_signature="o", sender_keyword="sender")
    def SaveFile(self, parent, title, options, sender=None):
        return self.answer("SaveFile", parent, title, options, sender)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return dbus.UInt32(3)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    chooser = FileChooser(bus)
    with open(READY, "w") as f:
        f.write("ready")
    GLib.MainLoop().run()
    del name, chooser


if __name__ == "__main__":
    main()
