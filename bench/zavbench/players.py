"""The players measured: the peers a user would pick instead, each with its default settings and
its low-latency setting, and our own player, driven through its window like a user would."""

import dataclasses
import os
import subprocess
import time

from Xlib import X, display, protocol
from Xlib.ext import xtest

from .session import AsBenchUser, WaitFor


@dataclasses.dataclass(frozen=True)
class Peer:
    name: str
    setting: str               # "default" or "low-latency"
    argv: tuple                # the command before the URL
    live_scheme: str = "mmsh"  # how the peer must be told about the live broadcast; None: cannot
    needs_user: bool = False   # refuses to run as root

    def Command(self, url, env):
        argv = [*self.argv, url]
        return AsBenchUser(argv, env) if self.needs_user else argv

    @property
    def label(self):
        return f"{self.name} {self.setting}"


FFPLAY = ("ffplay", "-hide_banner", "-loglevel", "error", "-nostats")
MPV = ("mpv", "--no-config", "--really-quiet")
VLC = ("vlc", "-I", "dummy", "--quiet")
GST_PLAY = ("gst-play-1.0", "-q")

PEERS = (
    Peer("ffplay", "default", FFPLAY),
    Peer("ffplay", "low-latency", (*FFPLAY, "-fflags", "nobuffer", "-flags", "low_delay",
                                   "-framedrop")),
    Peer("mpv", "default", MPV),
    Peer("mpv", "low-latency", (*MPV, "--profile=low-latency", "--cache=no")),
    Peer("vlc", "default", VLC, needs_user=True),
    Peer("vlc", "low-latency", (*VLC, "--network-caching=100"), needs_user=True),
    Peer("gst-play", "default", GST_PLAY, live_scheme=None),
    Peer("gst-play", "low-latency", (*GST_PLAY, "--videosink=ximagesink"), live_scheme=None),
)

OURS_NAME = "zavuveraz"

# Client-area places of the URL box and the "Play" button at the window's design size; the window
# may come up scaled (font size), so they are scaled by the window's width over DESIGN_WIDTH.
DESIGN_WIDTH = 397
URL_BOX_CENTRE = (32 + 305 // 2, 4 + 21 // 2)
PLAY_CENTRE = (342 + 51 // 2, 4 + 21 // 2)


class OurWindow:
    """Finds our player's top-level window by its process id and clicks and types into it."""

    def __init__(self, display_name, pid, timeout=15.0):
        self.display_name_ = display_name
        self.display_ = display.Display(display_name)
        self.pid_ = pid
        self.window_ = WaitFor(self._Find, timeout, step=0.1)
        if self.window_ is None:
            raise RuntimeError("the player's window did not appear")
        geometry = self.window_.get_geometry()
        origin = self.window_.translate_coords(self.display_.screen().root, 0, 0)
        self.origin_ = (-origin.x, -origin.y)
        self.scale_ = geometry.width / DESIGN_WIDTH
        self.geometry_ = (geometry.x, geometry.y, geometry.width, geometry.height)

    def _Find(self):
        pid_atom = self.display_.intern_atom("_NET_WM_PID")
        for window in self.display_.screen().root.query_tree().children:
            try:
                if window.get_attributes().map_state != X.IsViewable:
                    continue
                prop = window.get_full_property(pid_atom, X.AnyPropertyType)
            except Exception:  # a window may vanish between the listing and the question
                continue
            if prop is not None and self.pid_ in prop.value:
                return window
        return None

    def _Screen(self, client_point):
        return (self.origin_[0] + int(client_point[0] * self.scale_),
                self.origin_[1] + int(client_point[1] * self.scale_))

    def Click(self, client_point):
        x, y = self._Screen(client_point)
        xtest.fake_input(self.display_, X.MotionNotify, x=x, y=y)
        xtest.fake_input(self.display_, X.ButtonPress, 1)
        xtest.fake_input(self.display_, X.ButtonRelease, 1)
        self.display_.sync()

    def TypeUrl(self, url, env):
        self.Click(URL_BOX_CENTRE)
        time.sleep(0.2)
        run = dict(check=True, env=env, timeout=10, stdout=subprocess.DEVNULL)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], **run)
        subprocess.run(["xdotool", "type", "--delay", "1", url], **run)
        time.sleep(0.2)

    def PressPlay(self):
        """Clicks "Play"; returns the monotonic time of the button's release."""
        self.Click(PLAY_CENTRE)
        return time.monotonic()

    def SetGeometry(self, x, y, width, height):
        """Moves and sizes the window (there is no window manager to ask)."""
        self.window_.configure(x=x, y=y, width=width, height=height)
        self.display_.sync()

    def Restore(self):
        """Back to where and how large the window first was."""
        self.SetGeometry(*self.geometry_)

    def AskToClose(self):
        """Closes the window as the window manager's close button does; returns the monotonic time."""
        protocols = self.display_.intern_atom("WM_PROTOCOLS")
        delete = self.display_.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=self.window_, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.window_.send_event(event)
        self.display_.sync()
        return time.monotonic()

    def Close(self):
        self.display_.close()


def OursBinary(source_dir):
    path = os.path.join(source_dir, "build", "release", "zavuveraz")
    return path if os.access(path, os.X_OK) else None
