"""Turns the runs into the printed tables: every cell (stream x player x setting) as medians with
min-max; per stream our player over the best peer with the targets met or not; our CPU over the
decode floor; the pass boundaries; and a line per goal saying whether it is met."""

import dataclasses
import json
import statistics

from . import boundary as boundary_
from .players import FLOOR_NAME
from .runner import RunResult

OURS = "zavuveraz"
GST_PLAY = "gst-play"
VLC_WINDOW = "vlc qt"    # VLC with its Qt interface: a player with a window, as ours is
FIGURES = (  # key, heading, format
    ("first_picture_ms", "picture ms", "{:.0f}"),
    ("key_frame_ms", "key frame ms", "{:.0f}"),
    ("own_picture_ms", "own ms", "{:.0f}"),
    ("first_sound_ms", "sound ms", "{:.0f}"),
    ("cpu_pct", "CPU %", "{:.1f}"),
    ("x_cpu_pct", "X CPU %", "{:.1f}"),
    ("max_cpu_pct", "filled CPU %", "{:.1f}"),
    ("max_x_cpu_pct", "filled X CPU %", "{:.1f}"),
    ("peak_mib", "peak MiB", "{:.0f}"),
    ("pss_mib", "PSS MiB", "{:.0f}"),
    ("private_mib", "private MiB", "{:.0f}"),
    ("anon_mib", "anon MiB", "{:.0f}"),
)
# Figures compared with the peers in the ratio table.
COMPARED = ("first_picture_ms", "first_sound_ms", "cpu_pct", "peak_mib")
OWN_PICTURE_GOAL_MS = 100.0   # our part of a live first picture, after the key frame arrived
CPU_OVER_GST_PLAY = 0.9
MEMORY_OVER_GST_PLAY_MIB = 10.0
FILLED_OVER_DESIGNED = 1.5   # CPU with the window filling the screen over the designed size
CPU_OVER_FLOOR = 1.3          # ours over the decode floor of the same size
PEAK_OVER_VLC_WINDOW = 0.6    # our peak RSS over VLC-with-a-window's
# A live first sound: connect and header (~100 ms on 127.0.0.1), the first sound data, and the
# 150 ms the join's timeline starts behind it, the room for the server's jitter that keeps the
# first sound free of gaps.
LIVE_SOUND_GOAL_MS = 400.0


def Summary(values):
    """(median, min, max) of the values that were measured, or None when none was."""
    present = [v for v in values if v is not None]
    if not present:
        return None
    return statistics.median(present), min(present), max(present)


def FormatSummary(summary, fmt, runs):
    if summary is None:
        return "n/a"
    median, low, high = summary
    text = fmt.format(median)
    if runs > 1:
        text += f" ({fmt.format(low)}-{fmt.format(high)})"
    return text


def _Table(rows):
    widths = [max(len(str(row[i])) for row in rows) for i in range(len(rows[0]))]
    lines = ["  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip()
             for row in rows]
    lines.insert(1, "  ".join("-" * width for width in widths))
    return "\n".join(lines)


def CellTable(cells):
    """cells: {(stream, player label): [RunResult]} in the order to print."""
    rows = [("stream", "player", *[heading for _, heading, _ in FIGURES], "alive", "start Hz",
             "start gap ms", "runs")]
    for (stream, label), runs in cells.items():
        figures = [FormatSummary(Summary([getattr(r, key) for r in runs]), fmt, len(runs))
                   for key, _, fmt in FIGURES]
        alive = f"{sum(bool(r.alive) for r in runs)}/{len(runs)}"
        hz = FormatSummary(Summary([r.start_hz for r in runs]), "{:.0f}", len(runs))
        gap = FormatSummary(Summary([r.start_gap_ms for r in runs]), "{:.0f}", len(runs))
        rows.append((stream, label, *figures, alive, hz, gap, len(runs)))
    return _Table(rows)


def Medians(cells, stream, key, predicate, alive_only=False):
    """{label: median of key} for the cells of one stream whose label passes predicate; with
    alive_only, over the runs that still played at the end."""
    found = {}
    for (cell_stream, label), runs in cells.items():
        if cell_stream == stream and predicate(label):
            counted = [r for r in runs if r.alive or not alive_only]
            summary = Summary([getattr(r, key) for r in counted])
            if summary is not None:
                found[label] = summary[0]
    return found


def Best(medians):
    """(label, value) with the lowest value, or None."""
    return min(medians.items(), key=lambda item: item[1]) if medians else None


def _Verdict(ours, limit):
    if ours is None or limit is None:
        return "n/a"
    return "met" if ours <= limit else "missed"


def _Ours(cells, stream, key):
    return Medians(cells, stream, key, lambda label: label == OURS).get(OURS)


def _Peers(cells, stream, key):
    """The peers' medians that can set the bar: a player that stalled (often right after its
    first picture, spending next to no CPU) did not really play."""
    return Medians(cells, stream, key,
                   lambda label: not label.startswith((OURS, FLOOR_NAME)), alive_only=True)


def _Targets(cells, stream, key, fmt):
    """[(target text, limit)] for one figure of one stream: what our median must not exceed."""
    peers = _Peers(cells, stream, key)
    gst_play = Best({k: v for k, v in peers.items() if k.startswith(GST_PLAY)})
    if key == "cpu_pct" and gst_play:
        return [(f"<= {CPU_OVER_GST_PLAY} x {gst_play[0]} ({fmt.format(gst_play[1])})",
                 CPU_OVER_GST_PLAY * gst_play[1])]
    if key == "peak_mib" and gst_play:
        return [(f"<= {gst_play[0]} ({fmt.format(gst_play[1])}) + {MEMORY_OVER_GST_PLAY_MIB:.0f}",
                 gst_play[1] + MEMORY_OVER_GST_PLAY_MIB)]
    best = Best(peers)
    if best is None:
        return []
    if key == "first_picture_ms" and stream.split()[0].endswith("live"):
        targets = []
        default = Best({k: v for k, v in peers.items() if k.endswith("default")})
        low = Best({k: v for k, v in peers.items() if k.endswith("low-latency")})
        if default:
            targets.append((f"<= half of {default[0]} ({fmt.format(default[1])})",
                            default[1] / 2))
        if low:
            targets.append((f"<= {low[0]} ({fmt.format(low[1])})", low[1]))
        return targets
    if key == "first_sound_ms" and stream.split()[0].endswith("live"):
        return [(f"< {LIVE_SOUND_GOAL_MS:.0f} ms", LIVE_SOUND_GOAL_MS)]
    return [(f"<= {best[0]} ({fmt.format(best[1])})", best[1])]


def _OwnTargets(cells, stream):
    """Rows on our own figures that no peer sets: the own part of a live first picture and the
    CPU of a window that fills the screen."""
    rows = []
    own = _Ours(cells, stream, "own_picture_ms")
    if own is not None:
        key_frame = _Ours(cells, stream, "key_frame_ms")
        rows.append((stream, "own ms", f"{own:.0f}", f"key frame {key_frame:.0f}", "",
                     f"<= {OWN_PICTURE_GOAL_MS:.0f} ms", _Verdict(own, OWN_PICTURE_GOAL_MS)))
    filled, designed = _Ours(cells, stream, "max_cpu_pct"), _Ours(cells, stream, "cpu_pct")
    if filled is not None and designed:
        rows.append((stream, "filled CPU %", f"{filled:.1f}", f"designed {designed:.1f}",
                     f"{filled / designed:.2f}", f"<= {FILLED_OVER_DESIGNED} x designed",
                     _Verdict(filled, FILLED_OVER_DESIGNED * designed)))
    return rows


def RatioTable(cells, streams):
    rows = [("stream", "figure", "ours", "best peer", "ratio", "target", "")]
    for stream in streams:
        for key, heading, fmt in ((k, h, f) for k, h, f in FIGURES if k in COMPARED):
            ours = _Ours(cells, stream, key)
            best = Best(_Peers(cells, stream, key))
            ratio = f"{ours / best[1]:.2f}" if ours is not None and best and best[1] else "n/a"
            ours_text = "n/a" if ours is None else fmt.format(ours)
            best_text = "n/a" if best is None else f"{fmt.format(best[1])} {best[0]}"
            for i, (text, limit) in enumerate(_Targets(cells, stream, key, fmt) or [("", None)]):
                first = i == 0
                rows.append((stream if first else "", heading if first else "",
                             ours_text if first else "", best_text if first else "",
                             ratio if first else "", text, _Verdict(ours, limit)))
        rows += _OwnTargets(cells, stream)
    return _Table(rows)


def ThreadTable(cells, streams, players=(OURS, f"{GST_PLAY} default"), top=5):
    """Where the CPU of the steady window goes, by thread (medians over the runs)."""
    rows = [("stream", "player", "total %", "busiest threads (CPU %)")]
    for stream in streams:
        for label in players:
            runs = [r for r in cells.get((stream, label), []) if r.threads]
            if not runs:
                continue
            names = {name for r in runs for name in r.threads}
            shares = {name: statistics.median([r.threads.get(name, 0.0) for r in runs])
                      for name in names}
            busiest = sorted(shares.items(), key=lambda item: -item[1])[:top]
            total = statistics.median([r.cpu_pct for r in runs if r.cpu_pct is not None] or [0])
            rows.append((stream, label, f"{total:.1f}",
                         ", ".join(f"{name} {value:.1f}" for name, value in busiest)))
    return _Table(rows)


def MemoryTable(cells, streams, players=(OURS, f"{GST_PLAY} default")):
    """Where the resident memory is at the end of the steady window (medians, MiB)."""
    groups = ("Qt", "GStreamer", "decoders", "other files", "anonymous")
    rows = [("stream", "player", *groups, "total")]
    for stream in streams:
        for label in players:
            runs = [r for r in cells.get((stream, label), []) if r.memory]
            if not runs:
                continue
            values = [statistics.median([r.memory.get(group, 0.0) for r in runs])
                      for group in groups]
            rows.append((stream, label, *[f"{v:.1f}" for v in values], f"{sum(values):.1f}"))
    return _Table(rows)


def PressTable(cells, streams):
    """Our player only: the second press and the series of presses, per stream."""
    rows = [("stream", "second press ms", "target", "", "close ms", "target", "", "presses",
             "RSS MiB first->last", "files", "threads", "")]
    for stream in streams:
        runs = cells.get((stream, OURS), [])
        second = Summary([r.second_press_ms for r in runs])
        close = Summary([r.close_ms for r in runs])
        series = next((r.presses for r in runs if r.presses), None)
        row = [stream, FormatSummary(second, "{:.0f}", len(runs)), "< 300",
               _Verdict(second and second[0], 299.999)]
        row += [FormatSummary(close, "{:.0f}", len(runs)), "< 1000", _Verdict(close and close[0], 999.999)]
        row += _Series(series)
        rows.append(tuple(row))
    return _Table(rows)


def _Series(series):
    if not series or not series.get("before") or not series.get("after"):
        return ["n/a", "n/a", "n/a", "n/a", "n/a"]
    (rss0, files0, threads0), (rss1, files1, threads1) = series["before"], series["after"]
    met = rss1 - rss0 <= 5.0 and files1 == files0 and threads1 == threads0
    return [f"{series['pictures']}/{series['count']} pictures", f"{rss0:.1f}->{rss1:.1f}",
            f"{files0}->{files1}", f"{threads0}->{threads1}", "met" if met else "missed"]


def Save(cells, stream_names, path, boundaries=()):
    """Writes every run, so the tables can be printed again (--load) without measuring."""
    data = {"streams": stream_names,
            "boundaries": [dataclasses.asdict(result) for result in boundaries],
            "cells": [{"stream": stream, "player": label,
                       "runs": [dataclasses.asdict(run) for run in runs]}
                      for (stream, label), runs in cells.items()]}
    with open(path, "w") as out:
        # numpy scalars and tuples must not cost a whole run's results
        json.dump(data, out, indent=1, default=lambda value: value.item())


def Load(path):
    """(cells, stream names) as Save wrote them; raises OSError or ValueError on a bad file."""
    with open(path) as source:
        data = json.load(source)
    cells = {(cell["stream"], cell["player"]): [RunResult(**run) for run in cell["runs"]]
             for cell in data["cells"]}
    return cells, data["streams"]


def LoadBoundaries(path):
    """The pass boundary results Save wrote (none in a file from before they were measured)."""
    with open(path) as source:
        data = json.load(source)
    return [boundary_.Result(**result) for result in data.get("boundaries", [])]


def _Sizes(streams):
    return list(dict.fromkeys(stream.split()[1] for stream in streams))


def _FloorCpu(cells, size):
    """The decode floor's median CPU at a size (it plays the plain HTTP file), or None."""
    found = Medians(cells, f"http {size}", "cpu_pct", lambda label: label == f"{FLOOR_NAME} decode only")
    return next(iter(found.values()), None)


def FloorTable(cells, streams):
    """Our CPU on every stream over the decode floor of the same size."""
    rows = [("stream", "ours CPU %", "floor CPU %", "ratio", "target", "")]
    for stream in streams:
        ours, floor = _Ours(cells, stream, "cpu_pct"), _FloorCpu(cells, stream.split()[1])
        if ours is None and floor is None:
            continue
        ratio = ours / floor if ours is not None and floor else None
        rows.append((stream, "n/a" if ours is None else f"{ours:.1f}",
                     "n/a" if floor is None else f"{floor:.1f}",
                     "n/a" if ratio is None else f"{ratio:.2f}", f"<= {CPU_OVER_FLOOR} x floor",
                     _Verdict(ratio, CPU_OVER_FLOOR)))
    return _Table(rows)


def BoundaryTable(results):
    """Each pass boundary our player went through, per size, and the worst of the whole watch."""
    rows = [("size", "boundary", "at s", "longest still s", "longest without tone s")]
    for result in results:
        for number, (at, still, gap) in enumerate(result.boundaries, 1):
            rows.append((result.size, str(number), f"{at:.1f}", f"{still:.2f}", f"{gap:.2f}"))
        rows.append((result.size, f"worst of {result.seconds:.0f} s", "",
                     f"{result.longest_still:.2f}", f"{result.longest_gap:.2f}"))
        if result.note:
            rows.append((result.size, result.note, "", "", ""))
    return _Table(rows)


def GoalTable(cells, streams, boundaries=()):
    """A line per goal (and per size or stream where it applies): the figure, the bound, met or not;
    n/a where what it needs was not measured."""
    rows = [("goal", "where", "figure", "bound", "")]
    for result in boundaries:
        rows.append(("pass boundary", f"vlc-live {result.size}",
                     f"still {result.longest_still:.2f} s, no tone {result.longest_gap:.2f} s, "
                     f"{len(result.boundaries)} boundaries",
                     f"<= {boundary_.STILL_GOAL:.0f} s each", boundary_.Verdict(result)))
    if not boundaries:
        rows.append(("pass boundary", "", "not measured", "", "n/a"))
    for size in _Sizes(streams):
        stream = f"http {size}"
        ours, floor = _Ours(cells, stream, "cpu_pct"), _FloorCpu(cells, size)
        ratio = ours / floor if ours is not None and floor else None
        rows.append(("CPU over the floor", stream, "n/a" if ratio is None else f"{ratio:.2f} x",
                     f"<= {CPU_OVER_FLOOR} x", _Verdict(ratio, CPU_OVER_FLOOR)))
    for stream in streams:
        if stream.split()[0].endswith("live"):
            rows.append(_StartGapGoal(cells, stream))
    memory = [row for stream in streams for row in _MemoryGoals(cells, stream)]
    for goal, peer in (("anonymous memory", GST_PLAY), ("peak RSS", VLC_WINDOW)):
        if not any(row[0] == goal for row in memory):
            memory.append((goal, "", f"no {peer} run that kept playing", "", "n/a"))
    return _Table(rows + memory)


def _StartGapGoal(cells, stream):
    """The first sound after a live join plays without gaps: no silent 10 ms in its first half
    second, in any of our runs."""
    gaps = [r.start_gap_ms for r in cells.get((stream, OURS), []) if r.start_gap_ms is not None]
    if not gaps:
        return ("first sound without gaps", stream, "not measured", "", "n/a")
    return ("first sound without gaps", stream, f"worst {max(gaps):.0f} ms silent in {len(gaps)} joins",
            "0 ms", "met" if max(gaps) == 0 else "missed")


def _MemoryGoals(cells, stream):
    rows = []
    gst_play = Best({k: v for k, v in _Peers(cells, stream, "anon_mib").items()
                     if k.startswith(GST_PLAY)})
    ours = _Ours(cells, stream, "anon_mib")
    if gst_play:
        rows.append(("anonymous memory", stream, "n/a" if ours is None else f"{ours:.0f} MiB",
                     f"<= {gst_play[0]} ({gst_play[1]:.0f})", _Verdict(ours, gst_play[1])))
    vlc = _Peers(cells, stream, "peak_mib").get(VLC_WINDOW)
    ours = _Ours(cells, stream, "peak_mib")
    if vlc is not None:
        limit = PEAK_OVER_VLC_WINDOW * vlc
        rows.append(("peak RSS", stream, "n/a" if ours is None else f"{ours:.0f} MiB",
                     f"<= {PEAK_OVER_VLC_WINDOW} x {VLC_WINDOW} ({vlc:.0f})",
                     _Verdict(ours, limit)))
    return rows
