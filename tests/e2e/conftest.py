"""The one fixture set of the end-to-end tests, on the kit in tools/zavkit.

Cases marked `hooks` drive the player through the hooks only a test build has (ZAV_TEST_HOOKS:
ZAV_TEST_HANDLER_LOG, ZAV_TEST_THROW); on a player without them, such as the release build users
run, they are left out (reported as deselected), not failed or skipped."""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))

from zavkit.paths import build_dir, player_has_hooks  # noqa: E402
from zavkit.player import Player  # noqa: E402
from zavkit.sound import PulseServer, Recorder  # noqa: E402
from zavkit.streams import StreamServer  # noqa: E402
from zavkit.xserver import XServer  # noqa: E402


def pytest_configure(config):
    config.addinivalue_line("markers", "hooks: needs a player built with ZAV_TEST_HOOKS")


def pytest_report_header(config):
    return f"player: {build_dir() / 'zavuveraz'} ({'with' if player_has_hooks() else 'without'} test hooks)"


def pytest_collection_modifyitems(config, items):
    if player_has_hooks():
        return
    left_out = [item for item in items if item.get_closest_marker("hooks")]
    if left_out:
        items[:] = [item for item in items if not item.get_closest_marker("hooks")]
        config.hook.pytest_deselected(items=left_out)


# One X server, sound server and stream server for each test file: starting them takes longer than
# most cases, and the cases leave them as they found them. A file whose cases change the server
# overrides `screen` with one per case.

@pytest.fixture(scope="module")
def screen():
    server = XServer().start()
    yield server
    server.stop()


@pytest.fixture(scope="module")
def sound():
    server = PulseServer().start()
    yield server
    server.stop()


@pytest.fixture
def recorder(sound):
    """What the sound server plays during the case, each sample with its arrival time; recording
    before the case begins."""
    recording = Recorder(dict(os.environ, **sound.env()), f"{sound.SINK}.monitor")
    try:
        recording.wait_recording()
        yield recording
    finally:
        recording.close()


@pytest.fixture(scope="module")
def streams():
    """The default broadcast: the colour-bar test pattern at 640 x 480 with a 440 Hz tone."""
    server = StreamServer().start()
    yield server
    server.stop()


@pytest.fixture
def start_player(screen, sound):
    """start(env=None, path=None, args=(), shown=True, terminal=False) -> (player, window): a
    player on the screen and sound server (`env` added to its environment, a value of None
    removing that variable; its stderr a terminal when `terminal`), with its main window once
    shown, or None when not `shown`; every player started is stopped at the end of the case."""
    started = []

    def start(env=None, path=None, args=(), shown=True, terminal=False):
        player = Player(screen, path=path, args=args, pulse=sound, env=env, terminal=terminal).start()
        started.append(player)
        return player, player.shown_window() if shown else None

    yield start
    for player in started:
        player.stop()
