"""The player seen from outside: its running-object entries (zavuveraz-graphs), the files it
published, and its memory, descriptors and threads."""

import os
import subprocess
from pathlib import Path

from .paths import graphs_path
from .waits import DEFAULT_TIMEOUT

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
