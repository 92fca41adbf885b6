"""What the bench concludes from pixels, samples and /proc: the pattern detector, the sound onset
and frequency (the kit's, tools/zavkit, which the end-to-end tests share), the process-tree
figures and the verdicts. Run: /usr/bin/python3 -m pytest bench"""

import os
import subprocess
import sys
import struct
import textwrap

import numpy as np
import pytest

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, BENCH)
sys.path.insert(0, os.path.join(os.path.dirname(BENCH), "tools"))

from zavbench import proctree, report, tap  # noqa: E402
from zavbench.runner import RunResult  # noqa: E402
from zavkit import pictures, sound  # noqa: E402

SCREEN = (256, 320)  # the sampled grid of a 1280x1024 screen

BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255),
        (255, 0, 0), (0, 0, 255)]


def Picture(width, height, bars=BARS, blur=False, seed=1):
    """Colour bars over the top two thirds, dark below, with encoder-like noise."""
    image = np.zeros((height, width, 3), dtype=np.int16)
    edges = np.linspace(0, width, len(bars) + 1).astype(int)
    for colour, left, right in zip(bars, edges, edges[1:]):
        image[: height * 2 // 3, left:right] = colour
    image += np.random.default_rng(seed).integers(-25, 26, image.shape, dtype=np.int16)
    if blur:  # scaling smears the edges between bars into mixed colours
        image[:, 1:] = (image[:, 1:] + image[:, :-1]) // 2
    return np.clip(image, 0, 255).astype(np.uint8)


def OnScreen(picture, left, top):
    frame = np.zeros((*SCREEN, 3), dtype=np.uint8)
    frame[top:top + picture.shape[0], left:left + picture.shape[1]] = picture
    return frame


@pytest.mark.parametrize("case, frame, expected", [
    ("full-size picture", OnScreen(Picture(160, 120), 0, 0), True),
    ("our small video area, scaled and blurred", OnScreen(Picture(87, 65, blur=True), 50, 57),
     True),
    ("720p in a corner", OnScreen(Picture(320, 180), 0, 70), True),
    ("black screen", np.zeros((*SCREEN, 3), dtype=np.uint8), False),
    ("grey ramp", np.repeat(np.linspace(0, 255, SCREEN[1], dtype=np.uint8)[None, :, None],
                            SCREEN[0] * 3).reshape(SCREEN[1], SCREEN[0], 3).transpose(1, 0, 2),
     False),
    ("three bar colours only", OnScreen(Picture(160, 120, bars=BARS[:4]), 0, 0), False),
    ("a few coloured icons", OnScreen(Picture(12, 3), 10, 10), False),
])
def test_pattern_detector(case, frame, expected):
    assert pictures.pattern_anywhere(frame) is expected, case


def test_a_frozen_picture_is_not_moving_and_a_fresh_frame_is():
    def NoisePatch(seed):  # the pattern's snow corner: new noise in every frame
        picture = Picture(160, 120)
        picture[80:, 120:] = np.random.default_rng(seed).integers(0, 256, (40, 40, 3))
        return OnScreen(picture, 40, 40)

    frame = NoisePatch(1)
    assert pictures.moved(frame, NoisePatch(2))
    assert not pictures.moved(frame, frame.copy())
    nudged = frame.copy()
    nudged[:2, :5] = 255  # a pointer-sized change is not playback
    assert not pictures.moved(frame, nudged)


def Tone(seconds, freq=440.0, dbfs=-6.0, rate=sound.RATE):
    t = np.arange(int(seconds * rate)) / rate
    return (32768 * 10 ** (dbfs / 20) * np.sin(2 * np.pi * freq * t)).astype(np.int16)


def Silence(seconds, rate=sound.RATE):
    return np.zeros(int(seconds * rate), dtype=np.int16)


def test_onset_is_where_the_tone_starts_and_ignores_clicks_and_quiet_sound():
    start = int(0.3 * sound.RATE)
    signal = np.concatenate([Silence(0.3), Tone(0.5)])
    assert abs(sound.onset_index(signal) - start) < sound.RATE // 1000  # within 1 ms

    clicked = signal.copy()
    clicked[1000:1003] = 20000  # a lone pop before the tone does not count
    assert abs(sound.onset_index(clicked) - start) < sound.RATE // 1000

    assert sound.onset_index(np.concatenate([Silence(0.3), Tone(0.5, dbfs=-40)])) is None
    assert sound.onset_index(np.concatenate([Silence(0.3), Tone(0.5, dbfs=-30)])) is not None
    assert sound.onset_index(Silence(0.5)) is None


@pytest.mark.parametrize("freq", [440.0, 479.0, 220.0])
def test_start_frequency(freq):
    # 479 Hz is a 440 Hz tone played at the wrong rate (44.1 kHz data at 48 kHz).
    assert sound.dominant_frequency(Tone(0.5, freq=freq)) == pytest.approx(freq, abs=1.0)


def test_start_frequency_needs_enough_samples():
    assert sound.dominant_frequency(Tone(0.001)) == 0.0


def test_level_tells_a_live_tone_from_silence():
    assert sound.level_dbfs(Tone(0.1, dbfs=-6)) > sound.THRESHOLD_DBFS
    assert sound.level_dbfs(Silence(0.1)) < sound.THRESHOLD_DBFS
    assert sound.level_dbfs(Silence(0)) == float("-inf")


PITCHES = (400, 450, 500, 550)


def Steps(first, count, seconds=1.0):
    """A tone through PITCHES from step `first`, `count` steps of `seconds` each."""
    return np.concatenate([Tone(seconds, freq=PITCHES[(first + i) % len(PITCHES)]) for i in range(count)])


@pytest.mark.parametrize("pieces, expected", [
    # (pieces of Tone and Silence in order, (gaps, silent ms, longest ms)); silence before the
    # sound rises is no gap, nor is one shorter than 30 ms; one still open at the end is.
    ([Silence(0.5), Tone(1.0), Silence(0.02), Tone(1.0)], (0, 0, 0)),
    ([Tone(1.0), Silence(0.04), Tone(1.0), Silence(0.55), Tone(0.5)], (2, 590, 550)),
    ([Silence(0.5), Tone(1.0), Silence(0.02), Tone(1.0), Silence(3.0)], (1, 3000, 3000)),
])
def test_gaps_count_the_silences_inside_the_sound(pieces, expected):
    assert sound.gap_figures(sound.gaps(np.concatenate(pieces))) == expected


def test_steps_heard_in_order_across_a_gap_and_a_skip_shows():
    held = np.concatenate([Steps(0, 2), Silence(0.4), Steps(2, 3)])  # the stream waited
    runs = sound.steps_heard(held, PITCHES)
    assert [index for index, _, _ in runs] == [0, 1, 2, 3, 0]
    assert sound.steps_out_of_order(runs, len(PITCHES)) == []
    assert all(heard == pytest.approx(1.0, abs=0.1) for _, _, heard in runs)
    assert runs[2][1] == pytest.approx(2.4, abs=0.1)  # where the step after the gap starts

    skipped = np.concatenate([Steps(0, 2), Steps(3, 2)])  # a second of the stream thrown away
    assert sound.steps_out_of_order(sound.steps_heard(skipped, PITCHES), len(PITCHES)) == [2]
    cut = np.concatenate([Steps(0, 1), Tone(0.4, freq=PITCHES[1]), Steps(2, 1)])  # part of one
    assert [round(heard, 1) for _, _, heard in sound.steps_heard(cut, PITCHES)] == [1.0, 0.4, 1.0]


def test_tree_memory_counts_every_process_of_a_forking_player():
    # A parent that forks a child holding 64 MiB: the peak is the sum, the tree has both.
    script = textwrap.dedent("""
        import os, sys, time
        if os.fork() == 0:
            block = bytearray(64 << 20)
            for i in range(0, len(block), 4096): block[i] = 1
            sys.stdout.write("ready\\n"); sys.stdout.flush()
            time.sleep(30)
        else:
            os.wait()
    """)
    parent = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE)
    try:
        assert parent.stdout.readline() == b"ready\n"
        tree = proctree.Tree(parent.pid)
        assert len(tree) == 2 and tree[0] == parent.pid
        memory = proctree.PeakMemory(parent.pid)
        memory.Sample()
        assert memory.PeakMiB() >= 64
        resident, files, threads = proctree.Footprint(parent.pid)
        assert files >= 3 and threads == 1
    finally:
        parent.kill()
        parent.wait()
    assert proctree.Footprint(parent.pid) is None


def Cells(stream, figures, stalled=()):
    """One run per cell: {label: (picture, sound, cpu, peak)}; the stalled ones end dead."""
    return {(stream, label): [RunResult(first_picture_ms=picture, first_sound_ms=first_sound,
                                        cpu_pct=cpu, peak_mib=peak, alive=label not in stalled)]
            for label, (picture, first_sound, cpu, peak) in figures.items()}


def Line(table, text):
    return next(line for line in table.splitlines() if text in line)


def test_live_picture_target_is_half_the_best_default_and_the_best_low_latency():
    table = report.RatioTable(Cells("live 640x480", {
        "zavuveraz": (600, 200, 5.0, 60),
        "ffplay default": (1900, 1900, 20.0, 120),
        "ffplay low-latency": (500, 350, 20.0, 120),
    }), ["live 640x480"])
    assert Line(table, "<= half of ffplay default (1900)").endswith("met")
    assert Line(table, "<= ffplay low-latency (500)").endswith("missed")
    assert " 1.20 " in Line(table, "picture ms")  # ours over the best peer of any setting
    assert Line(table, "< 400 ms").endswith("met")


def test_plain_http_targets_compare_with_the_best_peer_that_kept_playing():
    table = report.RatioTable(Cells("http 640x480", {
        "zavuveraz": (None, 100, 12.0, 50),
        "gst-play default": (155, 300, 5.0, 72),
        "vlc default": (400, 130, 9.0, 131),
        "mpv default": (100, 50, 1.0, 40),  # stalled after its first picture: idle and small
    }, stalled={"mpv default"}), ["http 640x480"])
    assert Line(table, "picture ms").endswith("n/a")
    assert "<= gst-play default (155)" in Line(table, "picture ms")
    assert Line(table, "<= vlc default (130)").endswith("met")
    # CPU and memory are held against gst-play, the peer built on the same decoders.
    assert Line(table, "<= 0.9 x gst-play default (5.0)").endswith("missed")
    assert Line(table, "<= gst-play default (72) + 10").endswith("met")


def test_own_part_of_a_live_picture_and_the_filled_window():
    cells = {("live 640x480", "zavuveraz"): [
        RunResult(first_picture_ms=picture, key_frame_ms=key, cpu_pct=10.0, max_cpu_pct=filled)
        for picture, key, filled in ((700, 560, 14.0), (300, 250, 16.0), (500, 350, 30.0))]}
    table = report.RatioTable(cells, ["live 640x480"])
    # own parts 140, 50, 150: the median is 140, over the goal
    assert Line(table, "own ms").split()[4] == "140"
    assert Line(table, "own ms").endswith("missed")
    assert "1.60" in Line(table, "filled CPU %") and Line(table, "filled CPU %").endswith("missed")


def test_press_series_verdict():
    def Row(before, after):
        run = RunResult(second_press_ms=250.0,
                        presses=dict(count=100, pictures=100, before=before, after=after))
        return report.PressTable({("live", "zavuveraz"): [run]}, ["live"]).splitlines()[-1]

    assert Row((80.0, 40, 12), (84.9, 40, 12)).split()[4] == "met"  # the second press
    assert Row((80.0, 40, 12), (84.9, 40, 12)).endswith("met")
    assert Row((80.0, 40, 12), (85.1, 40, 12)).endswith("missed")
    assert Row((80.0, 40, 12), (80.0, 41, 12)).endswith("missed")
    assert Row((80.0, 40, 12), (80.0, 40, 13)).endswith("missed")


def test_close_verdict():
    def Close(close_ms):
        run = RunResult(second_press_ms=250.0, close_ms=close_ms)
        return report.PressTable({("live", "zavuveraz"): [run]}, ["live"]).splitlines()[-1].split()[5:9]

    assert Close(400.0) == ["400", "<", "1000", "met"]
    assert Close(1200.0) == ["1200", "<", "1000", "missed"]
    assert Close(None) == ["n/a", "<", "1000", "n/a"]


def test_saved_runs_print_the_same_tables(tmp_path):
    cells = Cells("live 640x480", {"zavuveraz": (600, 200, 5.0, 60),
                                   "ffplay default": (1900, 1900, 20.0, 120)})
    cells[("live 640x480", "zavuveraz")][0].presses = dict(
        count=100, pictures=99, before=(80.0, 40, 12), after=(81.0, 40, 12))
    path = tmp_path / "runs.json"
    report.Save(cells, ["live 640x480"], path)
    loaded, streams = report.Load(path)
    for Table in (report.CellTable, lambda c: report.RatioTable(c, streams),
                  lambda c: report.PressTable(c, streams)):
        assert Table(loaded) == Table(cells)


# --- the key-frame relay's reading of data packets ---

class _Header:
    def __init__(self, video, packet_size=200):
        self.video, self.packet_size = video, packet_size


def _Payload(stream, key, obj, offset, whole, data):
    """(stream byte, object number, offset, replicated data: object size and time, data)."""
    return bytes([stream | (0x80 if key else 0), obj]) + struct.pack("<I", offset) + bytes([8]) + \
        struct.pack("<II", whole, 0) + data


def Packet(payloads, multiple=True, error_correction=True, size=200):
    """A data packet: packet length (word) and padding (byte) given, property flags for byte
    object numbers, dword offsets and byte replicated lengths; word payload lengths."""
    flags = (1 if multiple else 0) | 0x08 | 0x40
    body = b""
    if multiple:
        body += bytes([len(payloads) | 0x80])
        for payload, data in payloads:
            body += payload + struct.pack("<H", len(data)) + data
    else:
        (payload, data), = payloads
        body += payload + data
    head_len = (3 if error_correction else 0) + 2 + 2 + 1 + 6
    padding = size - head_len - len(body)
    packet = (b"\x82\x00\x00" if error_correction else b"") + bytes([flags, 0x5D]) + \
        struct.pack("<HB", size, padding) + b"\0" * 6 + body
    return packet  # the padding itself left out, as the streaming framing does


def Piece(stream, key, obj, offset, whole, data):
    return _Payload(stream, key, obj, offset, whole, b""), data


@pytest.mark.parametrize("what, video, packets, ends", [
    ("an intra picture whole in one packet", {1: 1}, [[Piece(1, True, 7, 0, 3, b"\x00\x11\x22")]],
     [True]),
    ("a predicted picture marked as a key frame", {1: 1}, [[Piece(1, True, 7, 0, 3, b"\x80\x11\x22")]],
     [False]),
    ("a key payload of the sound", {1: 1}, [[Piece(2, True, 3, 0, 2, b"\x00\x00")]], [False]),
    ("an intra picture over two packets", {1: 1},
     [[Piece(2, False, 1, 0, 2, b"ab"), Piece(1, True, 9, 0, 4, b"\x00\x01")],
      [Piece(1, True, 9, 2, 4, b"\x02\x03")]], [False, True]),
    ("a codec whose pictures are not read: the mark decides", {1: 0},
     [[Piece(1, True, 7, 0, 2, b"\x80\x11")]], [True]),
])
def test_key_frame_ends(what, video, packets, ends):
    partial = {}
    for payloads, expected in zip(packets, ends):
        assert tap.KeyFrameEnds(Packet(payloads), _Header(video), partial) == expected, what


def test_key_frame_in_a_single_payload_packet_and_a_cut_packet():
    header = _Header({1: 1})
    single = Packet([Piece(1, True, 4, 0, 3, b"\x00\x01\x02")], multiple=False, error_correction=False)
    assert tap.KeyFrameEnds(single, header, {})
    assert not tap.KeyFrameEnds(single[:12], header, {})  # cut inside the payload header
