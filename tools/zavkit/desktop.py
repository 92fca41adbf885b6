"""A Wayland session as people run it, started privately: weston with XWayland, nested in an Xvfb
through weston's X11 backend, so that the screen can be captured and input sent through the
compositor; and the player in it. Everything started is stopped again, every wait is bounded."""

import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import numpy as np
from Xlib import X

from .player import Player
from .sound import need
from .waits import DEFAULT_TIMEOUT, stop_process, wait_until
from .xserver import XServer, remove_stale_x_socket

WESTON_INI = """[core]
idle-time=0
[shell]
panel-position=none
[input-method]
path=
"""


class WestonSession:
    """weston 10 with XWayland on a private Xvfb (`screen`); `x` is its XWayland display, on which
    the player's windows live."""

    SOCKET = "zav-wayland"

    def __init__(self, width=1280, height=900):
        self.size = (width, height)
        self.screen = None
        self.dir = None
        self.weston = None
        self.x = None

    @property
    def wayland_display(self):
        # A path: the player's XDG_RUNTIME_DIR is its own, not the compositor's.
        return str(Path(self.dir) / self.SOCKET)

    def start(self):
        try:
            return self._start()
        except BaseException:
            self.stop()  # what did start, a half-started session included
            raise

    def _start(self):
        need("weston", "weston")
        need("Xwayland", "xwayland")
        self.screen = XServer(window_manager=False, width=self.size[0], height=self.size[1])
        self.screen.start()
        # XWayland takes the first display number whose abstract socket is free and gives up when
        # the socket file of that number is a dead server's.
        for leftover in Path("/tmp/.X11-unix").glob("X*"):
            remove_stale_x_socket(str(leftover))
        self.dir = tempfile.mkdtemp(prefix="zav-weston-")
        os.chmod(self.dir, 0o700)
        config = Path(self.dir) / "weston.ini"
        config.write_text(WESTON_INI)
        self.log = Path(self.dir) / "weston.log"
        self.weston = subprocess.Popen(
            ["weston", f"--config={config}", "--backend=x11-backend.so", "--use-pixman",
             f"--width={self.size[0]}", f"--height={self.size[1]}", "--xwayland", f"--socket={self.SOCKET}",
             "--idle-time=0", f"--log={self.log}"],
            env=self.screen.env(XDG_RUNTIME_DIR=self.dir), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            number = wait_until(self._xwayland_number, what="weston's XWayland display")
        except TimeoutError as error:
            raise TimeoutError(f"{error}; weston's log ends: {self.log_text()[-2000:]}") from None
        self.x = XWayland(self, number).start()
        return self

    def _xwayland_number(self):
        if self.weston.poll() is not None:
            raise RuntimeError(f"weston ended at start-up: {self.log_text()[-2000:]}")
        found = re.search(r"xserver listening on display :(\d+)", self.log_text())
        return int(found.group(1)) if found else None

    def log_text(self):
        try:
            return self.log.read_text(errors="replace")
        except OSError:
            return ""

    def stop(self):
        if self.x is not None:
            self.x.stop()
        stop_process(self.weston)
        if self.screen is not None:
            self.screen.stop()
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def capture(self, x, y, width, height):
        """What the session shows at (x, y, width, height) of its screen, as (h, w, 3) RGB."""
        image = self.screen.conn.screen().root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
        data = np.frombuffer(image.data, dtype=np.uint8)
        bpp = len(data) // (width * height)
        return data[: width * height * bpp].reshape(height, width, bpp)[:, :, 2::-1].copy()


class XWayland(XServer):
    """The session's XWayland display, seen as any other X server: its windows, and an
    environment that is a Wayland session's (WAYLAND_DISPLAY, XDG_SESSION_TYPE=wayland, DISPLAY at
    XWayland). Input goes in through XWayland's XTEST, to the window the compositor gave the focus:
    weston's X11 backend sometimes leaves input from the Xvfb below unread for many seconds (its
    cursor stays where it was), which would fail a case at random."""

    def __init__(self, session, number):
        super().__init__(window_manager=False)
        self.session = session
        self.number = number

    def start(self):
        self.conn = wait_until(self._connect, what="XWayland")  # weston starts it on this first client
        return self

    def env(self, **extra):
        return super().env(WAYLAND_DISPLAY=self.session.wayland_display, XDG_SESSION_TYPE="wayland", **extra)

    def stop(self):
        if self.conn is not None:
            try:
                self.conn.close()
            except Exception:
                pass
            self.conn = None


class WaylandPlayer(Player):
    """The player in a WestonSession: its windows and input are XWayland's, its pixels the
    compositor's screen's, where XWayland's coordinates are the screen's."""

    def __init__(self, session, **kwargs):
        super().__init__(session.x, **kwargs)
        self.session = session

    def wait_viewable(self, window, timeout=DEFAULT_TIMEOUT):
        """Also waits until the compositor shows the window where XWayland says it is, for a few
        looks in a row: the window is mapped at the screen's corner first and placed a moment later.
        The pointer goes to the screen's far corner first, where it covers no window."""
        super().wait_viewable(window, timeout)
        width, height = self.session.size
        self.session.screen.xdotool("mousemove", width - 1, height - 1)
        looks = []

        def placed():
            w, h = self.geometry(window)
            own = Player.screenshot(self, window, (0, 0, w, min(h, 40)))  # as the window drew it
            shown = bool((self.screenshot(window, (0, 0, w, min(h, 40))) == own).all())
            looks.append(self.origin(window) if shown else None)
            return len(looks) >= 3 and looks[-1] is not None and looks[-3:] == [looks[-1]] * 3
        wait_until(placed, timeout, interval=0.1, what="the compositor to place the window")

    def origin(self, window):
        root = self.x.conn.screen().root
        at = window.translate_coords(root, 0, 0)
        return -at.x, -at.y

    def screenshot(self, window, region=None):
        ox, oy = self.origin(window)
        if region is None:
            w, h = self.geometry(window)
            region = (0, 0, w, h)
        x, y, w, h = region
        return self.session.capture(ox + x, oy + y, w, h)
