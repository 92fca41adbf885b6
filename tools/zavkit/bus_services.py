"""Run as a program: the desktop's screen saver and notification services as small fakes on the
session bus that $DBUS_SESSION_BUS_ADDRESS names, which answer as the real ones do and write every
call they take, and every PropertiesChanged of a media player, to stdout as one JSON line each.
The arguments name the services to own: screensaver, notifications. A line {"ready": true}
follows once every name is owned."""

import json
import sys

from gi.repository import Gio, GLib

SERVICES = {
    "screensaver": ("org.freedesktop.ScreenSaver", ["/org/freedesktop/ScreenSaver", "/ScreenSaver"], """
<node><interface name="org.freedesktop.ScreenSaver">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="u" direction="out"/></method>
  <method name="UnInhibit"><arg type="u" direction="in"/></method>
</interface></node>"""),
    "notifications": ("org.freedesktop.Notifications", ["/org/freedesktop/Notifications"], """
<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>"""),
}

ANSWERS = {
    "GetCapabilities": lambda: GLib.Variant("(as)", (["body"],)),
    "GetServerInformation": lambda: GLib.Variant("(ssss)", ("recorder", "zavkit", "1", "1.2")),
}


def say(entry):
    print(json.dumps(entry), flush=True)


def main(names):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    counters = {"Inhibit": iter(range(1, 1 << 31)), "Notify": iter(range(1, 1 << 31))}

    def on_call(connection, sender, path, interface, member, parameters, invocation):
        say({"call": member, "args": parameters.unpack(), "sender": sender})
        if member in ANSWERS:
            invocation.return_value(ANSWERS[member]())
        elif member in counters:
            invocation.return_value(GLib.Variant("(u)", (next(counters[member]),)))
        else:
            invocation.return_value(None)

    def on_signal(connection, sender, path, interface, member, parameters):
        say({"signal": member, "args": parameters.unpack(), "sender": sender})

    bus.signal_subscribe(None, "org.freedesktop.DBus.Properties", "PropertiesChanged", "/org/mpris/MediaPlayer2",
                         None, Gio.DBusSignalFlags.NONE, on_signal)
    waiting = set()
    loop = GLib.MainLoop()
    for name in names:
        bus_name, paths, xml = SERVICES[name]
        interface = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        for path in paths:
            bus.register_object(path, interface, on_call, None, None)
        waiting.add(bus_name)

        def acquired(connection, acquired_name):
            waiting.discard(acquired_name)
            if not waiting:
                say({"ready": True})

        Gio.bus_own_name_on_connection(bus, bus_name, Gio.BusNameOwnerFlags.NONE, acquired, None)
    if not names:
        say({"ready": True})
    loop.run()


if __name__ == "__main__":
    main(sys.argv[1:])
