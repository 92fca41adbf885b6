"""The streams every player gets: the project's stream server on 127.0.0.1, one instance per
picture size, serving the live broadcast (streaming protocol) and the same content as a plain
HTTP file."""

import dataclasses
import os
import re
import subprocess
import time
import urllib.request

LIVE_PATH = "D11Cam4"
FILE_PATH = "file/av.asf"
FILE_SECONDS = 40        # longer than the slowest start plus the steady window
SIZES = ("640x480", "1280x720")


@dataclasses.dataclass(frozen=True)
class Stream:
    kind: str            # "live" or "http"
    size: str
    port: int

    @property
    def name(self):
        return f"{self.kind} {self.size}"

    def Url(self, scheme="http"):
        path = LIVE_PATH if self.kind == "live" else FILE_PATH
        return f"{scheme}://127.0.0.1:{self.port}/{path}"


class StreamServer:
    """One running tools/stream-server for one picture size; Stop() ends it."""

    def __init__(self, children, source_dir, size, timeout=60.0):
        self.children_ = children
        program = os.path.join(source_dir, "tools", "stream-server")
        if not os.access(program, os.X_OK):
            raise RuntimeError(f"{program} is missing")
        self.proc_ = children.Spawn([program, "--port", "0", "--size", size, "--clip-seconds",
                                     str(FILE_SECONDS)], stdout=subprocess.PIPE)
        line = self.proc_.stdout.readline().decode(errors="replace")
        match = re.search(r"127\.0\.0\.1:(\d+)", line)
        if not match:
            self.Stop()
            raise RuntimeError(f"stream server for {size} did not start: {line.strip()!r}")
        self.streams = [Stream("live", size, int(match.group(1))),
                        Stream("http", size, int(match.group(1)))]
        self._WarmUp(timeout)

    def _WarmUp(self, timeout):
        """Has the file encoded and the live broadcast running before anyone is timed."""
        with urllib.request.urlopen(self.streams[1].Url(), timeout=timeout) as response:
            while response.read(1 << 16):
                pass
        time.sleep(2.0)  # joiners of the live broadcast then come in mid-stream

    def Stop(self):
        self.children_.Stop(self.proc_, grace=3.0)
