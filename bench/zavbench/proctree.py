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


def ThreadCpu(root):
    """{thread name: CPU seconds so far} over the tree's threads (wrappers left out). GStreamer
    names its streaming threads after the pad that drives them (queue0:src, multiqueue0:src), so
    the names say which stage of a pipeline spent the time."""
    spent = {}
    for pid in Tree(root):
        try:
            comm, _ = _Stat(pid)
            if comm in WRAPPERS:
                continue
            tasks = os.listdir(f"/proc/{pid}/task")
        except (OSError, ValueError):
            continue
        for tid in tasks:
            try:
                name, fields = _Stat(f"{pid}/task/{tid}")
            except (OSError, ValueError):
                continue
            spent[(tid, name)] = sum(int(value) for value in fields[11:13]) / TICKS
    return spent


def ThreadShares(before, after, seconds):
    """{thread name: CPU %} between two ThreadCpu readings; threads of one name are added up."""
    shares = {}
    for key, total in after.items():
        name = key[1]
        shares[name] = shares.get(name, 0.0) + 100.0 * (total - before.get(key, 0.0)) / seconds
    return shares


# Where a mapping's resident memory is counted: the first group whose word is in its path.
MEMORY_GROUPS = (
    ("Qt", ("libQt6", "/qt6/", "libicu", "libharfbuzz", "libfreetype", "libfontconfig",
            "libpcre2-16", "libxkbcommon", "libGL", "libOpenGL", "libEGL", "libdouble-conversion",
            "libb2", "libmd4c", "/fonts/", "fontconfig", "libxcb-", "libdbus", "mime.cache")),
    ("GStreamer", ("libgst", "gstreamer-1.0", "libglib", "libgobject", "libgio", "libgmodule",
                   "liborc", "orcexec")),
    ("decoders", ("libav", "libsw", "libpostproc", "libx26", "libflite", "librsvg", "libaom",
                  "libdav1d", "libvpx", "libplacebo", "libsrt", "libzvbi", "libcodec2", "libmfx",
                  "libva", "libvdpau")),
)


def MemoryParts(root):
    """{group: resident MiB} of the tree now: the libraries of Qt, of GStreamer and of the
    decoders, other files (other libraries, locale data), and anonymous memory (heaps, stacks,
    pictures, shared-memory images)."""
    parts = {}
    for pid in Tree(root):
        try:
            comm, _ = _Stat(pid)
            if comm in WRAPPERS:
                continue
            with open(f"/proc/{pid}/smaps") as smaps:
                lines = smaps.readlines()
        except (OSError, ValueError):
            continue
        name = None
        for line in lines:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5 and not fields[0].endswith(":"):
                path = fields[5] if len(fields) > 5 else ""
                name = _Group(path)
            elif fields[0] == "Rss:" and name:
                parts[name] = parts.get(name, 0.0) + int(fields[1]) / 1024.0
    return parts


def _Group(path):
    if not path.startswith("/") or path.startswith("/SYSV") or path.startswith("/memfd:"):
        return "anonymous"
    for group, words in MEMORY_GROUPS:
        if any(word in path for word in words):
            return group
    return "other files"


# smaps_rollup fields (kB) that make up each memory column; private is clean plus dirty.
ROLLUP_FIELDS = {"pss": ("Pss",), "private": ("Private_Clean", "Private_Dirty"),
                 "anonymous": ("Anonymous",)}


def ParseRollup(text):
    """{column: MiB} from the text of one /proc/PID/smaps_rollup."""
    kib = {}
    for line in text.splitlines():
        key, _, rest = line.partition(":")
        fields = rest.split()
        if len(fields) == 2 and fields[1] == "kB":
            kib[key] = int(fields[0])
    return {column: sum(kib.get(key, 0) for key in keys) / 1024.0
            for column, keys in ROLLUP_FIELDS.items()}


def MemoryRollup(root):
    """{column: MiB} summed over the tree now (wrappers left out): proportional (PSS), private
    and anonymous memory. A process that ends while being read is left out."""
    total = dict.fromkeys(ROLLUP_FIELDS, 0.0)
    for pid in Tree(root):
        try:
            comm, _ = _Stat(pid)
            if comm in WRAPPERS:
                continue
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                parts = ParseRollup(rollup.read())
        except (OSError, ValueError):
            continue
        for column, mib in parts.items():
            total[column] += mib
    return total
