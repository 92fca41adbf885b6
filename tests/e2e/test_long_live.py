"""A live channel left playing: a broadcast whose server drops every client every 5 s (VLC looping
a 5 s clip) plays on for over a minute; a server away for a minute is found again by itself, with
no press of Play; while it is away the player idles, its window answers and Play works.

The content and the VLC and relay helpers are those of test_reconnect.py: colour bars with moving
stripes (WMV2) and a 440 Hz tone (WMA2), made at test time by ffmpeg."""

import os
import shutil
import tempfile
import time
from pathlib import Path

import pytest

from zavkit.paths import build_dir
from zavkit.pictures import shows_pattern, write_png
from zavkit.player import area_pixels, moving, play
from zavkit.sound import tone_strength
from zavkit.streams import StreamServer
from zavkit.third_party import free_port
from zavkit.waits import DEFAULT_TIMEOUT, wait_until
from test_reconnect import Relay, broadcast, last_words, make_striped_clip, wait_playing

PASS_SECONDS = 5
# The broadcast must play on for this long and across this many passes.
PLAYS_FOR = 60.0
PASSES = 10
# Each check looks this long for a moving picture and for a second of the tone; what it misses
# must have been a pass boundary, after which both come back on the next play request.
CHECK_WITHIN = 4.0
# The server's absence, and how soon after its return picture and tone must be back.
AWAY = 60.0
BACK_WITHIN = 15.0
# The player's CPU while it waits for a server that is away, in percent of one core: a window that
# does nothing and a reader that tries again every few seconds.
IDLE_CPU_PERCENT = 5.0


@pytest.fixture
def player(start_player):
    return start_player()


@pytest.fixture(scope="module")
def pass_clip():
    folder = tempfile.mkdtemp(prefix="zav-long-live-")
    yield make_striped_clip(os.path.join(folder, "pass.asf"), PASS_SECONDS)
    shutil.rmtree(folder, ignore_errors=True)


def lively(player, window, sound):
    """None when, within a few seconds, the pattern shows and moves and a second of sound is the
    tone; else what was wrong last."""
    deadline = time.monotonic() + CHECK_WITHIN
    problem = None
    picture = False
    while time.monotonic() < deadline:
        player.check_alive()
        if not picture:
            rect, pixels = area_pixels(player, window)
            if not shows_pattern(pixels, rect):
                write_png(build_dir() / "e2e-long-live-lost.png", pixels)
                problem = "the pattern is gone (e2e-long-live-lost.png)"
                continue
            if not moving(player, window):
                problem = "the picture froze"
                continue
            picture = True
        strength = tone_strength(sound.record(1.0), 440)
        if strength > 0.5:
            return None
        problem = f"no tone (strength {strength:.2f})"
    return problem


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_vlc_looping_five_second_passes_plays_for_a_minute(start_player, sound, pass_clip, tmp_path):
    reader_log = tmp_path / "reader.log"
    player, window = start_player(env={"GST_DEBUG": "zavreader:4", "GST_DEBUG_NO_COLOR": "1",
                                       "GST_DEBUG_FILE": str(reader_log)})
    port = free_port()
    vlc = broadcast(pass_clip, port, loop=True)
    relay = Relay(port)
    try:
        play(player, window, f"http://127.0.0.1:{relay.port}/live")
        wait_playing(player, window, sound, "the first picture and tone")
        first = relay.play_count()
        started = time.monotonic()
        checks = 0
        limit = started + PLAYS_FOR + PASSES * PASS_SECONDS + DEFAULT_TIMEOUT
        while time.monotonic() - started < PLAYS_FOR or relay.play_count() - first < PASSES:
            assert time.monotonic() < limit, f"{relay.play_count() - first} passes played"
            plays = relay.play_count()
            problem = lively(player, window, sound)
            checks += 1
            if problem is None:
                continue
            # Only a pass boundary may stop picture or tone, and only until the reconnect after it:
            # they come back on a new play request, however long a loaded machine took for it.
            wait_playing(player, window, sound, f"picture and tone after: {problem}")
            assert relay.play_count() > plays, (
                f"{problem} {time.monotonic() - started:.0f} s in, after {plays - first} passes, without a "
                f"reconnect; the player said: {last_words(player)}")
        # Looked at across the minute (how often depends on the machine's load; each look is
        # bounded, and a pass lasts longer than one).
        assert checks >= PASSES, checks
    finally:
        relay.close()
        vlc.stop()
        player.stop()
    log = reader_log.read_text(errors="replace")
    # Each pass boundary is a fresh start for the reader: the connection that ends a pass brought
    # media, so the reconnect after it comes at once, never after the waits that grow over attempts
    # that bring nothing (the reader says so in its log whatever the machine's load) ...
    fresh = [line for line in log.splitlines()
             if "reconnecting in" in line and "(0 attempts in a row without media)" in line]
    assert len(fresh) >= PASSES - 1, log[-3000:]
    # ... and it asks for the stream again with a play request, no describe first: VLC hands its
    # next pass from the start only to a client whose play request is there when the pass's header
    # is, and a describe would cost that.
    kinds = relay.request_kinds()
    first_play = kinds.index("play")
    assert all(kind == "play" for kind in kinds[first_play:first_play + PASSES]), kinds
    # So every pass after the join starts with its own first picture: no picture is left out
    # waiting for a key frame after the one wait of the join (the reader counts them in its log).
    left_out = [int(line.rsplit(", ", 1)[1].split()[0]) for line in log.splitlines()
                if ": the picture starts, " in line]
    assert len(left_out) >= PASSES and len(set(left_out)) == 1, log[-3000:]


def test_a_server_away_a_minute_is_found_again_and_meanwhile_the_player_idles_and_plays(player, sound):
    player, window = player
    port = free_port()
    server = StreamServer("--port", str(port), "--size", "320x240").start()
    other = None
    try:
        play(player, window, f"http://127.0.0.1:{port}/D11Cam4")
        wait_playing(player, window, sound, "the first picture and tone")
        # Gone at once, as a crashed server or a machine that restarts.
        server.process.kill()
        server.stop()
        gone = time.monotonic()
        # Past the first attempts, the reader waits a few seconds between them: the player idles.
        time.sleep(15)
        before = cpu_seconds(player.process.pid)
        time.sleep(20)
        cpu = 100 * (cpu_seconds(player.process.pid) - before) / 20
        assert cpu < IDLE_CPU_PERCENT, f"{cpu:.1f} % of a core while the server is away"
        # The window answers meanwhile: it takes a new size (the call waits for it, bounded).
        width, height = player.geometry(window)
        player.resize(window, width + 40, height + 30)
        time.sleep(max(0.0, AWAY - (time.monotonic() - gone)))
        server = StreamServer("--port", str(port), "--size", "320x240").start()
        last = []

        def back():
            last[:] = [lively(player, window, sound)]
            return last[0] is None
        try:
            wait_until(back, BACK_WITHIN, interval=0.0, what="picture and tone after a minute away")
        except TimeoutError as error:
            pytest.fail(f"{error}: {last[0]}; the player said: {last_words(player)}")
        # Away for good now: Play with another server's URL plays it.
        server.process.kill()
        server.stop()
        time.sleep(10)
        other = StreamServer("--size", "320x240").start()
        play(player, window, other.url())
        wait_playing(player, window, sound, "the other server's picture and tone")
    finally:
        server.stop()
        if other:
            other.stop()
