"""Stands in for the desktop's notification service on a private session bus.

Usage: notifications_double.py RECORD READY

Each Notify call is appended to RECORD as one JSON line (the application
name, replaced id, icon, summary, body, actions, hints and display time) and
answered with a new notification id. READY is written once the service's
name is ours.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

RECORD, READY = sys.argv[1:3]
INTERFACE = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.last_id = 0

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        self.last_id += 1
        with open(RECORD, "a", encoding="utf-8") as f:
            f.write(json.dumps({"app_name": str(app_name), "replaces_id": int(replaces_id),
                                "app_icon": str(app_icon), "summary": str(summary), "body": str(body),
                                "actions": [str(a) for a in actions], "hints": {str(k): str(v) for k, v in hints.items()},
                                "expire_timeout": int(expire_timeout)}, ensure_ascii=False) + "\n")
        return dbus.UInt32(self.last_id)

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("notifications-double", "kelvaro", "1", "1.2")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(INTERFACE, bus)
    service = Notifications(bus)
    with open(READY, "w") as f:
        f.write("ready")
    GLib.MainLoop().run()
    del name, service


if __name__ == "__main__":
    main()
