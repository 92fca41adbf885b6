"""The player as a citizen of the desktop: the screen stays on while a stream plays and only then
(the X server's own screen saver, and the session's screen saver service), the desktop's media
controls (MPRIS) see and drive it, and a press of "Play" that fails is a notification when nobody
reads stderr.

The session bus is the module's own dbus-daemon; each case puts the fakes of the services it needs
on it (zavkit.bus), which record every call in order."""

import pytest

from stream_server.media import AUTHOR, TITLE
from zavkit.bus import MPRIS_PATH, MPRIS_PLAYER, MPRIS_ROOT, ServiceRecorder, SessionBus, held_cookies
from zavkit.paths import source_dir
from zavkit.player import Player, press_play
from zavkit.sound import is_silent, wait_tone
from zavkit.streams import closed_port
from zavkit.waits import DEFAULT_TIMEOUT, wait_until
from zavkit.xserver import XServer

MPRIS_NAME = "org.mpris.MediaPlayer2.zavuveraz"
REASON = ["Zavuveraz", "Playing a stream"]


@pytest.fixture(scope="module")
def bus():
    session = SessionBus().start()
    yield session
    session.stop()


@pytest.fixture
def services(bus):
    """services(*names) -> ServiceRecorder: fakes of the named services, on the bus for the case."""
    started = []

    def start(*names):
        started.append(ServiceRecorder(bus, *names).start())
        return started[-1]

    yield start
    for recorder in started:
        recorder.stop()


def started_on(start_player, env, url, terminal=False):
    """A player started on the module's screen with `url` given on its command line, so that it
    presses Play once its window shows (typed input sent right after the start may land before the
    window has the focus); returns once the window manager placed the window and the player
    handled all until then, the press included."""
    player, window = start_player(env=env, args=[url], terminal=terminal)
    player.round_trip(window)
    return player, window


def failing_url():
    return f"http://127.0.0.1:{closed_port()}/D11Cam4"


# The X server's own screen saver. The server counts the time without input itself; a saver that
# came on stays on until the next input, so every look at it sees whether it ever came on.

SAVER_SECONDS = 3


def stays_off_for(screen, ms):
    """Waits until the server has counted `ms` more without input, failing if its saver comes on."""
    since = screen.screen_saver()[1]

    def long_enough():
        blanked, idle = screen.screen_saver()
        assert not blanked, f"the screen blanked after {idle} ms without input while a stream played"
        return idle >= since + ms
    wait_until(long_enough, ms / 1000 + DEFAULT_TIMEOUT, interval=0.2, what=f"{ms} ms more without input")


def wait_blanked(screen):
    wait_until(lambda: screen.screen_saver()[0], SAVER_SECONDS + DEFAULT_TIMEOUT, interval=0.2,
               what="the X screen saver to come on")


@pytest.fixture
def saver_screen():
    """A screen of the case's own whose saver comes on after 3 s without input."""
    server = XServer().start()
    server.set_screen_saver(SAVER_SECONDS, SAVER_SECONDS)
    yield server
    server.stop()


def test_the_x_screen_saver_stays_off_while_a_stream_plays_and_comes_on_after_it_ends(saver_screen, bus, sound,
                                                                                       streams):
    # No screen saver service on the bus: the X server's own saver alone keeps the screen on.
    player = Player(saver_screen, pulse=sound, env=bus.env(), args=[streams.url()]).start()
    try:
        player.shown_window()
        wait_tone(sound)
        stays_off_for(saver_screen, 10_000)  # more than three of the saver's timeouts
        bus.call(MPRIS_NAME, MPRIS_PATH, MPRIS_PLAYER, "Stop")
        wait_blanked(saver_screen)  # and so the test's saver works

        # Input wakes the screen (a suspension only keeps the saver from coming on); it plays again.
        saver_screen.xdotool("mousemove", "10", "10", "mousemove", "20", "20")
        wait_until(lambda: not saver_screen.screen_saver()[0], what="the screen to wake")
        bus.call(MPRIS_NAME, MPRIS_PATH, MPRIS_PLAYER, "Play")
        wait_tone(sound)
        stays_off_for(saver_screen, 2 * SAVER_SECONDS * 1000)
        player.send_signal(9)  # killed: the server ends the suspension with the connection
        player.process.wait(DEFAULT_TIMEOUT)
        wait_blanked(saver_screen)
    finally:
        player.stop()


# The session's screen saver service.

def end_by_press(player, window, streams):
    press_play(player, window)


def end_by_close(player, window, streams):
    player.close(window)
    assert player.wait_exit() == 0, player.stderr[-2000:]


def end_by_failure(player, window, streams):
    pass  # the stream was cut halfway


ENDS = [
    # how playback ends, what plays, Inhibit calls in all (a new press plays again)
    ("a new press of Play", end_by_press, "/D11Cam4", 2),
    ("the close", end_by_close, "/D11Cam4", 1),
    ("the stream failing", end_by_failure, "/bad/file-cut", 1),
]


@pytest.mark.parametrize("how, end, path, inhibits", ENDS, ids=[e[0] for e in ENDS])
def test_one_inhibit_per_play_and_its_uninhibit_however_playback_ends(start_player, bus, services, streams,
                                                                      how, end, path, inhibits):
    saver = services("screensaver")
    player, window = started_on(start_player, bus.env(), streams.url(path))
    assert [call["args"] for call in saver.wait_calls("Inhibit", 1)] == [REASON]
    end(player, window, streams)
    assert [call["args"] for call in saver.wait_calls("UnInhibit", 1)] == [[1]]
    if inhibits == 2:
        saver.wait_calls("Inhibit", 2)
        end_by_close(player, window, streams)
        saver.wait_calls("UnInhibit", 2)
    assert len(saver.calls("Inhibit")) == inhibits
    assert held_cookies(saver) == set()


# The media controls.

def desktop_entry_name():
    entries = list((source_dir() / "app").glob("*.desktop.in"))
    assert len(entries) == 1, entries
    return entries[0].name[:-len(".desktop.in")]


def wait_status(bus, status):
    wait_until(lambda: bus.properties(MPRIS_NAME, MPRIS_PATH, MPRIS_PLAYER)["PlaybackStatus"] == status,
               what=f"PlaybackStatus {status}")


def test_the_media_controls_stop_play_describe_raise_and_quit(start_player, bus, services, sound, streams, screen):
    recorder = services("screensaver", "notifications")
    player, window = started_on(start_player, bus.env(), streams.url())  # a stream plays
    wait_until(lambda: MPRIS_NAME in bus.names(), what=f"the player to own {MPRIS_NAME}")
    root = bus.properties(MPRIS_NAME, MPRIS_PATH, MPRIS_ROOT)
    assert (root["Identity"], root["DesktopEntry"], root["CanQuit"], root["CanRaise"]) == \
        ("Zavuveraz", desktop_entry_name(), True, True)
    controls = bus.properties(MPRIS_NAME, MPRIS_PATH, MPRIS_PLAYER)
    assert not any(controls[name] for name in ("CanPause", "CanSeek", "CanGoNext", "CanGoPrevious"))
    wait_tone(sound)
    wait_status(bus, "Playing")

    bus.call(MPRIS_NAME, MPRIS_PATH, MPRIS_PLAYER, "Stop")
    wait_until(lambda: is_silent(sound.record(0.5)), what="silence after Stop")
    recorder.wait_change("PlaybackStatus", "Stopped")
    assert held_cookies(recorder) == set()
    assert player.is_viewable(window)  # stopped, not closed

    bus.call(MPRIS_NAME, MPRIS_PATH, MPRIS_PLAYER, "Play")  # presses Play: the box's stream again
    wait_tone(sound)
    wait_status(bus, "Playing")
    metadata = bus.properties(MPRIS_NAME, MPRIS_PATH, MPRIS_PLAYER)["Metadata"]
    assert (metadata["xesam:url"], metadata["xesam:title"], metadata["xesam:artist"]) == \
        (streams.url(), TITLE, [AUTHOR])
    assert metadata["mpris:trackid"].startswith("/")
    assert recorder.changes()[-2:] == [{"Metadata": metadata}, {"PlaybackStatus": "Playing"}]
    assert len(recorder.calls("Inhibit")) == 2

    second, _ = start_player(env=bus.env())  # the name is taken: the MPRIS rules' instance name
    wait_until(lambda: f"{MPRIS_NAME}.instance{second.process.pid}" in bus.names(),
               what="the second player's instance name")

    screen.xdotool("windowminimize", "--sync", window.id)
    bus.call(MPRIS_NAME, MPRIS_PATH, MPRIS_ROOT, "Raise")
    player.wait_viewable(window)

    bus.call(MPRIS_NAME, MPRIS_PATH, MPRIS_ROOT, "Quit")
    assert player.wait_exit() == 0, player.stderr[-2000:]
    wait_until(lambda: MPRIS_NAME not in bus.names(), what="the name to go with the player")
    recorder.wait_calls("UnInhibit", 2)
    recorder.settled()
    assert recorder.calls("Notify") == []  # streams that play are no failures


# Failures where the user is.

def failure_lines(player):
    return [line for line in player.stderr.splitlines() if line.startswith("zavuveraz: cannot open the stream")]


def test_each_press_that_cannot_open_its_stream_is_one_notification(start_player, bus, services):
    notifications = services("notifications")
    url = failing_url()
    player, window = started_on(start_player, bus.env(), url)  # stderr is a pipe, as from a menu
    for press in (1, 2):
        if press == 2:
            press_play(player, window)
        notify = notifications.wait_calls("Notify", press)[-1]["args"]
        application, replaces, icon, summary, body, actions, hints, expiry = notify
        assert (application, icon, hints) == ("Zavuveraz", "zavuveraz", {"desktop-entry": desktop_entry_name()})
        assert body.startswith("cannot open the stream: " + url), body
    assert player.dialogs() == []
    player.close(window)
    assert player.wait_exit() == 0, player.stderr[-2000:]
    notifications.settled()
    assert len(notifications.calls("Notify")) == 2
    assert [line.split(": ", 1)[1] for line in failure_lines(player)] == \
        [call["args"][4] for call in notifications.calls("Notify")]


def test_a_press_missing_both_decoders_is_one_notification(start_player, bus, services, streams):
    notifications = services("notifications")
    env = dict(bus.env(), GST_PLUGIN_FEATURE_RANK="avdec_wmv2:0,avdec_wmav2:0")
    player, window = started_on(start_player, env, streams.url())
    notifications.wait_calls("Notify", 1)
    player.close(window)
    assert player.wait_exit() == 0, player.stderr[-2000:]
    notifications.settled()
    missing = [line.split(": ", 1)[1] for line in player.stderr.splitlines() if "is missing" in line]
    assert len(missing) == 2, player.stderr[-2000:]  # the picture's decoder and the sound's
    assert [call["args"][4] for call in notifications.calls("Notify")] == missing[:1]


def test_a_failure_said_on_a_terminal_is_no_notification(start_player, bus, services):
    notifications = services("notifications")
    player, window = started_on(start_player, bus.env(), failing_url(), terminal=True)
    player.close(window)
    assert player.wait_exit() == 0, player.stderr[-2000:]
    notifications.settled()
    assert len(failure_lines(player)) == 1, repr(player.stderr[-2000:])
    assert notifications.calls("Notify") == []


@pytest.mark.parametrize("bus_there", [True, False], ids=["a bus without services", "no session bus"])
def test_without_the_desktops_services_a_failure_is_one_line_on_stderr_and_nothing_else(start_player, bus,
                                                                                     bus_there):
    env = bus.env() if bus_there else {"DBUS_SESSION_BUS_ADDRESS": None}
    player, window = started_on(start_player, env, failing_url())
    assert player.dialogs() == []
    player.close(window)
    code = player.wait_exit()
    assert code == 0, (code, player.stderr[-2000:])
    lines = player.stderr.splitlines()
    assert len(lines) == 1 and failure_lines(player) == lines, repr(player.stderr[-2000:])
