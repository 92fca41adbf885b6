"""Reads what a player's process tree costs from /proc: CPU ticks, resident memory, open files and
threads. Wrappers the bench itself puts in front of a player (runuser, env) are not counted."""

import os

TICKS = os.sysconf("SC_CLK_TCK")
WRAPPERS = {"runuser", "env"}


def _Stat(pid):
    with open(f"/proc/{pid}/stat") as stat:
        text = stat.read()
    comm = text[text.index("(") + 1:text.rindex(")")]
    return comm, text[text.rindex(")") + 2:].split()


def Tree(root):
    """root and all its descendants that are alive now."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            _, fields = _Stat(entry)
        except (OSError, ValueError):
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def CpuSeconds(root):
    """utime+stime of the tree, plus what its reaped children used (cutime+cstime)."""
    total = 0
    for pid in Tree(root):
        try:
            _, fields = _Stat(pid)
        except (OSError, ValueError):
            continue
        total += sum(int(value) for value in fields[11:15])
    return total / TICKS


def _StatusFields(pid):
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, rest = line.partition(":")
            values[key] = rest.split()
    return values


class PeakMemory:
    """Keeps the highest VmHWM seen per process; the peak is their sum (players that fork)."""

    def __init__(self, root):
        self.root_ = root
        self.peaks_ = {}

    def Sample(self):
        for pid in Tree(self.root_):
            try:
                comm, _ = _Stat(pid)
                if comm in WRAPPERS:
                    continue
                kib = int(_StatusFields(pid).get("VmHWM", ["0"])[0])
            except (OSError, ValueError):
                continue
            self.peaks_[pid] = max(self.peaks_.get(pid, 0), kib)

    def PeakMiB(self):
        return sum(self.peaks_.values()) / 1024.0


def Footprint(pid):
    """(resident MiB, open files, threads) of one process, or None once it is gone."""
    try:
        fields = _StatusFields(pid)
        files = len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None
    return int(fields["VmRSS"][0]) / 1024.0, files, int(fields["Threads"][0])
