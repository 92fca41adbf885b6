"""The player on the desktops people run rather than the bare test desktop: a Wayland session with
Qt's Wayland plugin installed, screens scaled by the desktop's settings, sound through PipeWire, and
no sound device at all.

Servers are shared where the cases leave them as they found them: one Wayland session, one large
X screen whose dots per inch each case sets itself, one PulseAudio server and one stream server for
the module; every case starts its own player."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

from zavkit.desktop import WaylandPlayer, WestonSession
from zavkit.outside import describe_graph, graph_entries
from zavkit.paths import build_dir, player_path
from zavkit.pictures import find_rect, shows_pattern, write_png
from zavkit.player import BUTTON, CLIENT, LABEL, URL_BOX, VIDEO, Player, moving, play, wait_pattern
from zavkit.sound import PipeWireServer, wait_tone
from zavkit.waits import DEFAULT_TIMEOUT, wait_until
from zavkit.xserver import XServer

@pytest.fixture(scope="module")
def wayland():
    session = WestonSession().start()
    yield session
    session.stop()


@pytest.fixture(scope="module")
def big_screen():
    """Large enough for a window scaled twice over, so that a wrong size shows as such."""
    server = XServer(width=2560, height=1600)
    try:
        yield server.start()
    finally:
        server.stop()


def set_dpi(x, dpi):
    """The desktop's dots per inch as desktops publish them, in the X resource Xft.dpi; None: none."""
    text = f"Xft.dpi: {dpi}\n" if dpi else ""
    subprocess.run(["xrdb", "-load", "-nocpp", "-"], input=text, text=True, env=x.env(), check=True,
                   timeout=DEFAULT_TIMEOUT)


def the_running_entry(player):
    entries = graph_entries(player)
    assert len(entries) == 1, entries
    assert "State: running" in describe_graph(player, entries[0])


def qt_wayland_plugin():
    found = list(Path("/usr/lib").glob("*/qt6/plugins/platforms/libqwayland-generic.so"))
    return found[0] if found else None


# A Wayland session


def test_a_wayland_session_with_qts_wayland_plugin_plays_picture_and_tone(wayland, sound, streams):
    assert qt_wayland_plugin(), "Qt's Wayland plugin is missing: install qt6-wayland (scripts/install-deps)"
    # As a Wayland desktop starts programs: no Qt platform chosen, Qt's Wayland plugin at hand.
    player = WaylandPlayer(wayland, pulse=sound, env={"QT_QPA_PLATFORM": None}).start()
    try:
        window = player.shown_window()
        play(player, window, streams.url())
        try:
            pixels = wait_pattern(player, window)
        except TimeoutError:
            width, height = wayland.size
            write_png(build_dir() / "e2e-desktops-wayland-failed.png", wayland.capture(0, 0, width, height))
            raise
        write_png(build_dir() / "e2e-desktops-wayland.png", pixels)
        assert moving(player, window), "the picture stands still"
        wait_tone(sound)
        the_running_entry(player)
        assert player.dialogs() == []
        maps = Path(f"/proc/{player.process.pid}/maps").read_text()
        assert "libqxcb" in maps and "libqwayland" not in maps
    finally:
        player.stop()


def test_a_wayland_session_without_xwayland_says_so_in_one_line(wayland, tmp_path):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", XDG_RUNTIME_DIR=str(tmp_path),
               WAYLAND_DISPLAY=wayland.wayland_display, XDG_SESSION_TYPE="wayland")
    env.pop("DISPLAY", None)
    env.pop("QT_QPA_PLATFORM", None)
    result = subprocess.run([str(player_path())], env=env, capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
    lines = result.stderr.strip().splitlines()
    assert result.returncode == 1, (result.returncode, result.stderr)
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("zavuveraz: no X display") and "XWayland" in lines[0], lines[0]


# Scaled screens: whatever scale factors the desktop exported, the layout is the designed one scaled
# once by the screen's dots per inch over 96, and the picture takes exactly the video area.

SCALED = [
    # what, Xft.dpi, environment, factor by the dots per inch
    ("per-screen factor 2 at 192 dpi", 192, {"QT_SCREEN_SCALE_FACTORS": "screen=2;"}, 2.0),
    ("global factor 2 at 192 dpi", 192, {"QT_SCALE_FACTOR": "2"}, 2.0),
    ("Qt's scaling on, factor 1.5 at 96 dpi", None, {"QT_ENABLE_HIGHDPI_SCALING": "1", "QT_SCALE_FACTOR": "1.5"},
     1.0),
    ("automatic factor at 144 dpi", 144, {"QT_AUTO_SCREEN_SCALE_FACTOR": "1"}, 1.5),
    ("144 dpi alone", 144, {}, 1.5),
    ("192 dpi alone", 192, {}, 2.0),
]


def painted_black_area(pixels, long_run):
    """The black area once the window has painted around it; None before. A window shown but not
    yet painted is black all over, and its whole rectangle would pass for the area."""
    area = find_rect(pixels.sum(axis=2) == 0, min_run=long_run)
    if area is None:
        return None
    x, y, w, h = area
    height, width = pixels.shape[:2]
    return area if x > 0 and y > 0 and x + w < width and y + h < height else None


def scaled(rect, factor):
    return tuple(round(v * factor) for v in rect)


def inset(rect, by=2):
    x, y, w, h = rect
    return (x + by, y + by, w - 2 * by, h - 2 * by)


def crop(pixels, rect):
    x, y, w, h = rect
    return pixels[y:y + h, x:x + w]


def centre(rect):
    x, y, w, h = rect
    return x + w // 2, y + h // 2


@pytest.mark.parametrize("what, dpi, env, factor", SCALED, ids=[case[0] for case in SCALED])
def test_a_scaled_screen_scales_the_layout_once_and_the_picture_fills_the_area(big_screen, sound, streams,
                                                                               what, dpi, env, factor):
    set_dpi(big_screen, dpi)
    player = Player(big_screen, pulse=sound, env=env).start()
    try:
        window = player.shown_window()
        # The window: the designed client size by one factor, that of the dots per inch (the form
        # rounds through its font's text height, hence the tolerance on the factor, not on the sizes).
        client = player.geometry(window)
        actual = client[0] / CLIENT[0]
        assert abs(actual - factor) <= 0.1, (client, factor)
        assert abs(client[1] - CLIENT[1] * actual) <= 1.5, (client, actual)
        # Rows and columns mostly black: the area, not the text of the label and box above it.
        long_run = int(VIDEO[3] * actual * 0.8)
        area = wait_until(lambda: painted_black_area(player.screenshot(window), long_run),
                          what="the black video area inside the painted window")
        assert all(abs(a - e) <= 1.5 for a, e in zip(area, scaled(VIDEO, actual))), (area, scaled(VIDEO, actual))
        right, bottom = client[0] - area[0] - area[2], client[1] - area[1] - area[3]

        # Type the URL, leave the box (the caret would blink in it), keep the label and the box as
        # they look, and press Play.
        player.click(window, *centre(scaled(URL_BOX, actual)))
        player.key("ctrl+a", "BackSpace")
        player.x.xdotool("type", "--delay", "5", streams.url())
        player.click(window, *centre(area))
        controls = [inset(scaled(LABEL, actual), 0), inset(scaled(URL_BOX, actual))]
        looks = []

        def settled():  # the box repainted without its (blue) focus frame, for a few looks in a row
            looks.append(player.screenshot(window))
            box = crop(looks[-1], scaled(URL_BOX, actual)).astype(int)
            focus_frame = bool(((box[:, :, 2] - box[:, :, 0]) > 40).any())
            return not focus_frame and len(looks) >= 3 and all(
                (crop(looks[-1], rect) == crop(look, rect)).all() for look in looks[-3:-1] for rect in controls)
        wait_until(settled, interval=0.15, what="the URL box to lose the focus")
        before = looks[-1]
        player.click(window, *centre(scaled(BUTTON, actual)))

        def filled(rect):
            def seen():
                pixels = player.screenshot(window)
                return (pixels,) if shows_pattern(pixels, rect) and edges_exact(pixels, rect) else None
            return wait_until(seen, interval=0.1, what=f"the test pattern filling {rect}")[0]

        pixels = filled(area)
        write_png(build_dir() / f"e2e-desktops-scaled-{dpi or 96}-{len(env)}.png", pixels)
        for rect in controls:
            assert (crop(pixels, rect) == crop(before, rect)).all(), f"the picture covers {rect}"

        # After a resize the picture follows the area, in the window system's pixels.
        player.resize(window, client[0] + 150, client[1] + 90)
        resized = (area[0], area[1], client[0] + 150 - area[0] - right, client[1] + 90 - area[1] - bottom)
        pixels = filled(resized)
        for rect in controls:
            assert (crop(pixels, rect) == crop(before, rect)).all(), f"the picture covers {rect} after a resize"
        assert player.dialogs() == []
    finally:
        player.stop()


def edges_exact(pixels, rect):
    """The picture ends exactly on the area's edges: the rows and columns just inside it are the
    picture's, not the black of an area it leaves uncovered (where the test pattern has no black
    of its own: all of its top row and left column, the upper part of its right column, the left
    quarter of its bottom row), and those just outside it are all the window's own colour."""
    x, y, w, h = rect
    colour = pixels[y + h // 2, x + w + 2].astype(int)  # right of the area: the window's colour

    def window_colour(line):
        return int(np.abs(line.astype(int) - colour).max()) <= 8

    def not_black(line):
        return bool((line.max(axis=1) > 40).all())

    inside = [pixels[y, x:x + w], pixels[y:y + h, x], pixels[y:y + h * 6 // 10, x + w - 1],
              pixels[y + h - 1, x:x + w // 4]]
    outside = [pixels[y - 1, x:x + w], pixels[y + h, x:x + w], pixels[y:y + h, x - 1], pixels[y:y + h, x + w]]
    return all(not_black(line) for line in inside) and all(window_colour(line) for line in outside)


# Sound through PipeWire, and no sound at all


def test_the_tone_reaches_a_pipewire_sink_through_its_pulseaudio_service(big_screen, streams):
    set_dpi(big_screen, None)
    pipewire = PipeWireServer().start()
    player = Player(big_screen, pulse=pipewire).start()
    try:
        window = player.shown_window()
        play(player, window, streams.url())
        wait_pattern(player, window)
        wait_tone(pipewire)
        result = subprocess.run(["pactl", "list", "sink-inputs"], env=dict(os.environ, **pipewire.env()),
                                capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
        assert "zavuveraz" in result.stdout, result.stdout
    finally:
        player.stop()
        pipewire.stop()


def test_without_any_sound_device_one_line_says_why_and_the_picture_plays_on(big_screen, streams, tmp_path):
    set_dpi(big_screen, None)
    no_alsa = tmp_path / "asound.conf"
    no_alsa.write_text("")  # ALSA without a single device, whatever the machine has
    env = {"PULSE_SERVER": f"unix:{tmp_path}/no-sound-server", "ALSA_CONFIG_PATH": str(no_alsa)}
    player = Player(big_screen, env=env).start()
    try:
        window = player.shown_window()
        play(player, window, streams.url())
        wait_pattern(player, window)
        assert moving(player, window), "the picture stands still"
        the_running_entry(player)
        assert player.dialogs() == []
        # A second press finds no device either; the line said all there was to say.
        play(player, window, streams.url())
        wait_pattern(player, window)
        player.close(window)
        assert player.wait_exit() == 0, player.stderr[-2000:]
    finally:
        player.stop()
    lines = [line for line in player.stderr.splitlines() if "sound" in line]
    assert len(lines) == 1, player.stderr[-2000:]
    assert lines[0].startswith("zavuveraz: the sound goes nowhere: "), lines[0]
    for part in ("PulseAudio", "ALSA", "without sound"):
        assert part in lines[0], lines[0]
