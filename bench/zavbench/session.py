"""The private world every measured player runs in: an X server, a sound server with a null sink,
an unprivileged user for players that refuse root, and a register of every process the bench
started so that an exit by any road (end, error, signal, time limit) stops all of them."""

import atexit
import os
import pwd
import shutil
import signal
import subprocess
import tempfile

from zavkit.sound import PulseServer
from zavkit.xserver import XServer

SCREEN_SIZE = (1920, 1080)  # a common desktop; a window filling it is a maximised one
BENCH_USER = "benchuser"


class BenchTimeout(Exception):
    """The whole run went past its time limit."""


class Children:
    """Starts processes each in a session of its own and stops them by process group."""

    def __init__(self):
        self.live_ = []
        self.stoppers_ = []  # stop() of servers that end their children themselves
        atexit.register(self.StopAll)

    def Spawn(self, argv, env=None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw):
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=stderr, start_new_session=True, **kw)
        self.live_.append(proc)
        return proc

    def Stop(self, proc, grace=1.0):
        """Asks the whole group to end, then kills what is left; never waits much past grace."""
        if proc not in self.live_:
            return
        _SignalGroup(proc, signal.SIGTERM)
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
        # Forked helpers can outlive the group's leader: the group goes in any case.
        _SignalGroup(proc, signal.SIGKILL)
        try:
            proc.wait(timeout=2.0)
        except subprocess.TimeoutExpired:
            pass
        # Only now: an interruption above leaves it listed for StopAll.
        self.live_.remove(proc)

    def Adopt(self, server):
        """Stops `server` (a kit server: its stop() ends what it started) with the rest."""
        self.stoppers_.append(server.stop)
        return server

    def StopAll(self):
        for proc in reversed(list(self.live_)):
            self.Stop(proc, grace=0.5)
        while self.stoppers_:
            self.stoppers_.pop()()


def _SignalGroup(proc, sig):
    try:
        os.killpg(proc.pid, sig)
    except ProcessLookupError:
        pass


def InstallSignalHandlers(time_limit):
    """Turns SIGINT/SIGTERM/SIGHUP into a normal exit (so atexit cleans up) and arms the limit."""
    def OnSignal(signum, _frame):
        raise SystemExit(128 + signum)

    def OnAlarm(_signum, _frame):
        raise BenchTimeout(f"time limit of {time_limit} s reached")

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, OnSignal)
    signal.signal(signal.SIGALRM, OnAlarm)
    signal.alarm(int(time_limit))


def DisarmTimeLimit():
    signal.alarm(0)


class Session:
    """The kit's Xvfb (no window manager) and PulseAudio (null sink, reachable by the bench user)
    and a scratch directory; Env() gives what a player needs."""

    def __init__(self, children):
        self.children_ = children
        self.dir_ = tempfile.mkdtemp(prefix="zavbench-")
        os.chmod(self.dir_, 0o755)  # the bench user's players read it
        atexit.register(shutil.rmtree, self.dir_, True)
        width, height = SCREEN_SIZE
        self.x = children.Adopt(XServer(window_manager=False, width=width, height=height)).start()
        self.display = self.x.name
        self.x_pid = self.x.xvfb.pid
        self.pulse = children.Adopt(PulseServer(shared=True)).start()
        with open(os.path.join(self.dir_, "client.conf"), "w") as out:
            out.write("autospawn = no\n")

    @property
    def work_dir(self):
        """A scratch folder every user may read (the bench user's players too)."""
        return self.dir_

    @property
    def monitor(self):
        return f"{self.pulse.SINK}.monitor"

    def Env(self, home=None):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "WAYLAND", "PULSE_", "SDL_"))}
        env.update(DISPLAY=self.display, PULSE_CLIENTCONFIG=os.path.join(self.dir_, "client.conf"),
                   **self.pulse.env())
        if home:
            env["HOME"] = home
        return env


def EnsureBenchUser():
    """Creates the unprivileged user that runs players which refuse root; returns its home."""
    try:
        return pwd.getpwnam(BENCH_USER).pw_dir
    except KeyError:
        subprocess.run(["useradd", "--create-home", "--shell", "/usr/sbin/nologin", BENCH_USER],
                       check=True)
        return pwd.getpwnam(BENCH_USER).pw_dir


def AsBenchUser(argv, env):
    """Wraps argv so it runs as the bench user with env (runuser would otherwise reset it)."""
    pairs = [f"{key}={value}" for key, value in env.items()
             if key in ("DISPLAY", "PULSE_SERVER", "PULSE_CLIENTCONFIG", "HOME", "PATH", "LANG")]
    return ["runuser", "-u", BENCH_USER, "--", "env", "-i", *pairs, *argv]
