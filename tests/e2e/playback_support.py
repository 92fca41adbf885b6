"""What the playback tests need beside the harness: the local stream server, typing a URL and
pressing "Play", recognising the served pictures in the video area, and the outside view of the
player (running-object entries, memory, files and threads)."""

import json
import os
import select
import socket
import subprocess
import sys
import threading
import time
import urllib.request
from pathlib import Path

import numpy as np
from Xlib import X

from harness import DEFAULT_TIMEOUT, build_dir, wait_until

# The main window's designed layout at 96 dpi, in the client area's pixels: one definition for
# every test that looks at it.
CLIENT = (397, 299)
LABEL = (8, 8, 22, 13)
URL_BOX = (32, 4, 305, 21)
BUTTON = (342, 4, 51, 21)
VIDEO = (8, 32, 384, 260)
# Where the video area's right and bottom edges stay from the client area's.
VIDEO_MARGIN = (5, 7)


def source_dir():
    return Path(os.environ.get("ZAV_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def video_rect(client_size):
    width, height = client_size
    return (VIDEO[0], VIDEO[1], width - VIDEO[0] - VIDEO_MARGIN[0], height - VIDEO[1] - VIDEO_MARGIN[1])


class StreamServer:
    """tools/stream-server on a free port of 127.0.0.1, stopped again by stop()."""

    def __init__(self, *args):
        self.args = list(args)
        self.process = None
        self.port = None

    def start(self):
        tool = source_dir() / "tools" / "stream-server"
        self.process = subprocess.Popen([sys.executable, str(tool), "--port", "0", *self.args],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = _read_line(self.process.stdout, DEFAULT_TIMEOUT)
        prefix = b"listening on 127.0.0.1:"
        if not line.startswith(prefix):
            self.stop()
            raise RuntimeError(f"the stream server did not start: {line!r}")
        self.port = int(line[len(prefix):])
        return self

    def url(self, path="/D11Cam4"):
        return f"http://127.0.0.1:{self.port}{path}"

    def requests(self):
        """What clients asked for so far: one dict per request (path, kind "describe"/"play")."""
        with urllib.request.urlopen(self.url("/_log"), timeout=DEFAULT_TIMEOUT) as answer:
            return json.loads(answer.read())

    def plays(self):
        return sum(1 for entry in self.requests() if entry["kind"] == "play")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        if self.process and self.process.stdout:
            self.process.stdout.close()


def _read_line(pipe, timeout):
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([pipe], [], [], left)[0]:
            break
        chunk = os.read(pipe.fileno(), 1)
        if not chunk:
            break
        line += chunk
    return line.strip()


def _tcp_queues():
    """(local port, remote port) -> (send queue, receive queue) in bytes of every IPv4 and IPv6 TCP
    socket on 127.0.0.1 the kernel lists; readable by any user."""
    queues = {}
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            local, remote = (int(address.rsplit(":", 1)[1], 16) for address in fields[1:3])
            send, receive = (int(count, 16) for count in fields[4].split(":"))
            queues[(local, remote)] = (send, receive)
    return queues


def unread_bytes(server_port, client_port):
    """What the stream server wrote on the connection from `client_port` that the client did not
    read yet (in the server's send queue and the client's receive queue); None once the connection
    is gone on both sides."""
    queues = _tcp_queues()
    server_side = queues.get((server_port, client_port))
    client_side = queues.get((client_port, server_port))
    if server_side is None and client_side is None:
        return None
    return (server_side[0] if server_side else 0) + (client_side[1] if client_side else 0)


def closed_port():
    """A port on 127.0.0.1 that nobody listens on (bound, then let go)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class _Host:
    """A listening socket on 127.0.0.1 whose connections `answer` (run on a thread of its own)
    handles; counts the connections it took."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(16)
        self.port = self.socket.getsockname()[1]
        self._count = 0
        self._held = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def url(self, path="/D11Cam4"):
        return f"http://127.0.0.1:{self.port}{path}"

    def connections(self):
        with self._lock:
            return self._count

    def _accept(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return  # closed
            with self._lock:
                self._count += 1
                self._held.append(connection)
            self.answer(connection)

    def answer(self, connection):
        pass

    def close(self):
        # shutdown() wakes the accepting thread, which close() alone does not.
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket.close()
        self._thread.join(DEFAULT_TIMEOUT)
        with self._lock:
            for connection in self._held:
                connection.close()


class SilentHost(_Host):
    """Accepts connections on 127.0.0.1 and never answers: the reader has to give up by itself."""


class NotAsfHost(_Host):
    """Answers every request with 200 and bytes that are no ASF at all, then closes."""

    BODY = bytes(range(256)) * 256

    def answer(self, connection):
        try:
            connection.settimeout(DEFAULT_TIMEOUT)
            connection.recv(65536)
            connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                               b"Content-Length: %d\r\n\r\n" % len(self.BODY) + self.BODY)
        except OSError:
            pass
        finally:
            connection.close()


# Driving the player

def set_url(player, window, url):
    """Replaces the URL box's text with `url` as a user would: click, select all, type."""
    player.click(window, URL_BOX[0] + URL_BOX[2] // 2, URL_BOX[1] + URL_BOX[3] // 2)
    player.key("ctrl+a", "BackSpace")
    if url:
        player.x.xdotool("type", "--delay", "5", url)


def press_play(player, window):
    player.click(window, BUTTON[0] + BUTTON[2] // 2, BUTTON[1] + BUTTON[3] // 2)


def play(player, window, url):
    set_url(player, window, url)
    press_play(player, window)


# Pictures

# The served test pattern's upper bars, left to right, as which of red, green and blue are lit.
SMPTE_BARS = [(1, 1, 1), (1, 1, 0), (0, 1, 1), (0, 1, 0), (1, 0, 1), (1, 0, 0), (0, 0, 1)]


def lit(rgb, threshold=110):
    return tuple(int(c > threshold) for c in rgb)


def sample(area, x, y):
    """Which channels are lit around (x, y) of `area`, averaged over a few pixels."""
    height, width, _ = area.shape
    patch = area[max(0, y - 1):min(height, y + 2), max(0, x - 1):min(width, x + 2)]
    return lit(patch.reshape(-1, 3).mean(axis=0))


def bars_of(area, y=None):
    """The lit channels at the middle of each of seven bars on row `y` (default: a third down)."""
    height, width, _ = area.shape
    y = height // 3 if y is None else y
    return [sample(area, int((i + 0.5) * width / 7), y) for i in range(7)]


def crop(pixels, rect):
    x, y, w, h = rect
    return pixels[y:y + h, x:x + w]


def background(pixels):
    """The window's own colour, from its bottom left corner, which no control covers."""
    return pixels[-2, 1].astype(int)


def margins_are_background(pixels, rect, tolerance=8):
    """True when the margins left of, right of and below `rect` show the window's own colour
    only, i.e. nothing of a picture leaks out of the video area; the row of controls above is
    left out."""
    x, y, w, h = rect
    colour = background(pixels)
    parts = [pixels[y:, :x], pixels[y:, x + w:], pixels[y + h:, :]]
    return all(part.size == 0 or int(np.abs(part.astype(int) - colour).max()) <= tolerance for part in parts)


def shows_pattern(pixels, rect):
    """True when the test pattern fills exactly `rect`: its bars a third down and on the top row,
    its first and last columns on the area's edges, its bottom row's white block on the bottom
    row, and nothing of it around."""
    area = crop(pixels, rect)
    height, width, _ = area.shape
    return (bars_of(area) == SMPTE_BARS and bars_of(area, 0) == SMPTE_BARS
            and sample(area, 0, height // 3) == SMPTE_BARS[0]
            and sample(area, width - 1, height // 3) == SMPTE_BARS[-1]
            and sample(area, int(width * 0.27), height - 1) == (1, 1, 1)
            and margins_are_background(pixels, rect))


def shows_colour(pixels, rect, colour):
    """True when all of `rect` has the lit channels `colour` (e.g. (0, 1, 0) for green) and
    nothing of it shows around."""
    inner = crop(pixels, rect).reshape(-1, 3)
    return (all(lit(p) == colour for p in inner[:: max(1, len(inner) // 2000)])
            and margins_are_background(pixels, rect))


def is_black(pixels, rect, level=24):
    return int(crop(pixels, rect).max()) <= level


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


# Sound

def tone_strength(samples, frequency, rate=48000):
    """The share of the signal's energy within 20 Hz of `frequency` (0..1)."""
    if len(samples) < 1024 or np.max(np.abs(samples)) < 1e-3:
        return 0.0
    spectrum = np.abs(np.fft.rfft(samples * np.hanning(len(samples)))) ** 2
    bins = np.fft.rfftfreq(len(samples), 1.0 / rate)
    band = (bins > frequency - 20) & (bins < frequency + 20)
    return float(spectrum[band].sum() / spectrum[1:].sum())


def wait_tone(pulse, frequency=440, timeout=DEFAULT_TIMEOUT):
    """Records half-second stretches of the null sink until `frequency` dominates one."""
    def heard():
        return tone_strength(pulse.record(0.5), frequency) > 0.5
    return wait_until(heard, timeout, interval=0.0, what=f"a {frequency} Hz tone on the sink")


def is_silent(samples):
    return len(samples) > 0 and float(np.max(np.abs(samples))) < 1e-3


# The player from outside

def graphs_path():
    return build_dir() / "zavuveraz-graphs"


def graph_entries(player):
    """Item texts that zavuveraz-graphs lists for the player's runtime directory."""
    env = dict(os.environ, XDG_RUNTIME_DIR=player.runtime_dir)
    result = subprocess.run([str(graphs_path())], env=env, capture_output=True, text=True,
                            timeout=DEFAULT_TIMEOUT)
    assert result.returncode == 0, result.stderr
    return result.stdout.split("\n")[:-1]


def describe_graph(player, item, gone_ok=False):
    """What zavuveraz-graphs shows for the entry `item`; with gone_ok, None when the entry went
    away since it was listed (a press of Play replaced the graph in between)."""
    env = dict(os.environ, XDG_RUNTIME_DIR=player.runtime_dir)
    result = subprocess.run([str(graphs_path()), "show", item], env=env, capture_output=True,
                            text=True, timeout=DEFAULT_TIMEOUT)
    # Gone before the tool looked, or while it asked the player (the entry revoked meanwhile).
    if gone_ok and result.returncode != 0 and ("no running object" in result.stderr
                                               or "is no longer registered" in result.stderr):
        return None
    assert result.returncode == 0, result.stderr
    return result.stdout


def published_files(player):
    """What the player left in its per-user directory, looked at without any tool that tidies."""
    folder = Path(player.runtime_dir) / "zavuveraz"
    return sorted(p.name for p in folder.iterdir()) if folder.exists() else []


def usage(pid):
    """(resident memory in KiB, open descriptors, threads) of a running process."""
    status = Path(f"/proc/{pid}/status").read_text()
    rss = next(int(line.split()[1]) for line in status.splitlines() if line.startswith("VmRSS:"))
    return rss, len(os.listdir(f"/proc/{pid}/fd")), len(os.listdir(f"/proc/{pid}/task"))


def open_files(pid):
    """Where each open descriptor points, for the message of a failing test."""
    out = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            out[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            pass
    return out


def thread_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            names.append(Path(f"/proc/{pid}/task/{task}/comm").read_text().strip())
        except OSError:
            pass
    return sorted(names)
