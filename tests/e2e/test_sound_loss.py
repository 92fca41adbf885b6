"""A sound server that dies while the player plays: the window still closes with exit code 0, and the
next press of Play shows the picture and plays the tone once a sound server is back.

GStreamer's PulseAudio sink can wedge its streaming thread on the lost server, so that a stop waits
on it for ever; the player gives such a graph up after its stop limit (4 s). The unit tests of the
sound renderer meet that wedge in nearly every run; the player here met it in none of ten rounds,
so this file holds the whole program to the outcome of a server loss, wedge or not. The waits below
are bounds for a hang only."""

import os
import signal
import subprocess
import time

import pytest

from zavkit.player import Player, play, press_play, wait_pattern
from zavkit.sound import PulseServer, wait_tone
from zavkit.waits import DEFAULT_TIMEOUT, wait_until

# The stop limit, a new graph's device opening limit, and a wide margin for a loaded machine.
EXIT_BOUND = 4 + 3 + 20


def kill(sound):
    """Ends the sound server at once, as a crash would."""
    sound.process.send_signal(signal.SIGKILL)
    sound.process.wait(DEFAULT_TIMEOUT)


def restart(sound):
    """A new sound server on the same socket, where the player looks for one."""
    os.remove(os.path.join(sound.dir, "native"))
    env = dict(os.environ, HOME=sound.dir, XDG_RUNTIME_DIR=sound.dir, PULSE_RUNTIME_PATH=sound.dir,
               PULSE_STATE_PATH=sound.dir)
    env.pop("DISPLAY", None)
    sound.process = subprocess.Popen(
        ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F", os.path.join(sound.dir, "default.pa"),
         "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(sound._ready, what="the sound server to come back")


@pytest.mark.parametrize("then", ["play-again", "close"])
def test_a_sound_server_lost_while_playing_never_holds_play_or_close(screen, streams, then):
    sound = PulseServer().start()
    player = Player(screen, pulse=sound).start()
    try:
        window = player.shown_window()
        play(player, window, streams.url())
        wait_pattern(player, window)
        wait_tone(sound)
        kill(sound)
        if then == "play-again":
            restart(sound)
            press_play(player, window)
            wait_pattern(player, window)
            wait_tone(sound)
        else:
            time.sleep(1)  # for the sink to find its server gone, as a user closes a while later
        player.close(window)
        code = player.wait_exit(timeout=EXIT_BOUND)
        assert code == 0, player.stderr[-2000:]
        assert "ERROR: AddressSanitizer" not in player.stderr
    finally:
        player.stop()
        sound.stop()

