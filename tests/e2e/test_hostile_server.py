"""A hostile server cannot crash, exhaust or freeze the player: each of the stream server's hostile
modes is played, then, in the same run of the player, a good stream, whose picture must fill the
video area and whose tone must play. The modes that push data without bound, or that make the
player keep far more than they send, are watched for the player's resident memory while they run."""

import time

import pytest

from harness import *  # noqa: F401,F403 (fixtures)
from playback_support import play, usage, wait_pattern, wait_tone

# What a hostile stream may add to the resident memory of a player that shows a picture: the
# reader's two queues at their byte caps (16 MiB each, counted in the memory their payloads keep),
# or what the demuxer may hold before it shows its streams (16 MiB), the demuxer's input and a
# packet, and room for the allocator. A player whose queues were bounded by time only grew by about
# 1 GB on the constant timestamps and by 450 to 490 MiB on the padding; one that counted payload
# size, not the padded packet each keeps, by hundreds of MiB on tiny payloads, and one that let the
# demuxer hold what it liked before it showed its streams by 400 MiB and more.
MEMORY_BOUND_KIB = 64 * 1024


def started(player_factory, pulse, env=None):
    player = player_factory(pulse=pulse, env=env)
    window = player.shown_window()
    return player, window


def measured(player_factory, pulse):
    """A player whose resident memory means what it holds (memory_measuring_env)."""
    return started(player_factory, pulse, memory_measuring_env())


def requests_for(streams, path):
    return [entry for entry in streams.requests() if entry["path"] == path.split("?")[0]]


def plays_good_stream_after(player, window, streams, pulse):
    player.check_alive()
    play(player, window, streams.url())
    wait_pattern(player, window)
    wait_tone(pulse)
    player.check_alive()


@pytest.mark.parametrize("path", [
    "/bad/nested-extensions",
    "/bad/short-stream-properties",
    "/bad/exclusions",
    "/bad/constant-timestamps?budget=33554432",
    "/bad/oversized-padding?budget=33554432",
    "/bad/starved-stream",
    "/bad/below-preroll",
    "/bad/tiny-payloads",
])
def test_a_good_stream_plays_right_after_a_hostile_one(player_factory, pulse, streams, path):
    player, window = started(player_factory, pulse)
    play(player, window, streams.url(path))
    wait_until(lambda: requests_for(streams, path), what="the player to ask for the hostile stream")
    # Whatever the hostile stream makes the player do (fail, play, or stay on it), it gets some
    # seconds for it, then the next press must bring the good stream.
    deadline = time.monotonic() + 4
    while time.monotonic() < deadline:
        player.check_alive()
        time.sleep(0.2)
    plays_good_stream_after(player, window, streams, pulse)


@pytest.mark.parametrize("path", [
    "/bad/constant-timestamps",
    "/bad/oversized-padding",  # a packet size of 1 MiB
    "/bad/oversized-padding?size=65536",
    "/bad/starved-stream",  # tiny packets, each padded to 64 KiB, for the sound only
    "/bad/below-preroll",  # the same for both streams, all within the preroll
    "/bad/tiny-payloads",  # tiny payloads an hour ahead, into both queues
])
def test_a_flood_no_clock_can_bound_keeps_memory_bounded(player_factory, pulse, streams, path):
    player, window = measured(player_factory, pulse)
    pid = player.process.pid
    play(player, window, streams.url())
    wait_pattern(player, window)
    baseline = usage(pid)[0]

    play(player, window, streams.url(path))
    wait_until(lambda: requests_for(streams, path), what="the player to ask for the hostile stream")
    # Until the server sent all of its flood, or could not send more for three seconds (the player
    # holds back), or the player did not even ask to play it (it refused the header).
    peak, last, still_since = baseline, 0, time.monotonic()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        player.check_alive()
        peak = max(peak, usage(pid)[0])
        entries = requests_for(streams, path)
        flooded = sum(entry.get("flooded", 0) for entry in entries)
        if any(entry.get("flood_done") for entry in entries):
            last = flooded
            break
        if flooded != last:
            last, still_since = flooded, time.monotonic()
        elif time.monotonic() - still_since > (3 if flooded else 10):
            break
        time.sleep(0.05)
    # The player may still be taking apart what it received: on until its memory stopped rising.
    peak_since = time.monotonic()
    while time.monotonic() < deadline and time.monotonic() - peak_since < 3:
        player.check_alive()
        resident = usage(pid)[0]
        if resident > peak:
            peak, peak_since = resident, time.monotonic()
        time.sleep(0.05)
    print(f"{path}: resident {baseline} KiB playing, peak {peak} KiB; the server sent {last} bytes")
    assert peak - baseline < MEMORY_BOUND_KIB, f"resident memory grew from {baseline} to {peak} KiB"
    plays_good_stream_after(player, window, streams, pulse)
