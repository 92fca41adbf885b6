"""Cases marked `hooks` drive the player through the hooks only a test build has (ZAV_TEST_HOOKS:
ZAV_TEST_HANDLER_LOG, ZAV_TEST_THROW); on a player without them, such as the release build users
run, they are left out (reported as deselected), not failed or skipped."""

import pytest

from harness import Player, PulseServer, XServer, build_dir, player_has_hooks
from playback_support import StreamServer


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
# most cases, and the cases leave them as they found them.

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


@pytest.fixture(scope="module")
def streams():
    """The default broadcast: the colour-bar test pattern at 640 x 480 with a 440 Hz tone."""
    server = StreamServer().start()
    yield server
    server.stop()


@pytest.fixture
def start_player(screen, sound):
    """start(env=None) -> (player, window): a player on the module's screen and sound server,
    shown; every player started is stopped at the end of the case."""
    started = []

    def start(env=None):
        player = Player(screen, pulse=sound, env=env).start()
        started.append(player)
        return player, player.shown_window()

    yield start
    for player in started:
        player.stop()
