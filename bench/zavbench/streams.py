"""The streams every player gets, one set per picture size, all on 127.0.0.1: the project's stream
server with its live broadcast (streaming protocol) and the same content as a plain HTTP file, and
VLC broadcasting that content in a loop (a live server someone else wrote). Players reach each live
broadcast through a KeyFrameTap, which notes when the first whole key frame reached them."""

import dataclasses
import os
import re
import socket
import subprocess
import time
import urllib.request


from zavkit.waits import wait_until

from .session import AsBenchUser
from .tap import KeyFrameTap

LIVE_PATH = "D11Cam4"
FILE_PATH = "file/av.asf"
FILE_SECONDS = 40        # longer than the slowest start plus the steady window
# VLC drops its clients at the end of every pass of its loop: a pass much longer than a run keeps
# most runs clear of it.
VLC_CLIP_SECONDS = 120
SIZES = ("640x480", "1280x720")


@dataclasses.dataclass(frozen=True)
class Stream:
    kind: str            # "live", "vlc-live" or "http"
    size: str
    port: int
    tap: KeyFrameTap = None  # in front of a live broadcast

    @property
    def name(self):
        return f"{self.kind} {self.size}"

    @property
    def live(self):
        return self.kind != "http"

    def Url(self, scheme="http"):
        path = FILE_PATH if self.kind == "http" else LIVE_PATH
        port = self.tap.port if self.tap else self.port
        return f"{scheme}://127.0.0.1:{port}/{path}"


class StreamServer:
    """One running tools/stream-server for one picture size; Stop() ends it."""

    def __init__(self, children, source_dir, size, timeout=60.0, clip_seconds=FILE_SECONDS,
                 warm=True):
        self.children_ = children
        program = os.path.join(source_dir, "tools", "stream-server")
        if not os.access(program, os.X_OK):
            raise RuntimeError(f"{program} is missing")
        self.proc_ = children.Spawn([program, "--port", "0", "--size", size, "--clip-seconds",
                                     str(clip_seconds)], stdout=subprocess.PIPE)
        line = self.proc_.stdout.readline().decode(errors="replace")
        match = re.search(r"127\.0\.0\.1:(\d+)", line)
        if not match:
            self.Stop()
            raise RuntimeError(f"stream server for {size} did not start: {line.strip()!r}")
        port = int(match.group(1))
        self.tap_ = KeyFrameTap(port)
        self.streams = [Stream("live", size, port, self.tap_), Stream("http", size, port)]
        if warm:
            self._WarmUp(timeout)

    def _WarmUp(self, timeout):
        """Has the file encoded and the live broadcast running before anyone is timed."""
        with urllib.request.urlopen(self.streams[1].Url(), timeout=timeout) as response:
            while response.read(1 << 16):
                pass
        time.sleep(2.0)  # joiners of the live broadcast then come in mid-stream

    def SaveFile(self, path, timeout=120.0, file_path=FILE_PATH):
        """Writes the served file (`file_path`, encoded on the first request) to path."""
        url = f"http://127.0.0.1:{self.streams[1].port}/{file_path}"
        with urllib.request.urlopen(url, timeout=timeout) as response, \
                open(path, "wb") as out:
            while chunk := response.read(1 << 16):
                out.write(chunk)

    def Stop(self):
        self.tap_.Stop()
        self.children_.Stop(self.proc_, grace=3.0)


class VlcBroadcast:
    """VLC, as the bench user, looping the stream server's content as a live broadcast in the
    streaming framing, behind a KeyFrameTap; Stop() ends both."""

    def __init__(self, children, source_dir, size, work_dir, env, timeout=30.0, encode_limit=900.0,
                 clip_seconds=VLC_CLIP_SECONDS, file_path=FILE_PATH):
        self.children_ = children
        made, clip = (os.path.join(work_dir, f"{name}-{size}-{clip_seconds}.asf")
                      for name in ("made", "vlc"))
        source = StreamServer(children, source_dir, size, clip_seconds=clip_seconds, warm=False)
        try:
            source.SaveFile(made, encode_limit, file_path)
        finally:
            source.Stop()
        # VLC sends no header for the file as our encoder writes it (its timestamps start at
        # 1000 hours); ffmpeg's copy of the same streams it plays.
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", made, "-c", "copy",
                        "-f", "asf", clip], check=True, timeout=encode_limit, stdin=subprocess.DEVNULL)
        os.remove(made)
        os.chmod(clip, 0o644)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        sout = f"#std{{access=mmsh,mux=asfh,dst=127.0.0.1:{port}/{LIVE_PATH}}}"
        self.proc_ = children.Spawn(AsBenchUser(
            ["cvlc", "-I", "dummy", "--quiet", "--loop", "--no-video-title-show", clip,
             "--sout", sout], env))
        if not wait_until(lambda: _Listening(port), timeout, 0.1, required=False):
            self.Stop()
            raise RuntimeError(f"VLC did not broadcast {size}")
        self.tap_ = KeyFrameTap(port)
        self.streams = [Stream("vlc-live", size, port, self.tap_)]
        time.sleep(2.0)  # joiners come in mid-stream

    def Stop(self):
        if getattr(self, "tap_", None):
            self.tap_.Stop()
        self.children_.Stop(self.proc_, grace=3.0)


def _Listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False
