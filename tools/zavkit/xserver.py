"""A private X server (Xvfb) with or without a window manager, and what a test or a measurement
asks of it: its windows, its events in order, the window manager's round trip, xdotool on it.
Everything started is stopped again and every wait is bounded."""

import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from Xlib import X, display as xdisplay, error as xerror, protocol
from Xlib.ext import screensaver
from Xlib.protocol import display as _xlib_protocol

from .waits import DEFAULT_TIMEOUT, stop_process, wait_until

# python-xlib files the events of every connection's extensions in one table shared by all its
# connections; a second X server that numbers its extensions' events otherwise (XWayland after the
# Xvfb below it) then fails to connect. Each connection gets a clean table of its own.
_XLIB_EVENTS = {code: dict(c) if isinstance(c, dict) else c for code, c in _xlib_protocol.Display.event_classes.items()}
_xlib_display_init = _xlib_protocol.Display.__init__


def _own_event_table(self, *args, **kwargs):
    self.event_classes = {code: dict(c) if isinstance(c, dict) else c for code, c in _XLIB_EVENTS.items()}
    _xlib_display_init(self, *args, **kwargs)


_xlib_protocol.Display.__init__ = _own_event_table


def remove_stale_x_socket(path):
    """Removes the X socket file `path` when no server answers on it: a killed server leaves its
    file behind, and a server that binds that path later (XWayland under weston does, and gives up
    when it cannot) fails on it. A socket a server listens on is left alone."""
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
    """Xvfb on a free display (1280 x 1024 x 24 by default, MIT-SHM and XTEST, 96 dpi), optionally
    with openbox. Local clients of any user may connect; TCP stays closed."""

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
        stop_process(self.wm)
        stop_process(self.xvfb)
        if self.xvfb is not None and self.xvfb.returncode == -signal.SIGKILL and self.number is not None:
            # Killed, the server could not take its socket away.
            remove_stale_x_socket(f"/tmp/.X11-unix/X{self.number}")
        if getattr(self, "_wm_home", None):
            shutil.rmtree(self._wm_home, ignore_errors=True)

    def kill(self):
        """Ends the server at once, as a crash would. A killed server leaves its socket file, and an
        XWayland starting meanwhile that takes this number fails on that file: while the lock file
        names a living process (this one), every server passes the number over, and it goes only
        after the socket file went."""
        lock = f"/tmp/.X{self.number}-lock"
        held = f"{lock}.killing"
        with open(held, "w") as out:
            out.write(f"{os.getpid():10d}\n")
        os.replace(held, lock)
        self.xvfb.send_signal(signal.SIGKILL)
        self.xvfb.wait(DEFAULT_TIMEOUT)
        for path in (f"/tmp/.X11-unix/X{self.number}", lock):
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass

    # Helpers on windows of this server.

    def atom(self, name):
        return self.conn.intern_atom(name)

    def set_screen_saver(self, timeout, cycle):
        """The server's own screen saver blanks after `timeout` seconds without input (xset s)."""
        subprocess.run(["xset", "s", str(timeout), str(cycle)], env=self.env(), check=True, timeout=DEFAULT_TIMEOUT)

    def screen_saver(self):
        """(blanked, idle ms): whether the server's own screen saver is on, and how long it has
        been without input, both as the server counts them. Once on, the saver stays on until the
        next input, so a look at any time after it came on sees it."""
        info = self.conn.screen().root.screensaver_query_info()
        return info.state == screensaver.StateOn, info.idle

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
