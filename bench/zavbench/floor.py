"""Our CPU over the floor that converts and draws: without Xv, turning the decoded pictures into
the screen's RGB and drawing them is work every player must do, so the fair floor does it too
(the same demuxer and decoders, then videoconvert and ximagesink). Printed beside the decode-only
floor, with its goal per size."""

from . import report
from .players import FLOOR_NAME

DRAWS = f"{FLOOR_NAME} converts and draws"
DECODES = f"{FLOOR_NAME} decode only"
CPU_OVER_DRAWING_FLOOR = 1.1


def FloorCpu(cells, size, label):
    """The median CPU of the floor `label` at a size (it plays the plain HTTP file), or None."""
    return report.Medians(cells, f"http {size}", "cpu_pct", lambda found: found == label).get(label)


def _Ratio(ours, floor):
    return ours / floor if ours is not None and floor else None


def _Text(value, fmt):
    return "n/a" if value is None else fmt.format(value)


def Table(cells, streams):
    """Our CPU on every stream over both floors of its size, the drawing floor's target met or not."""
    rows = [("stream", "ours CPU %", "decode-only floor %", "ratio", "drawing floor %", "ratio", "target", "")]
    for stream in streams:
        size = stream.split()[1]
        ours = report.Medians(cells, stream, "cpu_pct", lambda label: label == report.OURS).get(report.OURS)
        decodes, draws = FloorCpu(cells, size, DECODES), FloorCpu(cells, size, DRAWS)
        if ours is None and draws is None:
            continue
        ratio = _Ratio(ours, draws)
        rows.append((stream, _Text(ours, "{:.1f}"), _Text(decodes, "{:.1f}"),
                     _Text(_Ratio(ours, decodes), "{:.2f}"), _Text(draws, "{:.1f}"), _Text(ratio, "{:.2f}"),
                     f"<= {CPU_OVER_DRAWING_FLOOR} x drawing floor",
                     report._Verdict(ratio, CPU_OVER_DRAWING_FLOOR)))
    return report._Table(rows)


def Goals(cells, streams):
    """A goal line per size: our CPU on the plain HTTP file over the drawing floor's."""
    rows = [("goal", "where", "figure", "bound", "")]
    for size in dict.fromkeys(stream.split()[1] for stream in streams):
        stream = f"http {size}"
        ours = report.Medians(cells, stream, "cpu_pct", lambda label: label == report.OURS).get(report.OURS)
        ratio = _Ratio(ours, FloorCpu(cells, size, DRAWS))
        rows.append(("CPU over the drawing floor", stream, _Text(ratio, "{:.2f} x"),
                     f"<= {CPU_OVER_DRAWING_FLOOR} x", report._Verdict(ratio, CPU_OVER_DRAWING_FLOOR)))
    return report._Table(rows)
