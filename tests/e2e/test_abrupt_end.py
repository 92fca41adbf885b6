"""The player ends without a crash however its end comes: closed while its background preload
still probes the X server, or left without a display while it plays (the X server killed, as
XWayland ends when a Wayland session logs out). Each ends with an exit status, never a signal, and
leaves no entry in the running-object table behind; the second also no sound on the sound server.

Both faults showed only in some runs, so each case runs five times."""

import os
import subprocess

import pytest

from zavkit.outside import graph_entries, published_files
from zavkit.player import Player, play, wait_pattern
from zavkit.sound import wait_tone
from zavkit.waits import DEFAULT_TIMEOUT, wait_until
from zavkit.xserver import XServer

RUNS = range(5)
# Busy loops beside the player, so that its start (the preload among it) takes long enough for a
# close to land in it: one more than the machine has cores.
BUSY_LOOPS = (os.cpu_count() or 1) + 1


def ended_cleanly(player, expected=(0,)):
    """Asserts how the player ended; `player` must have exited."""
    assert player.process.returncode in expected, (player.process.returncode, player.stderr[-3000:])
    assert "ERROR: AddressSanitizer" not in player.stderr, player.stderr[-3000:]
    assert published_files(player) == [], "an entry of the running-object table was left behind"


@pytest.fixture
def busy_machine():
    loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(BUSY_LOOPS)]
    yield
    for loop in loops:
        loop.kill()
        loop.wait()


@pytest.mark.hooks
@pytest.mark.parametrize("run", RUNS)
def test_a_close_while_the_preload_probes_the_display_ends_main_after_the_preload(start_player, tmp_path, run):
    """The test build holds the preload in an X probe of the picture's sink until the program ends;
    the preload once went on at exit, after static destructors had taken down the X error map it
    used, and glibc aborted on the heap."""
    note = tmp_path / "probe"
    player, window = start_player(env={"ZAV_TEST_HOLD_PROBE": str(note)})
    wait_until(lambda: player.check_alive() or (note.exists() and "held" in note.read_text()),
               what="the preload to hold in its probe")
    player.close(window)
    player.wait_exit()
    ended_cleanly(player)
    assert note.read_text().split("\n")[:-1] == ["held", "released by the end of main"]


@pytest.mark.parametrize("run", RUNS)
def test_a_close_at_start_on_a_busy_machine_exits_with_zero(start_player, busy_machine, run):
    player, window = start_player()
    player.close(window)
    player.wait_exit()
    ended_cleanly(player)


def sink_inputs(sound):
    result = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=dict(os.environ, **sound.env()),
                            capture_output=True, text=True, timeout=DEFAULT_TIMEOUT, check=True)
    return result.stdout.strip().splitlines()


@pytest.mark.parametrize("run", RUNS)
def test_a_display_killed_while_playing_ends_the_player_with_an_exit_status(sound, streams, run):
    screen = XServer().start()
    player = Player(screen, pulse=sound).start()
    try:
        window = player.shown_window()
        play(player, window, streams.url())
        wait_pattern(player, window)
        wait_tone(sound)
        assert len(graph_entries(player)) == 1
        screen.kill()
        player.wait_exit()
        ended_cleanly(player, expected=(0, 1))
        wait_until(lambda: not sink_inputs(sound), what="the player's sound to leave the sound server")
    finally:
        player.stop()
        screen.stop()
