"""The players measured: the peers a user would pick instead, each with its default settings and
its low-latency setting, and our own player, driven through its window like a user would."""

import dataclasses
import os
import time

from zavkit.player import CLIENT, Player, press_play, set_url

from .session import AsBenchUser


@dataclasses.dataclass(frozen=True)
class Peer:
    name: str
    setting: str               # "default" or "low-latency"
    argv: tuple                # the command before the URL
    live_scheme: str = "mmsh"  # how the peer must be told about the live broadcast; None: cannot
    needs_user: bool = False   # refuses to run as root
    draws: bool = True         # shows a picture (the floor draws nothing)

    def Command(self, url, env):
        """argv with the URL where "{url}" stands, or after the rest."""
        if any("{url}" in arg for arg in self.argv):
            argv = [arg.replace("{url}", url) for arg in self.argv]
        else:
            argv = [*self.argv, url]
        return AsBenchUser(argv, env) if self.needs_user else argv

    @property
    def label(self):
        return f"{self.name} {self.setting}"


FFPLAY = ("ffplay", "-hide_banner", "-loglevel", "error", "-nostats")
MPV = ("mpv", "--no-config", "--really-quiet")
VLC = ("vlc", "-I", "dummy", "--quiet")
GST_PLAY = ("gst-play-1.0", "-q")
VLC_QT = ("vlc", "-I", "qt", "--quiet", "--no-qt-privacy-ask", "--no-qt-error-dialogs")
# The decode floor: the demuxer and decoders every GStreamer player here uses (asfdemux,
# avdec_wmv2, avdec_wmav2, picked by decodebin as in ours and gst-play), the pictures into a sink
# that keeps the stream's pace and draws nothing, the sound to the device. A plain pipeline cannot
# speak the live framing, so the floor plays the plain HTTP file of the same content, whose
# packets and pace are the live broadcast's; our CPU on every stream of a size is held against it.
FLOOR = ("gst-launch-1.0", "-q", "uridecodebin", "uri={url}", "name=d",
         "d.", "!", "video/x-raw", "!", "queue", "!", "fakesink", "sync=true",
         "d.", "!", "audio/x-raw", "!", "queue", "!", "audioconvert", "!", "audioresample", "!",
         "pulsesink")
FLOOR_NAME = "floor"
# The floor any player meets where there is no Xv: the same, its pictures converted to the screen's
# RGB and drawn by plain X calls.
FLOOR_DRAWS = FLOOR[:FLOOR.index("fakesink")] + ("videoconvert", "!", "ximagesink", "sync=true") + \
    FLOOR[FLOOR.index("fakesink") + 2:]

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
    # A player with a window and controls, as ours has: the bar for peak memory.
    Peer("vlc", "qt", VLC_QT, needs_user=True),
    Peer(FLOOR_NAME, "decode only", FLOOR, live_scheme=None, draws=False),
    Peer(FLOOR_NAME, "converts and draws", FLOOR_DRAWS, live_scheme=None),
)

OURS_NAME = "zavuveraz"


class OurWindow:
    """Our player's main window on the bench's bare X server, driven through the kit as the tests
    drive it: the URL typed, "Play" clicked, closed as a window manager would close it. The
    window may come up scaled (font size): the controls' places scale with its width."""

    def __init__(self, x, proc, timeout=15.0):
        self.player_ = Player.running(x, proc, managed=False)
        try:
            self.window_ = self.player_.shown_window(timeout)
        except TimeoutError as error:
            raise RuntimeError("the player's window did not appear") from error
        geometry = self.window_.get_geometry()
        self.scale_ = geometry.width / CLIENT[0]
        self.geometry_ = (geometry.x, geometry.y, geometry.width, geometry.height)

    def TypeUrl(self, url):
        set_url(self.player_, self.window_, url, self.scale_)

    def PressPlay(self):
        """Clicks "Play"; returns the monotonic time of the click."""
        return press_play(self.player_, self.window_, self.scale_)

    def Geometry(self):
        """(x, y, width, height) on the screen, as it first came up."""
        return self.geometry_

    def Scale(self):
        """How much larger than its designed size the window came up."""
        return self.scale_

    def SetGeometry(self, x, y, width, height):
        """Moves and sizes the window (there is no window manager to ask)."""
        self.window_.configure(x=x, y=y, width=width, height=height)
        self.player_.x.conn.sync()

    def Restore(self):
        """Back to where and how large the window first was."""
        self.SetGeometry(*self.geometry_)

    def AskToClose(self):
        """Closes the window as the window manager's close button does; returns the monotonic time."""
        self.player_.close(self.window_)
        return time.monotonic()


def OursBinary(source_dir):
    path = os.path.join(source_dir, "build", "release", "zavuveraz")
    return path if os.access(path, os.X_OK) else None
