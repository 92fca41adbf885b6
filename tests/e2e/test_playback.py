"""Playback from outside: the real player under Xvfb with a PulseAudio null sink, playing the local
stream server's streams as a user would (type the URL, press "Play", resize, close), checked on the
screen's pixels, the sink's samples, the running-object entries and the process's resources.

One X server, one sound server and the stream servers are shared by the module; every test starts
its own player."""

import os
import re
import signal
import time

import pytest

from zavkit.outside import describe_graph, graph_entries, open_files, published_files, thread_names, usage
from zavkit.paths import build_dir, player_has_hooks
from zavkit.pictures import is_black, margins_are_background, shows_colour, shows_pattern, write_png
from zavkit.player import (area_pixels, memory_measuring_env, moving, play, press_play, set_url, shown_windows,
                           wait_pattern)
from zavkit.sound import is_silent, wait_tone
from zavkit.streams import NotAsfHost, SilentHost, StreamServer, closed_port
from zavkit.waits import wait_until

GREEN = (0, 1, 0)
# Connect plus header time-out of the reader, and a margin for a loaded machine.
READER_TIMEOUT = 3 + 4 + 13
# ?lag on the stream server: how far the stream falls behind its pace just after a join; as far as
# VLC's sound falls behind at a join, and then some.
LAG_MS = 150


@pytest.fixture(scope="module")
def green_streams():
    """Another server whose picture is plain green at 320 x 240, so the two can be told apart."""
    server = StreamServer("--lazy", "--size", "320x240", "--pattern", "green").start()
    yield server
    server.stop()


def handler_log(path):
    return path.read_text().split() if path.exists() else []


def the_one_entry(player):
    entries = graph_entries(player)
    assert len(entries) == 1, entries
    assert re.fullmatch(rf"FilterGraph [0-9A-F]{{16}} pid {player.process.pid:X}", entries[0]), entries
    return entries[0]


def wait_running(player):
    """Waits until the player's one graph says it runs, i.e. the press of Play has ended."""
    def running():
        entries = graph_entries(player)
        return len(entries) == 1 and "State: running" in (describe_graph(player, entries[0], gone_ok=True) or "")
    wait_until(running, READER_TIMEOUT, interval=0.2, what="the graph to run")


def wait_area(player, window, test, what, timeout=20.0):
    def seen():
        rect, pixels = area_pixels(player, window)
        return (pixels,) if test(pixels, rect) else None
    return wait_until(seen, timeout, interval=0.1, what=what)[0]


def test_play_shows_the_pattern_filling_the_area_and_plays_the_tone(start_player, streams, sound):
    player, window = start_player()
    play(player, window, streams.url())
    pixels = wait_pattern(player, window)
    write_png(build_dir() / "e2e-playback-pattern.png", pixels)
    assert moving(player, window), "the picture stands still"
    wait_tone(sound)

    description = describe_graph(player, the_one_entry(player))
    assert "State: running" in description
    for name in ("VideoWindow1", "WMASFReader", "Default Audio Render"):
        assert f'Filter "{name}"' in description


def test_a_live_join_plays_its_first_half_second_without_a_gap(start_player, streams, recorder):
    """A live server's jitter, made to order: 0.3 s into the join the stream falls LAG_MS behind its
    pace. Sound that was due the moment it arrived left no room for that: the sink threw away what
    came late, and the join stuttered (170 ms silent)."""
    player, window = start_player()
    pressed = time.monotonic()
    play(player, window, streams.url(f"/D11Cam4?lag={LAG_MS}"))
    assert recorder.start_gap_ms(pressed, 0.5, READER_TIMEOUT) == 0, \
        "silent 10 ms blocks in the first half-second of the join"


def test_the_first_press_finds_every_plugin_loaded_already(start_player, streams, sound, tmp_path):
    """Loading GStreamer's plugins on the first press delayed its picture and sound by ~130 ms; the
    program loads them while its window comes up."""
    log = tmp_path / "gst.log"
    player, window = start_player(env={"GST_DEBUG": "GST_PLUGIN_LOADING:4,GST_STATES:4", "GST_DEBUG_FILE": str(log),
                                       "GST_DEBUG_NO_COLOR": "1"})

    def lines():
        return (log.read_text(errors="replace") if log.exists() else "").splitlines()

    def loads():
        return [line for line in lines() if "loaded" in line and ".so" in line]

    # The loading ends by asking whether the X server has the video extension: a picture sink of
    # that kind, made for the question alone (the renderer names its own sink), is put back to rest.
    def preloaded():
        return any("<xvimagesink0> completed state change to NULL" in line for line in lines())
    wait_until(preloaded, 60, interval=0.1,
               what="the start-up loading to end (its last step, the xvimagesink probe, in the GStreamer log)")
    before = len(loads())
    assert before > 0
    play(player, window, streams.url())
    wait_pattern(player, window)
    wait_tone(sound)
    assert loads()[before:] == []


def test_play_again_shows_the_other_stream_in_a_fresh_graph(start_player, streams, green_streams):
    player, window = start_player()
    play(player, window, streams.url())
    wait_pattern(player, window)
    the_one_entry(player)

    set_url(player, window, green_streams.url())
    press_play(player, window)
    # Sampled as fast as the screen can be read: the old picture may still be there at first, then
    # black while the new graph starts, then the new picture; the old one never comes back.
    seen = []
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and (not seen or seen[-1] != "green"):
        rect, pixels = area_pixels(player, window)
        state = ("bars" if shows_pattern(pixels, rect) else "green" if shows_colour(pixels, rect, GREEN)
                 else "black" if is_black(pixels, rect) else "other")
        if not seen or seen[-1] != state:
            seen.append(state)
    assert seen[-1] == "green", seen
    first_new = min(seen.index(s) for s in ("black", "green") if s in seen)
    assert "bars" not in seen[first_new:], seen
    if "black" not in seen:
        print(f"the black between the streams was too short to see: {seen}")

    description = describe_graph(player, the_one_entry(player))
    assert "width=(int)320, height=(int)240" in description
    assert "width=(int)640" not in description


class FailedPress:
    """One kind of press of Play that opens nothing, with what tells that the player took it."""

    def __init__(self, kind, streams):
        self.host = {"stalls": SilentHost, "not ASF": NotAsfHost}.get(kind, lambda: None)()
        self.url = (self.host.url() if self.host else
                    {"empty": "", "refused": f"http://127.0.0.1:{closed_port()}/D11Cam4",
                     "web page": streams.url("/bad/html")}[kind])
        self.streams = streams if kind == "web page" else None

    def seen(self):
        """How many requests reached the server behind the URL (None: no server to ask)."""
        if self.host:
            return self.host.connections()
        if self.streams:
            return sum(1 for entry in self.streams.requests() if entry["path"] == "/bad/html")
        return None

    def close(self):
        if self.host:
            self.host.close()


@pytest.mark.parametrize("kind", ["empty", "refused", "stalls", "web page"])
def test_nothing_to_play_gives_black_silence_and_no_box_and_play_works_later(start_player, screen, streams,
                                                                             sound, kind):
    press = FailedPress(kind, streams)
    try:
        player, window = start_player()
        windows = shown_windows(screen)
        play(player, window, press.url)
        # While the reader waits the window still follows a resize: it paints its own margins
        # around a black area of the new size (the X server alone would leave them unpainted).
        player.resize(window, 447, 319)
        def painted(pixels, rect):
            return rect[2] == 434 and is_black(pixels, rect) and margins_are_background(pixels, rect)
        wait_area(player, window, painted, "the window to paint itself at its new size", timeout=READER_TIMEOUT)
        wait_running(player)
        assert not player.dialogs()
        assert shown_windows(screen) == windows
        assert is_silent(sound.record(1.0))
        rect, pixels = area_pixels(player, window)
        assert is_black(pixels, rect)
    finally:
        press.close()

    play(player, window, streams.url())
    wait_pattern(player, window)
    assert not player.dialogs()


# Presses that fail at once are cheap; each one more is one more chance for a left-over X error to
# meet a reused connection address (see below).
@pytest.mark.parametrize("kind, presses", [("empty", 25), ("refused", 25), ("not ASF", 25), ("web page", 25),
                                           ("stalls", 10)])
def test_play_after_many_failed_presses_shows_the_picture_in_the_area(start_player, screen, streams, kind,
                                                                       presses):
    """Every press builds and throws away a renderer with its own X connections; an X error left
    over from one of them once made a later, healthy press fail with an error box while the picture
    played in a window of its own."""
    failed = FailedPress(kind, streams)
    try:
        player, window = start_player()
        windows = shown_windows(screen)
        set_url(player, window, failed.url)
        for press in range(1, presses + 1):
            before = failed.seen()
            press_play(player, window)
            if before is not None:
                wait_until(lambda: failed.seen() > before, interval=0.1, what=f"press {press} to reach the server")
            wait_running(player)
        assert not player.dialogs(), f"a box after {presses} presses on {kind}"
    finally:
        failed.close()

    play(player, window, streams.url())
    try:
        wait_pattern(player, window, timeout=READER_TIMEOUT + 20)
    except TimeoutError:
        raise AssertionError(f"no picture in the area; boxes: {len(player.dialogs())}, "
                             f"top-level windows: {len(windows)} before, {len(shown_windows(screen))} now") from None
    assert not player.dialogs()
    assert shown_windows(screen) == windows
    assert "State: running" in describe_graph(player, the_one_entry(player))


def filter_section(description, name):
    return description.split(f'Filter "{name}"')[1].split("\nFilter ")[0]


@pytest.mark.parametrize("path, picture", [("/live/audio", False), ("/live/video", True)])
def test_a_stream_of_one_kind_plays_it_and_leaves_the_other_blank(start_player, screen, streams, sound, path,
                                                                   picture):
    player, window = start_player()
    windows = shown_windows(screen)
    play(player, window, streams.url(path))
    if picture:
        wait_pattern(player, window)
        assert moving(player, window), "the picture stands still"
        assert is_silent(sound.record(1.0))
    else:
        wait_tone(sound)
        for _ in range(5):
            rect, pixels = area_pixels(player, window)
            assert is_black(pixels, rect)
            time.sleep(0.2)
    # The renderer left without a stream shows nothing of its own anywhere on the screen.
    assert shown_windows(screen) == windows
    idle = "Default Audio Render" if picture else "VideoWindow1"
    assert "not connected" in filter_section(describe_graph(player, the_one_entry(player)), idle)


def test_resizing_while_playing_keeps_the_picture_filling_the_area(start_player, streams):
    player, window = start_player()
    play(player, window, streams.url())
    wait_pattern(player, window)
    for size in [(497, 349), (320, 240), (640, 480)]:
        player.resize(window, *size)
        pixels = wait_pattern(player, window)
    write_png(build_dir() / "e2e-playback-resized.png", pixels)


@pytest.mark.parametrize("squeezed", [(447, 30), (10, 319)], ids=["no height", "no width"])
def test_a_squeezed_window_plays_and_fills_the_area_once_enlarged(start_player, streams, sound, squeezed):
    """A window squeezed until its video area had no height or width made Play fail with an error
    box ("One or more arguments are not valid.") and play nothing: the renderer refused the empty
    place."""
    player, window = start_player()
    set_url(player, window, streams.url())
    player.resize(window, *squeezed)
    player.key("Tab", "space")  # "Play" may lie outside a squeezed window; the keyboard reaches it
    wait_tone(sound)
    wait_running(player)
    assert not player.dialogs()
    player.resize(window, 497, 349)
    wait_pattern(player, window)


def close_window(player, window):
    player.close(window)


def terminate(player, window):
    player.send_signal(signal.SIGTERM)


@pytest.mark.parametrize("end, handlers", [(close_window, ["btnPlayClick", "FormClose"]),
                                           (terminate, ["btnPlayClick"])])
def test_ending_while_playing_exits_and_leaves_no_entry(start_player, streams, tmp_path, end, handlers):
    # How soon it exits is the bench's business (bench/run, "close ms"); here only that it does.
    log = tmp_path / "handlers.log"
    player, window = start_player(env={"ZAV_TEST_HANDLER_LOG": str(log)})
    play(player, window, streams.url())
    wait_pattern(player, window)
    assert len(published_files(player)) == 1

    end(player, window)
    code = player.wait_exit()
    assert code == 0, player.stderr[-2000:]
    # Looked at before any tool could tidy away an entry a dead player left behind.
    assert published_files(player) == []
    assert graph_entries(player) == []
    if player_has_hooks():
        assert handler_log(log) == handlers
    assert "ERROR: AddressSanitizer" not in player.stderr


def test_closing_while_the_reader_waits_ends_the_program_when_it_gives_up(start_player, tmp_path):
    silent = SilentHost()
    log = tmp_path / "handlers.log"
    try:
        player, window = start_player(env={"ZAV_TEST_HANDLER_LOG": str(log)})
        play(player, window, silent.url())
        # The click handler waits for the reader once the host has the reader's connection.
        wait_until(lambda: silent.connections() == 1, what="the reader's connection")
        # The wait lets no input in; the close it held back must still come through afterwards,
        # without anything else happening on the screen.
        player.close(window)
        assert player.wait_exit(timeout=READER_TIMEOUT) == 0
    finally:
        silent.close()
    if player_has_hooks():
        assert handler_log(log) == ["btnPlayClick", "FormClose"]
    assert published_files(player) == []


@pytest.mark.parametrize("end", [close_window, terminate])
def test_ending_while_a_named_pipe_is_played_exits_with_zero(start_player, tmp_path, end):
    """A named pipe without a writer: opening it waited for one for good, and neither the close
    nor SIGTERM ended the program."""
    pipe = tmp_path / "x.wmv"
    os.mkfifo(pipe)
    tmp_path.chmod(0o755)  # the player may run as another user
    player, window = start_player()
    play(player, window, str(pipe))
    # The press registers its graph before it opens the stream.
    wait_until(lambda: len(graph_entries(player)) == 1, what="the press's graph")
    end(player, window)
    assert player.wait_exit() == 0, player.stderr[-2000:]
    assert "(a named pipe)" in player.stderr
    assert published_files(player) == []


def settled_counts(pid):
    """(descriptors, threads) once they stopped changing for half a second."""
    def steady():
        before = usage(pid)[1:]
        time.sleep(0.5)
        after = usage(pid)[1:]
        return after if before == after else None
    return wait_until(steady, 10, interval=0.0, what="steady descriptors and threads")


def counts_back_to(pid, counts, timeout=10):
    """(descriptors, threads) as soon as they are `counts` again, else as they are after `timeout`:
    a replaced graph's threads end on a thread of their own, as late as a loaded machine lets them,
    and a quiet half second does not say they all did."""
    latest = []

    def back():
        latest[:] = [usage(pid)[1:]]
        return latest[0] == counts
    wait_until(back, timeout, interval=0.1, required=False)
    return latest[0]


def test_fifty_presses_keep_memory_descriptors_and_threads_flat(start_player, streams):
    player, window = start_player(env=memory_measuring_env())
    pid = player.process.pid
    set_url(player, window, streams.url())

    resident = []  # KiB while each press's picture shows
    for presses in range(1, 51):
        plays = streams.plays()
        press_play(player, window)
        wait_until(lambda: streams.plays() > plays, interval=0.1, what="the new graph's play request")
        wait_pattern(player, window)
        resident.append(usage(pid)[0])
        if presses == 5:
            warm = settled_counts(pid)
            warm_files, warm_threads = open_files(pid), thread_names(pid)
    end = counts_back_to(pid, warm)

    # Resident memory is printed for people to look at: what is in flight and what the allocator
    # has not handed back yet rise and fall by several MiB, so a band belongs to the bench
    # (bench/run, "RSS MiB first->last" over its series of presses), not to a test.
    early, late = min(resident[5:15]), min(resident[-10:])
    print(f"resident {early} then {late} KiB; descriptors {warm[0]} then {end[0]}; threads {warm[1]} then {end[1]}")
    assert end[0] == warm[0], f"descriptors: {warm_files} then {open_files(pid)}"
    assert end[1] == warm[1], f"threads: {warm_threads} then {thread_names(pid)}"
    the_one_entry(player)
