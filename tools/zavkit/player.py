"""The player driven from outside as a user drives it: started on a private X server (and sound
server), its windows found, looked at and sent keys and clicks; the main window's designed layout;
typing a URL and pressing "Play"; the picture in its video area. Every wait is bounded."""

import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import numpy as np
from Xlib import X, Xatom, display as xdisplay, error as xerror, protocol
from Xlib.ext import xtest

from .paths import player_path
from .pictures import shows_pattern
from .waits import DEFAULT_TIMEOUT, wait_until

# The main window's designed layout at 96 dpi, in the client area's pixels: one definition for
# every test that looks at it.
CLIENT = (397, 299)
LABEL = (8, 8, 22, 13)
URL_BOX = (32, 4, 305, 21)
BUTTON = (342, 4, 51, 21)
VIDEO = (8, 32, 384, 260)
# Where the video area's right and bottom edges stay from the client area's.
VIDEO_MARGIN = (5, 7)


def video_rect(client_size):
    width, height = client_size
    return (VIDEO[0], VIDEO[1], width - VIDEO[0] - VIDEO_MARGIN[0], height - VIDEO[1] - VIDEO_MARGIN[1])


def memory_measuring_env():
    """Environment for a player whose resident memory means what it holds: a sanitized build keeps
    freed memory aside for a while, and with this reuses it at once and hands it back soon; leaks
    are what such tests are after, not stale pointers. Harmless to a build without sanitizers."""
    return {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
            ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=50"}


class Player:
    """One run of the player (or a copy of it) on an XServer. `managed`: a window manager manages
    its windows; on a bare X server its shown top-level windows are its windows."""

    # `env` is added to the player's environment; a value of None removes that variable.
    # `terminal`: stderr is a terminal (a pseudo-terminal's), as when started from a shell.
    def __init__(self, x, path=None, args=(), env=None, pulse=None, managed=True, terminal=False):
        self.x = x
        self.managed = managed
        self.path = Path(path or player_path())
        self.args = list(args)
        self.extra_env = dict(env or {})
        self.pulse = pulse
        self.terminal = terminal
        self.process = None
        self.runtime_dir = None
        self.title = None

    def start(self):
        self.runtime_dir = tempfile.mkdtemp(prefix="zav-run-")
        os.chmod(self.runtime_dir, 0o700)
        env = self.x.env(LANG="C.UTF-8", LC_ALL="C.UTF-8", QT_QPA_PLATFORM="xcb",
                         XDG_RUNTIME_DIR=self.runtime_dir, QT_ACCESSIBILITY="0", NO_AT_BRIDGE="1")
        env.pop("QT_ENABLE_HIGHDPI_SCALING", None)
        # The desktop of whoever runs the tests is not the player's: no inhibited screen saver or
        # notification there. A case that wants a bus gives its own.
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if self.pulse:
            env.update(self.pulse.env())
        env.update(self.extra_env)
        for name in [name for name, value in env.items() if value is None]:
            del env[name]  # a variable the test wants unset, e.g. QT_QPA_PLATFORM
        if self.terminal:
            self._terminal, stderr = os.openpty()
        else:
            self._terminal, stderr = None, subprocess.PIPE
        self.process = subprocess.Popen([str(self.path), *self.args], env=env,
                                        stdout=subprocess.PIPE, stderr=stderr)
        if self.terminal:
            os.close(stderr)
            # Read as it comes: what is left in a terminal once its last writer closed it may be lost.
            self._terminal_text = []
            self._terminal_reader = threading.Thread(target=self._read_terminal, daemon=True)
            self._terminal_reader.start()
        return self

    def _read_terminal(self):
        while True:
            try:
                chunk = os.read(self._terminal, 4096)
            except OSError:  # every writer closed it
                break
            if not chunk:
                break
            self._terminal_text.append(chunk)

    def _terminal_output(self):
        self._terminal_reader.join(DEFAULT_TIMEOUT)
        os.close(self._terminal)
        self._terminal = None
        return b"".join(self._terminal_text).replace(b"\r\n", b"\n")

    @classmethod
    def running(cls, x, process, managed=True):
        """The player someone else started as `process` (with an environment of its own, in a
        process group of its own), to find and drive its windows; its end stays theirs."""
        player = cls(x, managed=managed)
        player.process = process
        return player

    # Windows

    def _pid_of(self, window):
        try:
            prop = window.get_full_property(self.x.atom("_NET_WM_PID"), Xatom.CARDINAL)
        except xerror.XError:
            return None
        return prop.value[0] if prop else None

    def _is_managed(self, window):
        try:
            if not self.managed:
                return (window.query_tree().parent.id == self.x.conn.screen().root.id
                        and window.get_attributes().map_state == X.IsViewable)
            return window.get_full_property(self.x.atom("WM_STATE"), X.AnyPropertyType) is not None
        except xerror.XError:
            return False

    def top_windows(self):
        """The player's managed top-level windows (main window and dialogs)."""
        out = []
        for w in self.x.windows():
            if self._pid_of(w) == self.process.pid and self._is_managed(w):
                out.append(w)
        return out

    def window_name(self, window):
        try:
            prop = window.get_full_property(self.x.atom("_NET_WM_NAME"), self.x.atom("UTF8_STRING"))
            if prop:
                return prop.value.decode("utf-8") if isinstance(prop.value, bytes) else str(prop.value)
            name = window.get_wm_name()
            return name.decode("latin-1") if isinstance(name, bytes) else name
        except xerror.XError:
            return None

    def is_dialog(self, window):
        try:
            return window.get_wm_transient_for() is not None
        except xerror.XError:
            return False

    def main_window(self, timeout=DEFAULT_TIMEOUT):
        def find():
            self.check_alive()
            for w in self.top_windows():
                if not self.is_dialog(w):
                    return w
            return None
        return wait_until(find, timeout, what="the player's main window")

    def dialogs(self):
        return [w for w in self.top_windows() if self.is_dialog(w) and self.is_viewable(w)]

    def is_viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except xerror.XError:
            return False

    def wait_viewable(self, window, timeout=DEFAULT_TIMEOUT):
        wait_until(lambda: self.is_viewable(window), timeout, what="the window to show")

    def shown_window(self, timeout=DEFAULT_TIMEOUT):
        """The main window, once it is on the screen: what a user sees before doing anything."""
        window = self.main_window(timeout)
        self.wait_viewable(window, timeout)
        return window

    def round_trip(self, window, timeout=DEFAULT_TIMEOUT):
        """Returns once the player handled everything it had been sent before and the window
        manager did what the player asked of it until then: the player answers a ping through
        `window` (_NET_WM_PING) in the order of its events. What the screen shows afterwards is
        what the player came to, not a moment of its way there."""
        conn = xdisplay.Display(self.x.name)
        try:
            root = conn.screen().root
            # Qt sends the answer to the root window for those that select its structure.
            root.change_attributes(event_mask=X.StructureNotifyMask)
            ping = conn.intern_atom("_NET_WM_PING")
            stamp = int(time.monotonic() * 1000) & 0xFFFFFFFF
            event = protocol.event.ClientMessage(window=conn.create_resource_object("window", window.id),
                                                 client_type=conn.intern_atom("WM_PROTOCOLS"),
                                                 data=(32, [ping, stamp, window.id, 0, 0]))
            conn.send_event(window.id, event)
            conn.flush()
            self.x._event(conn, lambda e: (e.type == X.ClientMessage and e.window.id == root.id
                                           and e.data[1][0] == ping and e.data[1][1] == stamp),
                          timeout, "the player to answer a ping")
        finally:
            conn.close()
        self.x.sync_window_manager(timeout)

    def check_alive(self):
        if self.process.poll() is not None:
            out, err = self.process.communicate(timeout=5)
            raise RuntimeError(f"player ended with {self.process.returncode}: {err.decode(errors='replace')}")

    def geometry(self, window):
        g = window.get_geometry()
        return g.width, g.height

    def frame_origin(self, window):
        """Where the window manager's frame of `window` (or the window itself) sits on the screen."""
        root = self.x.conn.screen().root
        top = window
        while True:
            parent = top.query_tree().parent
            if parent is None or parent.id == root.id:
                break
            top = parent
        g = top.get_geometry()
        return g.x, g.y

    def wm_state(self, window):
        prop = window.get_full_property(self.x.atom("WM_STATE"), X.AnyPropertyType)
        return prop.value[0] if prop else None

    def net_wm_state(self, window):
        prop = window.get_full_property(self.x.atom("_NET_WM_STATE"), Xatom.ATOM)
        names = set()
        for atom in (prop.value if prop else []):
            names.add(self.x.conn.get_atom_name(atom))
        return names

    def icon(self, window):
        """The window's first icon (_NET_WM_ICON) as a (height, width, 4) uint8 ARGB array."""
        prop = window.get_full_property(self.x.atom("_NET_WM_ICON"), Xatom.CARDINAL)
        if not prop or len(prop.value) < 2:
            return None
        width, height = int(prop.value[0]), int(prop.value[1])
        argb = np.array(prop.value[2:2 + width * height], dtype=np.uint64).astype(np.uint32)
        return argb.view(np.uint8).reshape(height, width, 4)[:, :, ::-1].copy()

    # Pixels

    def screenshot(self, window, region=None):
        """The window's pixels as an (height, width, 3) uint8 RGB array; region = (x, y, w, h)."""
        if region is None:
            w, h = self.geometry(window)
            region = (0, 0, w, h)
        x, y, w, h = region
        image = window.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
        data = np.frombuffer(image.data, dtype=np.uint8)
        bpp = len(data) // (w * h)
        pixels = data[: w * h * bpp].reshape(h, w, bpp)
        return pixels[:, :, 2::-1].copy() if bpp >= 3 else pixels

    # Input

    def activate(self, window):
        self.x.xdotool("windowactivate", "--sync", window.id)

    def type_text(self, text):
        self.x.xdotool("type", "--delay", "30", text)

    def key(self, *names):
        self.x.xdotool("key", "--delay", "30", *names)

    def click(self, window, x, y, button=1):
        """Moves the pointer to (x, y) of `window` and clicks there, as a mouse would (XTEST);
        returns the monotonic time once the X server took the click. (xdotool's click returns a
        tenth of a second after it, too late to time what the click started.)"""
        conn = self.x.conn
        at = conn.screen().root.translate_coords(window, x, y)
        xtest.fake_input(conn, X.MotionNotify, x=at.x, y=at.y)
        xtest.fake_input(conn, X.ButtonPress, button)
        xtest.fake_input(conn, X.ButtonRelease, button)
        conn.sync()
        return time.monotonic()

    def resize(self, window, width, height):
        self.x.xdotool("windowsize", window.id, width, height)
        wait_until(lambda: self.geometry(window) == (width, height), what=f"a size of {width} x {height}")

    def close(self, window):
        """Asks the window to close as the window manager's close button does."""
        protocols = self.x.atom("WM_PROTOCOLS")
        delete = self.x.atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.x.conn.flush()

    # Ending

    def send_signal(self, number):
        self.process.send_signal(number)

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """The exit code; raises TimeoutError when the player keeps running."""
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired as e:
            raise TimeoutError(f"player still running after {timeout:.0f} s") from e
        raw = self._terminal_output() if self.terminal else self.process.stderr.read()
        self.stderr = raw.decode(errors="replace")
        return self.process.returncode

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait(5)
        if self.process is not None:
            for stream in (self.process.stdout, self.process.stderr):
                if stream:
                    stream.close()
        if getattr(self, "_terminal", None) is not None:
            self._terminal_reader.join(DEFAULT_TIMEOUT)
            os.close(self._terminal)
            self._terminal = None
        if self.runtime_dir:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)


# Driving the player

# `scale`: the window's size over its designed size, for a window that came up scaled (a denser
# screen, a larger font); the controls keep their place otherwise.

def _centre(rect, scale):
    return int((rect[0] + rect[2] // 2) * scale), int((rect[1] + rect[3] // 2) * scale)


def set_url(player, window, url, scale=1.0):
    """Replaces the URL box's text with `url` as a user would: click, select all, type."""
    player.click(window, *_centre(URL_BOX, scale))
    player.key("ctrl+a", "BackSpace")
    if url:
        player.x.xdotool("type", "--delay", "5", url)


def press_play(player, window, scale=1.0):
    """Clicks "Play"; returns the monotonic time once the X server took the click."""
    return player.click(window, *_centre(BUTTON, scale))


def play(player, window, url):
    set_url(player, window, url)
    press_play(player, window)


def area_pixels(player, window):
    """The video area's rectangle for the window's current size, and the window's pixels."""
    rect = video_rect(player.geometry(window))
    return rect, player.screenshot(window)


def moving(player, window, timeout=5.0):
    """True when the pattern's noise corner changes within `timeout`: the picture plays rather
    than standing still on its first frame. A playing picture changes 25 times a second; the
    bound leaves a loaded machine room, while a picture that stands still fails it either way."""
    def corner():
        rect, pixels = area_pixels(player, window)
        x, y, w, h = rect
        return pixels[y + h * 4 // 5:y + h * 19 // 20, x + w * 4 // 5:x + w * 19 // 20].copy()
    first = corner()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.1)
        if (corner() != first).any():
            return True
    return False


def shown_windows(x):
    """The top-level windows shown on the screen (window manager frames and unmanaged windows)."""
    root = x.conn.screen().root
    out = []
    for w in root.query_tree().children:
        try:
            attributes = w.get_attributes()
        except Exception:
            continue
        if attributes.map_state == X.IsViewable and not attributes.override_redirect:
            out.append(w.id)
    return sorted(out)


def wait_pattern(player, window, timeout=DEFAULT_TIMEOUT):
    """Waits until the test pattern fills the video area; returns the window's pixels."""
    def ready():
        rect, pixels = area_pixels(player, window)
        return (pixels,) if shows_pattern(pixels, rect) else None
    return wait_until(ready, timeout, interval=0.1, what="the test pattern in the video area")[0]
