"""What the bench concludes about its goals: still pictures and stretches without the tone around a
pass boundary, our CPU over the decode floor, the memory columns and the line per goal. Run:
/usr/bin/python3 -m pytest bench"""

import os
import sys

import numpy as np
import pytest

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, BENCH)
sys.path.insert(0, os.path.join(os.path.dirname(BENCH), "tools"))

from zavbench import boundary, floor, proctree, report, weather  # noqa: E402
from zavbench.runner import RunResult  # noqa: E402
from zavkit.sound import RATE, gap_ms  # noqa: E402


def Looks(frames, every=0.01, start=100.0):
    """(time, signature) looks every `every` s at a picture that changes as `frames` says: one
    signature per look, a new frame where the number changes."""
    return [(start + i * every, frame) for i, frame in enumerate(frames)]


def Moving(count, first=0):
    """A picture at 25 frames a second seen every 10 ms: a new frame every fourth look."""
    return [first + i // 4 for i in range(count)]


def test_stills_are_measured_from_the_first_look_at_a_picture_to_the_first_at_the_next():
    frames = Moving(100) + [1000] * 150 + Moving(100, first=2000)
    stills = boundary.Stills(Looks(frames))
    assert max(length for _, length in stills) == pytest.approx(1.5)
    start, length = max(stills, key=lambda s: s[1])
    assert start == pytest.approx(101.0)
    assert all(length == pytest.approx(0.04) for _, length in stills[:24])


def test_a_picture_that_never_moves_again_is_one_still_to_the_last_look():
    stills = boundary.Stills(Looks(Moving(40) + [7] * 300))
    assert stills[-1] == (pytest.approx(100.4), pytest.approx(2.99))
    assert boundary.Stills([]) == []


def Tone(seconds, freq=440.0, level=0.3):
    t = np.arange(int(round(seconds * RATE))) / RATE
    return (32767 * level * np.sin(2 * np.pi * freq * t)).astype(np.int16)


def Silence(seconds):
    return np.zeros(int(round(seconds * RATE)), dtype=np.int16)


@pytest.mark.parametrize("case, pieces, gaps", [
    ("the tone throughout", [Tone(3)], []),
    ("silence of 0.8 s", [Tone(1), Silence(0.8), Tone(1)], [(1.0, 0.8)]),
    ("another sound is not the tone", [Tone(1), Tone(0.5, freq=1000), Tone(1)], [(1.0, 0.5)]),
    ("two gaps", [Tone(0.5), Silence(0.3), Tone(1), Silence(1.2), Tone(0.5)],
     [(0.5, 0.3), (1.8, 1.2)]),
    ("still silent at the end", [Tone(1), Silence(2)], [(1.0, 2.0)]),
    ("a lone 50 ms drop", [Tone(1), Silence(0.05), Tone(1)], [(1.0, 0.05)]),
    ("the tone too faint to hear", [Tone(1), Tone(0.5, level=0.002), Tone(1)], [(1.0, 0.5)]),
])
def test_tone_gaps(case, pieces, gaps):
    found = boundary.ToneGaps(np.concatenate(pieces), first=10.0)
    assert [(round(s - 10.0, 2), round(length, 2)) for s, length in found] == gaps, case


def test_a_gap_between_blocks_is_counted_in_whole_blocks():
    found = boundary.ToneGaps(np.concatenate([Tone(1.02), Silence(0.5), Tone(1)]), first=0.0)
    (start, length), = found
    assert 1.0 <= start <= 1.05 and 0.5 <= length <= 0.6


@pytest.mark.parametrize("case, pieces, silent", [
    ("a start without gaps", [Tone(0.5)], 0),
    ("a 20 ms dropout", [Tone(0.2), Silence(0.02), Tone(0.28)], 20),
    ("two dropouts", [Tone(0.1), Silence(0.03), Tone(0.2), Silence(0.05), Tone(0.12)], 80),
    ("too faint to hear", [Tone(0.2), Tone(0.1, level=0.002), Tone(0.2)], 100),
    ("a rise is no gap", [Tone(0.02, level=0.002), Tone(0.48)], 0),
])
def test_silent_blocks_of_a_start(case, pieces, silent):
    assert gap_ms(np.concatenate(pieces)) == pytest.approx(silent), case


@pytest.mark.parametrize("gaps, verdict", [([0, 0, 0], "met"), ([0, 30, 0], "missed"), ([], "n/a")])
def test_the_first_sound_of_every_live_join_is_held_to_no_gaps(gaps, verdict):
    cells = {("live 1280x720", "zavuveraz"): [RunResult(start_gap_ms=g) for g in gaps],
             ("live 1280x720", "gst-play default"): [RunResult(start_gap_ms=200)],
             ("http 1280x720", "zavuveraz"): [RunResult(start_gap_ms=90)]}
    goals = report.GoalTable(cells, ["live 1280x720", "http 1280x720"])
    assert Line(goals, "first sound without gaps", "live 1280x720").endswith(verdict)
    assert "http 1280x720" not in [line for line in goals.splitlines() if "first sound" in line][0]
    assert "start gap ms" in report.CellTable(cells)


def test_boundaries_are_reconnections_with_the_tries_of_one_counted_once():
    # First connection at 0 (the join), then passes end at 7, 17, 27 with retries 0.1 s apart.
    openings = [0.0, 7.0, 7.1, 7.2, 17.0, 27.0, 27.1, 58.0]
    assert boundary.Boundaries(openings, begin=1.0, end=60.0) == [7.0, 17.0, 27.0]
    # A boundary whose stretch around it is not wholly watched is left out.
    assert boundary.Boundaries(openings, begin=6.0, end=30.0) == [17.0]
    assert boundary.Boundaries([3.0], begin=0.0, end=60.0) == []


def test_each_boundary_gets_the_longest_still_and_gap_around_it():
    # The last picture stood from before the third boundary's stretch and into it.
    stills = [(0.0, 0.04), (6.5, 1.4), (8.0, 0.04), (16.9, 0.2), (24.5, 3.0)]
    gaps = [(6.8, 0.85), (17.2, 0.1)]
    per = boundary.PerBoundary([7.0, 17.0, 27.0], stills, gaps)
    assert per == [(7.0, 1.4, 0.85), (17.0, 0.2, 0.1), (27.0, 3.0, 0.0)]


def test_analyse_follows_a_recorded_minute_into_per_boundary_figures():
    # Passes of 10 s: the first boundary (after a join mid-pass) stands 1.2 s, the next 0.3 s;
    # the tone is away 0.9 s and then 0.2 s.
    frames = Moving(500) + [-1] * 120 + Moving(880, first=1000) + [-2] * 30 + Moving(1470, 9000)
    looks = Looks(frames, start=0.0)
    sound = np.concatenate([Tone(5.1), Silence(0.9), Tone(9.0), Silence(0.2), Tone(14.8)])
    result = boundary.Analyse("640x480", looks, sound, 0.0, [-3.0, 5.5, 5.6, 14.9])
    assert [at for at, _, _ in result.boundaries] == [5.5, 14.9]
    assert [round(still, 2) for _, still, _ in result.boundaries] == [1.2, 0.3]
    assert [round(gap, 2) for _, _, gap in result.boundaries] == [0.9, 0.2]
    assert result.longest_still == pytest.approx(1.2)
    assert boundary.Verdict(result) == "missed"


@pytest.mark.parametrize("still, gap, boundaries, verdict", [
    (0.3, 0.2, [(5.0, 0.3, 0.2)], "met"),
    (1.0, 1.0, [(5.0, 1.0, 1.0)], "met"),
    (1.05, 0.2, [(5.0, 1.05, 0.2)], "missed"),
    (0.3, 1.4, [(5.0, 0.3, 1.4)], "missed"),
    # A still away from every boundary (the player stalled mid-pass) misses the goal too.
    (2.5, 0.2, [(5.0, 0.3, 0.2)], "missed"),
    (0.0, 0.0, [], "n/a"),
])
def test_pass_boundary_verdict(still, gap, boundaries, verdict):
    result = boundary.Result("640x480", 60.0, boundaries, still, gap)
    assert boundary.Verdict(result) == verdict
    assert boundary.Verdict(None) == "n/a"


def test_rollup_columns_add_clean_and_dirty_private_memory():
    text = "\n".join(["55852b4b2000-7ffc458ab000 ---p 00000000 00:00 0   [rollup]",
                      "Rss:  4096 kB", "Pss:  2048 kB", "Pss_Anon:  1024 kB",
                      "Private_Clean:  512 kB", "Private_Dirty:  1536 kB", "Anonymous:  1024 kB"])
    assert proctree.ParseRollup(text) == {"pss": 2.0, "private": 2.0, "anonymous": 1.0}


def test_tree_rollup_counts_this_process():
    rollup = proctree.MemoryRollup(os.getpid())
    assert 0 < rollup["anonymous"] <= rollup["private"] + 1 and rollup["pss"] > 0


def Cells(figures, stalled=()):
    """{(stream, label): [RunResult]} from {(stream, label): (cpu, peak, anon)}; the runs of the
    labels in `stalled` stopped playing."""
    return {key: [RunResult(cpu_pct=cpu, peak_mib=peak, anon_mib=anon, alive=key[1] not in stalled)]
            for key, (cpu, peak, anon) in figures.items()}


FLOOR = "floor decode only"
DRAWING_FLOOR = "floor converts and draws"
STREAMS = ["live 640x480", "http 640x480", "http 1280x720"]


def Line(table, *words):
    return next(line for line in table.splitlines() if all(word in line for word in words))


def test_our_cpu_on_every_stream_is_held_against_the_floor_of_its_size():
    cells = Cells({("live 640x480", "zavuveraz"): (4.5, 88, 22),
                   ("http 640x480", "zavuveraz"): (3.6, 88, 22),
                   ("http 640x480", FLOOR): (2.9, 40, 10),
                   ("http 1280x720", "zavuveraz"): (10.9, 100, 30),
                   ("http 1280x720", FLOOR): (6.7, 50, 12)})
    table = report.FloorTable(cells, STREAMS)
    assert Line(table, "live 640x480").split()[2:] == ["4.5", "2.9", "1.55", "<=", "1.3", "x",
                                                        "floor", "missed"]
    assert Line(table, "http 640x480").endswith("met")
    assert " 1.63 " in Line(table, "http 1280x720")
    goals = report.GoalTable(cells, STREAMS)
    assert Line(goals, "CPU over the floor", "640x480").endswith("met")
    assert Line(goals, "CPU over the floor", "1280x720").endswith("missed")
    assert Line(goals, "pass boundary").endswith("n/a")


def test_our_cpu_is_also_held_against_the_floor_that_converts_and_draws():
    cells = Cells({("http 640x480", "zavuveraz"): (4.0, 88, 22),
                   ("http 640x480", DRAWING_FLOOR): (3.5, 45, 11),
                   ("http 640x480", FLOOR): (2.9, 40, 10),
                   ("http 1280x720", "zavuveraz"): (8.6, 100, 30),
                   ("http 1280x720", DRAWING_FLOOR): (8.0, 55, 13),
                   ("http 1280x720", FLOOR): (6.7, 50, 12)})
    table = floor.Table(cells, STREAMS[1:])
    assert Line(table, "http 640x480").split()[2:7] == ["4.0", "2.9", "1.38", "3.5", "1.14"]
    assert Line(table, "http 640x480").endswith("missed")
    assert Line(table, "http 1280x720").endswith("met")
    goals = floor.Goals(cells, STREAMS[1:])
    assert " 1.14 x " in Line(goals, "drawing floor", "640x480")
    assert Line(goals, "drawing floor", "640x480").endswith("missed")
    assert Line(goals, "drawing floor", "1280x720").endswith("met")
    # The decode-only floor's own line keeps to its floor whichever comes first.
    assert Line(report.FloorTable(cells, STREAMS[1:]), "http 640x480").split()[2:5] == ["4.0", "2.9", "1.38"]


def test_the_floor_never_sets_a_peer_bar():
    cells = Cells({("http 640x480", "zavuveraz"): (4.0, 88, 22),
                   ("http 640x480", "gst-play default"): (5.0, 72, 24),
                   ("http 640x480", FLOOR): (2.0, 30, 5)})
    table = report.RatioTable(cells, ["http 640x480"])
    assert "floor" not in table
    assert Line(table, "<= 0.9 x gst-play default (5.0)").endswith("met")


@pytest.mark.parametrize("ours, gst_play, vlc_qt, anon_verdict, peak_verdict", [
    ((4.0, 88, 22), (5.0, 72, 24), (9.0, 165, 53), "met", "met"),
    ((4.0, 100, 25), (5.0, 72, 24), (9.0, 165, 53), "missed", "missed"),
    ((4.0, 99, 24), (5.0, 72, 24), (9.0, 165, 53), "met", "met"),   # bounds are inclusive
])
def test_memory_goals(ours, gst_play, vlc_qt, anon_verdict, peak_verdict):
    cells = Cells({("http 640x480", "zavuveraz"): ours,
                   ("http 640x480", "gst-play default"): gst_play,
                   ("http 640x480", "gst-play low-latency"): (1.0, 10, 1),
                   ("http 640x480", "vlc qt"): vlc_qt}, stalled={"gst-play low-latency"})
    goals = report.GoalTable(cells, ["http 640x480"])
    assert Line(goals, "anonymous memory").endswith(anon_verdict)
    assert "gst-play default (24)" in Line(goals, "anonymous memory")  # not the stalled one
    assert Line(goals, "peak RSS").endswith(peak_verdict)
    assert "0.6 x vlc qt (165)" in Line(goals, "peak RSS")


def test_a_memory_goal_without_its_peer_or_ours_is_na():
    cells = Cells({("live 640x480", "zavuveraz"): (4.0, 88, 22),
                   ("http 640x480", "vlc qt"): (9.0, 165, 53)})
    goals = report.GoalTable(cells, ["live 640x480", "http 640x480"])
    assert Line(goals, "anonymous memory", "no gst-play run").endswith("n/a")
    assert Line(goals, "peak RSS", "http 640x480").endswith("n/a")
    assert "live 640x480" not in Line(goals, "peak RSS")
    stalled = Cells({("http 640x480", "zavuveraz"): (4.0, 88, 22),
                     ("http 640x480", "vlc qt"): (9.0, 165, 53)}, stalled={"vlc qt"})
    assert Line(report.GoalTable(stalled, ["http 640x480"]), "peak RSS",
                "no vlc qt run").endswith("n/a")


def test_boundaries_print_per_boundary_and_the_worst_and_survive_a_save(tmp_path):
    results = [boundary.Result("640x480", 60.0, [(5.5, 1.02, 0.85), (15.5, 0.12, 0.1)], 1.02, 0.85),
               boundary.Result("1280x720", 0.0, [], 0.0, 0.0, "not measured: VLC did not start")]
    path = tmp_path / "runs.json"
    report.Save({}, [], path, results)
    loaded = report.LoadBoundaries(path)
    assert report.BoundaryTable(loaded) == report.BoundaryTable(results)
    table = report.BoundaryTable(loaded)
    assert Line(table, "640x480", "worst of 60 s").split()[-2:] == ["1.02", "0.85"]
    assert Line(table, "640x480", "15.5").split()[-2:] == ["0.12", "0.10"]
    goals = report.GoalTable({}, [], loaded)
    assert Line(goals, "vlc-live 640x480").endswith("missed")
    assert Line(goals, "vlc-live 1280x720").endswith("n/a")


def WeatherRow(link, player, gaps, late, behind):
    return weather.Row(link, player, gaps=gaps, late_gaps=late, behind_s=behind)


@pytest.mark.parametrize("ours, verdicts", [
    # (our (gaps, after 10 s, behind s) on Wi-Fi-like, far server, narrow; the verdicts in order:
    # gaps on each, then behind live on each)
    ([(1, 0, 1.2), (2, 1, 1.5), (1, 1, 0.8)], ["met"] * 6),
    ([(1, 1, 1.2), (3, 0, 1.5), (2, 0, 0.8)], ["missed"] * 3 + ["met"] * 3),
    # VLC is 1.6 s behind on the far server: ours must be less; and never more than the bound.
    ([(0, 0, 2.5), (0, 0, 1.6), (0, 0, 0.8)], ["met"] * 3 + ["missed", "missed", "met"]),
])
def test_weather_goals(ours, verdicts):
    links = ("Wi-Fi-like", "far server", "narrow")
    rows = [WeatherRow(link, "zavuveraz", *figures) for link, figures in zip(links, ours)]
    rows += [WeatherRow(link, "vlc default", 0, 0, behind) for link, behind in zip(links, (3.0, 1.6, 2.0))]
    goals = weather.Goals(rows, {})
    found = [line.split()[-1] for line in goals.splitlines() if line.startswith(("gaps", "behind"))]
    assert found == verdicts
    assert Line(goals, "first sound, live join").endswith("n/a")
