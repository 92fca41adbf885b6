"""A broadcast played through a network's weather (the kit's relay between the player and our
stream server): TCP stalls now and then, a link twice as fast as the stream, a link slower than
the stream, and a clear one. The broadcast's tone steps through a known pitch a second, so what is
heard says which second of the stream it is: a stall may cost a gap at the start but no second of
the broadcast, and a slow link plays in stretches instead of a stutter.

Figures (gaps, silent ms, the longest, first picture and sound, how far behind the live edge) go
to e2e-weather.txt in the build folder for people to compare."""

import os
import time
import urllib.request

import pytest

from stream_server.steps import PITCHES
from zavkit.paths import artifact_dir
from zavkit.player import Player, moving, play, wait_pattern
from zavkit.sound import RATE, Recorder, gap_figures, gaps, steps_heard, steps_out_of_order
from zavkit.streams import StreamServer, seconds_behind
from zavkit.waits import DEFAULT_TIMEOUT, wait_until
from zavkit.weather import WeatherRelay

# The broadcast at /live/steps: 640x480 WMV2 at 1 Mbit/s and WMA2 at 64 kbit/s, on average about
# 1.1 Mbit/s with the framing.
STREAM_KBIT = 1100
# Connect plus header time-out of the reader, and a margin for a loaded machine.
READER_TIMEOUT = 3 + 4 + 13
# A gap: this long or more without the tone.
GAP = 0.03
# The start may stutter while the lead is learnt; after it, the link's weather must not be heard.
SETTLING = 10.0
# A step of the tone heard for less than this was partly thrown away: a second is 1 s long, less
# the 20 ms blocks at its ends that the measure may miss; a player that plays up to 5 % faster to
# come back toward the live edge stays within it.
WHOLE_STEP = 0.9
# A link slower than the stream plays in stretches of at least this long; the 10 ms blocks at a
# stretch's two ends, where the sound fades, may be judged silent.
STRETCH = 2.0
EDGES = 0.02
# A recording that lost more than this (its reader starved on a loaded machine) cannot tell what a
# player skipped.
LOST = 0.05


@pytest.fixture(scope="module")
def steps():
    """Our stream server running only its broadcast in steps, started (by a describe) before the
    first case joins."""
    server = StreamServer("--lazy").start()
    try:
        with urllib.request.urlopen(server.url("/live/steps"), timeout=READER_TIMEOUT) as answer:
            answer.read(4)
        wait_until(server.edge, READER_TIMEOUT, what="the broadcast in steps")
        yield server
    finally:
        server.stop()


class Heard:
    """A player's first `seconds` of sound from its onset after a press, through `relay`."""

    def __init__(self, player, window, recorder, streams, relay, seconds):
        pressed = time.monotonic()
        play(player, window, relay.url("/live/steps"))
        wait_pattern(player, window, READER_TIMEOUT)
        self.first_picture = time.monotonic() - pressed  # an upper bound: screenshots take a while
        self.onset = wait_until(lambda: recorder.onset(pressed), READER_TIMEOUT, what="the first sound")
        self.first_sound = self.onset - pressed

        def recorded():
            samples = recorder.stretch(self.onset, seconds)
            return (samples,) if samples.size == int(seconds * RATE) else None
        self.samples = wait_until(recorded, seconds + DEFAULT_TIMEOUT, interval=0.5,
                                  what=f"{seconds} s of sound from its onset")[0]
        self.lost = recorder.lost(self.onset, self.onset + seconds)
        self.connections = len(relay.connections())
        self.gaps = gaps(self.samples, GAP)
        self.runs = steps_heard(self.samples, PITCHES, block_seconds=0.02)
        self.behind = seconds_behind(self.runs, len(PITCHES), self.onset, streams.edge())
        self.moving = moving(player, window)
        player.check_alive()

    def broken_steps(self):
        """Where what was heard is not the broadcast's seconds in order, each whole: the steps
        (pitch, start s, heard s) around each break in the sequence, then the short steps. Skips
        the case when the recording itself lost sound: what is missing is then no sign of the
        player's."""
        if self.lost > LOST:
            pytest.skip(f"the recording lost {self.lost:.2f} s of sound (a starved recorder); {self.figures()}")
        steps = [(PITCHES[index], round(start, 2), round(heard, 2)) for index, start, heard in self.runs]
        return [steps[max(0, at - 2):at + 2] for at in steps_out_of_order(self.runs, len(PITCHES))] + \
            self.short_steps()

    def gaps_after(self, seconds):
        return [(start, length) for start, length in self.gaps if start + length > seconds]

    def short_steps(self):
        """Steps between the first and the last heard for less than WHOLE_STEP."""
        return [(PITCHES[index], round(start, 2), round(heard, 2)) for index, start, heard in self.runs[1:-1]
                if heard < WHOLE_STEP]

    def figures(self):
        count, silent, longest = gap_figures(self.gaps)
        return (f"{count} gaps, {silent} ms silent, longest {longest} ms; first picture "
                f"{self.first_picture * 1000:.0f} ms, first sound {self.first_sound * 1000:.0f} ms after Play; "
                f"{self.behind:.2f} s behind live at the end; {self.connections} connections")

    def note(self, link):
        with open(artifact_dir() / "e2e-weather.txt", "a") as out:
            out.write(f"{link}: {self.figures()}\n")


def listen(player, window, recorder, streams, seconds, **weather):
    with WeatherRelay(streams.port, **weather) as relay:
        heard = Heard(player, window, recorder, streams, relay, seconds)
    heard.note(", ".join(f"{key}={value}" for key, value in weather.items()) or "clear")
    return heard


@pytest.fixture(scope="module")
def stalled_minute(screen, sound, steps):
    """A minute through stalls of 0.3 to 0.7 s every 3 to 7 s, 30 ms each way: what two cases
    judge, each for its own fault."""
    recording = Recorder(dict(os.environ, **sound.env()), f"{sound.SINK}.monitor")
    player = Player(screen, pulse=sound).start()
    try:
        recording.wait_recording()
        heard = listen(player, player.shown_window(), recording, steps, 60.0, delay_ms=30,
                       stalls="300-700/3000-7000", seed=1)
    finally:  # before the other cases, whose recordings must not hear it
        player.stop()
        recording.close()
    return heard


# Open in issue 35: only a wrong figure is expected; a player that dies or hangs still fails.
UNDER_LOAD = pytest.mark.xfail(
    reason="issue 35: passes on a moderately loaded machine; on a heavily loaded one an early build "
           "once replayed 2 s after the first stall and once fell silent for 54 s while the relay "
           "delivered", strict=False, raises=AssertionError)


@UNDER_LOAD
def test_stalls_cost_at_most_one_gap_and_none_after_the_start(stalled_minute):
    assert len(stalled_minute.gaps) <= 1 and not stalled_minute.gaps_after(SETTLING), stalled_minute.figures()
    assert stalled_minute.moving, "the picture stands still after a minute of stalls"


@UNDER_LOAD
def test_stalls_cost_no_second_of_the_broadcast(stalled_minute):
    heard = stalled_minute
    assert heard.broken_steps() == [], f"seconds of the broadcast skipped or cut; {heard.figures()}"


@pytest.mark.xfail(reason="issue 35: a gap or two of 70-140 ms after the first ten seconds here",
                   strict=False, raises=AssertionError)
def test_a_link_twice_the_streams_rate_plays_without_a_gap_after_the_start(start_player, recorder, steps):
    """A key frame's burst takes a while to cross such a link, and the sound behind it comes late."""
    heard = listen(*start_player(), recorder, steps, 30.0, delay_ms=20, rate_kbit=2 * STREAM_KBIT)
    assert not heard.gaps_after(SETTLING), heard.figures()
    assert heard.broken_steps() == [], heard.figures()


@pytest.mark.xfail(reason="issue 35: the player goes on once its lead is the 1 s ceiling, so its "
                          "stretches are 2 s give or take 50 ms", strict=False, raises=AssertionError)
def test_a_link_at_half_the_streams_rate_plays_in_stretches(start_player, recorder, steps):
    """The first stretch is the fast start, before anything could tell the link is slow; every one
    between two pauses after it lasts STRETCH or more."""
    heard = listen(*start_player(), recorder, steps, 30.0, delay_ms=20, rate_kbit=STREAM_KBIT // 2)
    ends = [start + length for start, length in heard.gaps]
    starts = [start for start, _ in heard.gaps]
    stretches = [round(stop - start, 2) for start, stop in zip(ends, starts[1:])]
    assert len(stretches) >= 2, f"half the stream's rate played without pauses: {heard.figures()}"
    assert min(stretches) >= STRETCH - EDGES, f"stretches of {stretches} s between pauses; {heard.figures()}"
    assert heard.broken_steps() == [], heard.figures()


@pytest.mark.xfail(reason="issue 35: with two busy loops beside it the sanitizer build once played "
                          "a second's steps out of order (750, 800, 750, 800 Hz) without a gap",
                   strict=False, raises=AssertionError)
def test_a_clear_link_plays_every_second_without_a_gap(start_player, recorder, steps):
    """First picture and first sound go to e2e-weather.txt beside the other links' figures: a
    start slower than today's shows there, not in a timed assertion."""
    heard = listen(*start_player(), recorder, steps, 8.0)
    assert heard.moving
    assert heard.gaps == [], heard.figures()
    assert heard.broken_steps() == [], heard.figures()
