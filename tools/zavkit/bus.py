"""A private D-Bus session bus, fakes of the desktop's services on it that record what the player
asks of them (bus_services.py), and the player's media controls (MPRIS) seen from the bus. Every
wait is bounded; everything started is stopped again."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

from .sound import need
from .waits import DEFAULT_TIMEOUT, stop_process, wait_until

MPRIS_PATH = "/org/mpris/MediaPlayer2"
MPRIS_ROOT = "org.mpris.MediaPlayer2"
MPRIS_PLAYER = "org.mpris.MediaPlayer2.Player"


class SessionBus:
    """dbus-daemon --session on a socket of its own; `env()` points a program at it."""

    def __init__(self):
        self.dir = None
        self._own_dir = False
        self.process = None

    @property
    def address(self):
        return f"unix:path={self.dir}/bus"

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def start(self, directory=None):
        """Starts the bus with its socket in `directory` (a fresh folder when None)."""
        need("dbus-daemon", "dbus")
        self.dir = directory or tempfile.mkdtemp(prefix="zav-bus-")
        self._own_dir = directory is None
        self.process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                         f"--address={self.address}"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: Path(f"{self.dir}/bus").exists(), what="the D-Bus session bus")
        return self

    def stop(self):
        stop_process(self.process)
        if self.dir and self._own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def call(self, destination, path, interface, method, *args, timeout=DEFAULT_TIMEOUT):
        """Calls `method` with gdbus, as another program on the desktop does; returns its output."""
        result = subprocess.run(["gdbus", "call", "--session", "--dest", destination, "--object-path", path,
                                 "--method", f"{interface}.{method}", *args],
                                env=dict(os.environ, **self.env()), capture_output=True, text=True, timeout=timeout)
        assert result.returncode == 0, result.stderr
        return result.stdout

    def properties(self, destination, path, interface):
        """Every property of `interface` at `path`, as Python values."""
        from gi.repository import Gio, GLib
        connection = Gio.DBusConnection.new_for_address_sync(
            self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        try:
            answer = connection.call_sync(destination, path, "org.freedesktop.DBus.Properties", "GetAll",
                                          GLib.Variant("(s)", (interface,)), None, Gio.DBusCallFlags.NONE,
                                          int(DEFAULT_TIMEOUT * 1000), None)
            return answer.unpack()[0]
        finally:
            connection.close_sync(None)

    def names(self):
        out = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames")
        return {part.strip(" '[]()\n,") for part in out.split(",")} - {""}


class ServiceRecorder:
    """The fakes of bus_services.py for `services` (screensaver, notifications) on `bus`: what they
    were called with, and the PropertiesChanged signals of media players, in order."""

    def __init__(self, bus, *services):
        self.bus = bus
        self.services = services
        self.process = None
        self.entries = []
        self._lock = threading.Lock()

    def start(self):
        need("gdbus", "libglib2.0-bin")
        script = Path(__file__).with_name("bus_services.py")
        self.process = subprocess.Popen([sys.executable, str(script), *self.services],
                                        env=dict(os.environ, **self.bus.env()), stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        wait_until(lambda: self._check() or any(e.get("ready") for e in self.snapshot()),
                   what=f"the recording services {self.services} on the bus")
        return self

    def _read(self):
        for line in self.process.stdout:
            with self._lock:
                self.entries.append(json.loads(line))

    def _check(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"the recording services ended with {self.process.returncode}")
        return False

    def snapshot(self):
        with self._lock:
            return list(self.entries)

    def calls(self, member):
        return [e for e in self.snapshot() if e.get("call") == member]

    def changes(self, sender=None):
        """The properties each PropertiesChanged signal announced, as dicts, in order."""
        return [e["args"][1] for e in self.snapshot() if e.get("signal") == "PropertiesChanged"
                and (sender is None or e["sender"] == sender)]

    def wait_calls(self, member, count, timeout=DEFAULT_TIMEOUT):
        """Waits until `member` was called `count` times (or more); returns those calls."""
        return wait_until(lambda: self._check() or (len(self.calls(member)) >= count and self.calls(member)),
                          timeout, what=f"{count} call(s) of {member}")

    def wait_change(self, key, value, timeout=DEFAULT_TIMEOUT):
        """Waits for a PropertiesChanged that sets `key` to `value` (any value for None)."""
        def seen():
            self._check()
            return any(key in c and (value is None or c[key] == value) for c in self.changes())
        wait_until(seen, timeout, what=f"PropertiesChanged with {key} = {value}")

    def settled(self):
        """Returns once every call sent to the notification fake before this one was recorded:
        the bus hands a service its calls in the order it took them."""
        count = len(self.calls("GetServerInformation"))
        self.bus.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                      "org.freedesktop.Notifications", "GetServerInformation")
        self.wait_calls("GetServerInformation", count + 1)

    def stop(self):
        stop_process(self.process)
        if self.process and self.process.stdout:
            self.process.stdout.close()


def held_cookies(recorder):
    """The cookies of Inhibit calls not given back by an UnInhibit: Inhibit answers 1, 2, ... in
    call order."""
    given = set(range(1, len(recorder.calls("Inhibit")) + 1))
    return given - {call["args"][0] for call in recorder.calls("UnInhibit")}
