"""End-to-end harness: a private X server with a window manager, a private sound server with a
null sink, and the player driven from outside as a user would drive it.

Everything started here is stopped again, also when a test fails; every wait is bounded. Tests use
the pytest fixtures at the bottom (`x_display`, `pulse`, `player_factory`) or the classes directly.
"""

import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib
from pathlib import Path

import numpy as np
from Xlib import X, Xatom, display as xdisplay, error as xerror, protocol

import pytest
from Xlib.protocol import display as _xlib_protocol

DEFAULT_TIMEOUT = 20.0

# python-xlib files the events of every connection's extensions in one table shared by all its
# connections; a second X server that numbers its extensions' events otherwise (XWayland after the
# Xvfb below it) then fails to connect. Each connection gets a clean table of its own.
_XLIB_EVENTS = {code: dict(c) if isinstance(c, dict) else c for code, c in _xlib_protocol.Display.event_classes.items()}
_xlib_display_init = _xlib_protocol.Display.__init__


def _own_event_table(self, *args, **kwargs):
    self.event_classes = {code: dict(c) if isinstance(c, dict) else c for code, c in _XLIB_EVENTS.items()}
    _xlib_display_init(self, *args, **kwargs)


_xlib_protocol.Display.__init__ = _own_event_table


def build_dir():
    return Path(os.environ.get("ZAV_BUILD_DIR", Path(__file__).resolve().parents[2] / "build" / "debug"))


def player_path():
    return build_dir() / "zavuveraz"


def player_has_hooks():
    """Whether the player under test was built with the hooks only tests use (ZAV_TEST_HOOKS):
    $ZAV_TEST_HOOKS (1 or 0) when set, else what the build's CMake cache says."""
    if "ZAV_TEST_HOOKS" in os.environ:
        return os.environ["ZAV_TEST_HOOKS"] == "1"
    try:
        cache = (build_dir() / "CMakeCache.txt").read_text(errors="replace")
    except OSError:
        return False
    return any(line.split("=", 1)[1].strip().upper() in ("ON", "1", "TRUE", "YES")
               for line in cache.splitlines() if line.startswith("ZAV_TEST_HOOKS:"))


def artifact_dir():
    """Where tests leave files for people to look at: ZAV_ARTIFACT_DIR when set (a user who may
    not write in the build tree), else the build folder."""
    return Path(os.environ.get("ZAV_ARTIFACT_DIR") or build_dir())


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.05, what="condition"):
    """Polls `predicate` until it returns something truthy; raises TimeoutError after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def _stop_process(process, timeout=5.0):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout)


def remove_stale_x_socket(path):
    """Removes the X socket file `path` when no server answers on it: a killed server leaves its
    file behind, and a server that binds that path later (XWayland under weston does, and gives up
    when it cannot) fails on it. A socket a server listens on is left alone."""
    import socket
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        probe.connect(path)
    except ConnectionRefusedError:
        try:
            os.unlink(path)
        except OSError:
            pass
    except OSError:
        pass
    finally:
        probe.close()


class XServer:
    """Xvfb on a free display (1280 x 1024 x 24, MIT-SHM and XTEST), optionally with openbox."""

    def __init__(self, window_manager=True, width=1280, height=1024):
        self.window_manager = window_manager
        self.size = (width, height)
        self.xvfb = None
        self.wm = None
        self.conn = None
        self.number = None

    @property
    def name(self):
        return f":{self.number}"

    def start(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.size[0]}x{self.size[1]}x24",
             "-nolisten", "tcp", "+extension", "MIT-SHM", "+extension", "XTEST", "-dpi", "96"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        try:
            self.number = int(self._read_display_number(read_fd))
        finally:
            os.close(read_fd)
        self.conn = wait_until(self._connect, what="the X server")
        if self.window_manager:
            self._start_window_manager()
        return self

    def _read_display_number(self, fd):
        import select
        text = b""
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise TimeoutError("Xvfb did not report its display")
            chunk = os.read(fd, 16)
            if not chunk:
                raise RuntimeError("Xvfb ended before reporting its display")
            text += chunk
        return text.strip()

    def _connect(self):
        try:
            return xdisplay.Display(self.name)
        except Exception:
            return None

    def _start_window_manager(self):
        home = tempfile.mkdtemp(prefix="zav-wm-")
        self._wm_home = home
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(HOME=home),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        atom = self.conn.intern_atom("_NET_SUPPORTING_WM_CHECK")
        root = self.conn.screen().root
        wait_until(lambda: root.get_full_property(atom, X.AnyPropertyType), what="the window manager")

    def env(self, **extra):
        env = dict(os.environ)
        env.pop("SESSION_MANAGER", None)
        env.update(DISPLAY=self.name, **extra)
        return env

    def stop(self):
        if self.conn is not None:
            try:
                self.conn.close()
            except Exception:
                pass
            self.conn = None
        _stop_process(self.wm)
        _stop_process(self.xvfb)
        if self.xvfb is not None and self.xvfb.returncode == -signal.SIGKILL and self.number is not None:
            # Killed, the server could not take its socket away.
            remove_stale_x_socket(f"/tmp/.X11-unix/X{self.number}")
        if getattr(self, "_wm_home", None):
            shutil.rmtree(self._wm_home, ignore_errors=True)

    # Helpers on windows of this server.

    def atom(self, name):
        return self.conn.intern_atom(name)

    def windows(self):
        """Every window below the root, depth first."""
        out = []
        stack = [self.conn.screen().root]
        while stack:
            w = stack.pop()
            try:
                children = w.query_tree().children
            except xerror.XError:
                continue
            out.extend(children)
            stack.extend(children)
        return out

    def _event(self, conn, match, timeout, what):
        """The first event on `conn` that `match` accepts, within `timeout`."""
        import select
        deadline = time.monotonic() + timeout
        while True:
            while conn.pending_events():
                event = conn.next_event()
                if match(event):
                    return event
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"timed out after {timeout:.0f} s waiting for {what}")
            select.select([conn.fileno()], [], [], min(left, 0.1))

    def sync_window_manager(self, timeout=DEFAULT_TIMEOUT):
        """Returns once the window manager handled everything the X server sent it so far: it
        answers a request for a frame's extents, and handles its events in order. Windows whose
        mapping a client asked for before are then managed and shown."""
        conn = xdisplay.Display(self.name)
        try:
            root = conn.screen().root
            probe = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
            extents = conn.intern_atom("_NET_FRAME_EXTENTS")
            request = protocol.event.ClientMessage(
                window=probe, client_type=conn.intern_atom("_NET_REQUEST_FRAME_EXTENTS"), data=(32, [0, 0, 0, 0, 0]))
            root.send_event(request, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
            conn.flush()
            self._event(conn, lambda e: e.type == X.PropertyNotify and e.atom == extents, timeout,
                        "the window manager to answer")
            probe.destroy()
            conn.flush()
        finally:
            conn.close()

    def xdotool(self, *args, timeout=DEFAULT_TIMEOUT):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env(), check=True,
                              capture_output=True, text=True, timeout=timeout).stdout


class PulseServer:
    """A private PulseAudio daemon with one null sink, reachable through PULSE_SERVER."""

    SINK = "zav_null"

    def __init__(self):
        self.dir = None
        self.process = None

    @property
    def server(self):
        return f"unix:{self.dir}/native"

    def env(self):
        return {"PULSE_SERVER": self.server, "PULSE_SINK": self.SINK}

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="zav-pulse-")
        script = Path(self.dir) / "default.pa"
        script.write_text(
            f"load-module module-null-sink sink_name={self.SINK} rate=48000 channels=2\n"
            f"set-default-sink {self.SINK}\n"
            f"load-module module-native-protocol-unix socket={self.dir}/native auth-anonymous=1\n")
        env = dict(os.environ, HOME=self.dir, XDG_RUNTIME_DIR=self.dir, PULSE_RUNTIME_PATH=self.dir,
                   PULSE_STATE_PATH=self.dir)
        env.pop("DISPLAY", None)
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F", str(script),
             "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(self._ready, what="the sound server")
        return self

    def _ready(self):
        if self.process.poll() is not None:
            raise RuntimeError("pulseaudio ended at start-up")
        result = subprocess.run(["pactl", "info"], env=dict(os.environ, **self.env()),
                                capture_output=True, timeout=DEFAULT_TIMEOUT)
        return result.returncode == 0

    def record(self, seconds, rate=48000):
        """Records the null sink's monitor; returns mono float samples in -1..1."""
        process = subprocess.Popen(
            ["parec", f"--device={self.SINK}.monitor", "--format=s16le", f"--rate={rate}",
             "--channels=1", "--raw", "--latency-msec=20"],
            env=dict(os.environ, **self.env()), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        wanted = int(seconds * rate) * 2
        data = b""
        deadline = time.monotonic() + seconds + DEFAULT_TIMEOUT
        try:
            while len(data) < wanted and time.monotonic() < deadline:
                chunk = process.stdout.read1(wanted - len(data))
                if not chunk:
                    break
                data += chunk
        finally:
            _stop_process(process)
        return np.frombuffer(data[:len(data) // 2 * 2], dtype="<i2").astype(np.float64) / 32768.0

    def stop(self):
        _stop_process(self.process)
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)


def dominant_frequency(samples, rate=48000):
    """The frequency (Hz) of the strongest component of `samples`, or 0.0 for silence: the median
    over the tenths of a second that sound, each measured to 1 Hz (zero-padded to a second), so that
    a starved device's gap, or the click where it ends, bends a tenth and not the answer."""
    if len(samples) < 64 or np.max(np.abs(samples)) < 1e-4:
        return 0.0
    block = rate // 10
    blocks = [samples[i:i + block] for i in range(0, len(samples) - block + 1, block)] or [samples]
    levels = np.array([np.sqrt(np.mean(b ** 2)) for b in blocks])
    peaks = []
    for samples_of_block, level in zip(blocks, levels):
        if level < 0.5 * np.median(levels):
            continue
        spectrum = np.abs(np.fft.rfft(samples_of_block * np.hanning(len(samples_of_block)), n=rate))
        spectrum[0] = 0.0
        peaks.append(float(np.argmax(spectrum)))
    return float(np.median(peaks))


def memory_measuring_env():
    """Environment for a player whose resident memory means what it holds: a sanitized build keeps
    freed memory aside for a while, and with this reuses it at once and hands it back soon; leaks
    are what such tests are after, not stale pointers. Harmless to a build without sanitizers."""
    return {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
            ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=50"}


def created_windows(x, command, env):
    """Runs `command` to its end while watching the X server `x`: returns its completed process and
    the windows it created, if any. The answer comes after the program ended and the server handled
    all it had sent, so that no window can be missed, however short-lived. Windows of clients that
    had one already (a window manager still starting) are not the command's."""
    conn = xdisplay.Display(x.name)
    try:
        root = conn.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        conn.sync()
        client_bits = ~conn.display.info.resource_id_mask
        known = {child.id & client_bits for child in root.query_tree().children}
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
        conn.sync()
        created = []
        while conn.pending_events():
            event = conn.next_event()
            if event.type == X.CreateNotify and event.window.id & client_bits not in known:
                created.append(event.window.id)
        return result, created
    finally:
        conn.close()


class Player:
    """One run of the player (or a copy of it) on an XServer."""

    # `env` is added to the player's environment; a value of None removes that variable.
    def __init__(self, x, path=None, args=(), env=None, pulse=None):
        self.x = x
        self.path = Path(path or player_path())
        self.args = list(args)
        self.extra_env = dict(env or {})
        self.pulse = pulse
        self.process = None
        self.runtime_dir = None
        self.title = None

    def start(self):
        self.runtime_dir = tempfile.mkdtemp(prefix="zav-run-")
        os.chmod(self.runtime_dir, 0o700)
        env = self.x.env(LANG="C.UTF-8", LC_ALL="C.UTF-8", QT_QPA_PLATFORM="xcb",
                         XDG_RUNTIME_DIR=self.runtime_dir, QT_ACCESSIBILITY="0", NO_AT_BRIDGE="1")
        env.pop("QT_ENABLE_HIGHDPI_SCALING", None)
        if self.pulse:
            env.update(self.pulse.env())
        env.update(self.extra_env)
        for name in [name for name, value in env.items() if value is None]:
            del env[name]  # a variable the test wants unset, e.g. QT_QPA_PLATFORM
        self.process = subprocess.Popen([str(self.path), *self.args], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return self

    # Windows

    def _pid_of(self, window):
        try:
            prop = window.get_full_property(self.x.atom("_NET_WM_PID"), Xatom.CARDINAL)
        except xerror.XError:
            return None
        return prop.value[0] if prop else None

    def _is_managed(self, window):
        try:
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
        # One run and no --sync: xdotool's sync waits for a motion event that never comes when
        # the pointer is already there, which costs ~20 s on every repeated click.
        self.x.xdotool("mousemove", "--window", window.id, x, y, "click", button)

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
        self.stderr = self.process.stderr.read().decode(errors="replace")
        return self.process.returncode

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait(5)
        if self.process is not None:
            for stream in (self.process.stdout, self.process.stderr):
                if stream:
                    stream.close()
        if self.runtime_dir:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)


def find_rect(mask, min_run=50):
    """Bounding box (x, y, w, h) of the rows and columns of `mask` that hold a long run of True,
    i.e. of a filled rectangle, ignoring text and thin lines; None when there is none."""
    rows = np.where(mask.sum(axis=1) >= min_run)[0]
    cols = np.where(mask.sum(axis=0) >= min_run)[0]
    if len(rows) == 0 or len(cols) == 0:
        return None
    return int(cols[0]), int(rows[0]), int(cols[-1] - cols[0] + 1), int(rows[-1] - rows[0] + 1)


def write_png(path, rgb):
    """Saves an (h, w, 3) uint8 array as a PNG, for people to look at. ZAV_ARTIFACT_DIR, when set,
    takes the file instead of the folder in `path` (see artifact_dir)."""
    if os.environ.get("ZAV_ARTIFACT_DIR"):
        path = artifact_dir() / Path(path).name
    h, w, _ = rgb.shape
    raw = b"".join(b"\x00" + rgb[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    Path(path).write_bytes(png)


# pytest fixtures: import them into a test module with `from harness import *`.

@pytest.fixture
def x_display():
    server = XServer().start()
    try:
        yield server
    finally:
        server.stop()


@pytest.fixture
def pulse():
    server = PulseServer().start()
    try:
        yield server
    finally:
        server.stop()


@pytest.fixture
def player_factory(x_display):
    """Starts players on the test's X server; every one is stopped at the end of the test."""
    started = []

    def start(**kwargs):
        p = Player(x_display, **kwargs).start()
        started.append(p)
        return p

    try:
        yield start
    finally:
        for p in started:
            p.stop()


__all__ = ["remove_stale_x_socket", "XServer", "PulseServer", "Player", "dominant_frequency", "find_rect", "write_png",
           "wait_until", "memory_measuring_env", "player_path", "player_has_hooks", "build_dir", "artifact_dir", "x_display", "pulse",
           "player_factory", "created_windows",
           "DEFAULT_TIMEOUT"]
