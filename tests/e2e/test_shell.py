"""The application shell from outside: title, layout, focus, start-up show commands, the orderly
end, and the error box. Each case runs the real player on an X server of its own with a window manager."""

import os
import shutil
import signal
import subprocess
from pathlib import Path

import pytest
from Xlib import Xatom

from zavkit.outside import graph_entries
from zavkit.paths import build_dir, player_has_hooks, player_path
from zavkit.pictures import find_rect, write_png
from zavkit.player import BUTTON, CLIENT, URL_BOX, VIDEO
from zavkit.waits import DEFAULT_TIMEOUT, wait_until
from zavkit.xserver import XServer, created_windows


@pytest.fixture
def screen():
    """An X server of each case's own, overriding the module's: cases here change its settings
    (its dpi) and look at where the window manager places a first window."""
    server = XServer().start()
    yield server
    server.stop()


def black_area(player, window):
    pixels = player.screenshot(window)
    return find_rect(pixels.sum(axis=2) == 0, min_run=60)


def region(player, window, rect):
    return player.screenshot(window, rect)


def wait_black_area(player, window, size):
    return wait_until(lambda: (lambda r: r if r and r[2:] == size else None)(black_area(player, window)),
                      what=f"a black area of {size}")


def wait_changed(player, window, rect, reference, what):
    """Waits until the pixels of `rect` differ from `reference`; returns the new pixels."""
    def changed():
        now = region(player, window, rect)
        return (now,) if (now != reference).any() else None
    return wait_until(changed, what=what)[0]


def handler_log(path):
    return path.read_text().split() if path.exists() else []


def test_window_shows_the_title_from_the_first_paint_and_the_designed_layout(start_player, tmp_path):
    player, _ = start_player(shown=False)
    seen_names = set()

    def main_window_shown():
        player.check_alive()
        for w in player.x.windows():
            if player._pid_of(w) == player.process.pid:
                seen_names.add(player.window_name(w))
        shown = [w for w in player.top_windows() if player.is_viewable(w)]
        return shown[0] if shown else None

    window = wait_until(main_window_shown, interval=0.01, what="the main window")
    assert "Form1" not in seen_names
    assert player.window_name(window) == "zavuveraz"
    assert player.geometry(window) == CLIENT
    assert player.frame_origin(window) == (189, 211)
    icon = player.icon(window)
    assert icon.shape == (32, 32, 4) and len({tuple(p) for p in icon.reshape(-1, 4)}) <= 16

    assert wait_black_area(player, window, VIDEO[2:]) == VIDEO
    first = player.screenshot(window)
    write_png(build_dir() / "e2e-shell-startup.png", first)

    player.resize(window, CLIENT[0] + 100, CLIENT[1] + 50)
    assert wait_black_area(player, window, (484, 310)) == (8, 32, 484, 310)
    # The label, the URL box and the button keep their places and sizes: the strip is unchanged.
    after = player.screenshot(window)
    assert (after[:30, :CLIENT[0]] == first[:30, :CLIENT[0]]).all()
    assert (after[:30, CLIENT[0]:] == after[0, CLIENT[0] + 10]).all()


@pytest.mark.parametrize("dpi", [120, 144])
def test_a_denser_screen_scales_the_whole_layout_by_one_factor(start_player, screen, dpi):
    root = screen.conn.screen().root
    root.change_property(screen.atom("RESOURCE_MANAGER"), Xatom.STRING, 8, f"Xft.dpi:\t{dpi}\n".encode())
    screen.conn.sync()
    player, window = start_player()
    client_w, client_h = player.geometry(window)
    left, top, width, height = wait_until(lambda: black_area(player, window), what="the video area")
    factor = width / VIDEO[2]
    assert factor > 1.1
    for actual, design in [(client_w, CLIENT[0]), (client_h, CLIENT[1]), (left, VIDEO[0]), (top, VIDEO[1]),
                           (height, VIDEO[3])]:
        assert abs(actual - design * factor) <= 1.0, (actual, design, factor)


def test_focus_starts_on_the_video_area_then_tab_moves_through_box_and_button(start_player, tmp_path):
    log = tmp_path / "handlers.log"
    player, window = start_player(env={"ZAV_TEST_HANDLER_LOG": str(log)})
    wait_black_area(player, window, VIDEO[2:])
    box_before = region(player, window, URL_BOX)
    button_before = region(player, window, BUTTON)

    player.type_text("zz ")
    # Keys are handled in order: once a back-tab has given the button the focus, "zz " has reached
    # whatever had the focus before, and the box, never focused, must look as it did.
    player.key("shift+Tab")
    wait_changed(player, window, BUTTON, button_before, "the button's focus from a back-tab")
    assert (region(player, window, URL_BOX) == box_before).all(), "typing reached the URL box"
    player.key("Tab")
    wait_until(lambda: (region(player, window, BUTTON) == button_before).all(),
               what="the focus to leave the button for the video area")

    player.key("Tab")
    focused = wait_changed(player, window, URL_BOX, box_before, "the URL box to take the focus")
    player.type_text("rtsp")
    wait_changed(player, window, URL_BOX, focused, "the typed text")
    assert (region(player, window, BUTTON) == button_before).all()

    player.key("Tab")
    wait_changed(player, window, BUTTON, button_before, "the button's focus")
    # What Play then does is not this test's business; only that the focused button is the one:
    # a press makes a graph, which the running-object table lists.
    player.key("space")
    wait_until(lambda: len(graph_entries(player)) == 1, what="the graph of a press")
    if player_has_hooks():
        assert handler_log(log) == ["btnPlayClick"]


@pytest.mark.parametrize("name, title", [
    ("ZAVUVERAZ.EXE", "Zavuveraz"),
    ("a.b.exe", "a"),
    ("MyPLAYER", "Myplayer"),
    ("ÉCRAN.Player.bin", "Écran"),
])
def test_a_copy_of_the_executable_shows_its_own_name_as_title(start_player, tmp_path, name, title):
    copy = tmp_path / name
    shutil.copy2(player_path(), copy)
    player, window = start_player(path=copy)
    assert player.window_name(window) == title


def test_maximized_start(start_player):
    player, window = start_player(args=["-maximized"])
    wait_until(lambda: {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= player.net_wm_state(window),
               what="the maximised state")
    width, height = wait_until(lambda: (lambda g: g if g[0] > 1000 and g[1] > 800 else None)(player.geometry(window)),
                               what="a screen-sized client area")
    assert wait_black_area(player, window, (width - 13, height - 39)) == (8, 32, width - 13, height - 39)


@pytest.mark.parametrize("args", [
    ["-qwindowtitle", "Injected"],
    ["-qwindowgeometry", "200x100+0+0"],
    ["-platform", "offscreen"],  # would take the window off the X server altogether
    ["-style", "Windows", "-reverse", "-qwindowtitle", "Injected"],
])
def test_qt_options_on_the_command_line_are_refused_before_any_window(screen, tmp_path, args):
    """Qt's own options would change the title, geometry, style or window system; the player takes
    none of them and says so in one line, before anything shows."""
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", QT_QPA_PLATFORM="xcb", DISPLAY=screen.name,
               XDG_RUNTIME_DIR=str(tmp_path))
    result, created = created_windows(screen, [str(player_path()), *args], env)
    assert (result.returncode, result.stdout, created) == (2, "", []), result
    assert result.stderr == f'zavuveraz: unknown option "{args[0]}" (see zavuveraz --help)\n'


def unserved_display():
    """A display name no X server answers on this machine."""
    number = 1000
    while Path(f"/tmp/.X11-unix/X{number}").exists() or Path(f"/tmp/.X{number}-lock").exists():
        number += 1
    return f":{number}"


@pytest.mark.parametrize("display", [None, "unserved"])
def test_without_a_display_says_why_in_one_line_and_exits_with_an_error(display, tmp_path):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=str(tmp_path))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    if display:
        env["DISPLAY"] = unserved_display()
    result = subprocess.run([str(player_path())], env=env, capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
    lines = result.stderr.strip().splitlines()
    assert result.returncode > 0, (result.returncode, result.stderr)  # an exit code, not a signal
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith("zavuveraz: ") and "display" in lines[0], lines[0]
    if display:
        assert env["DISPLAY"] in lines[0]
    else:
        assert "DISPLAY is not set" in lines[0]


def test_a_window_system_that_fails_for_another_reason_says_what_qt_said(screen, tmp_path):
    """The display is there: what fails is the platform plugin, and Qt's own message names it, not
    the display."""
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", QT_QPA_PLATFORM="zavnosuchplatform",
               DISPLAY=screen.name, XDG_RUNTIME_DIR=str(tmp_path))
    env.pop("WAYLAND_DISPLAY", None)
    result = subprocess.run([str(player_path())], env=env, capture_output=True, text=True, timeout=DEFAULT_TIMEOUT)
    lines = result.stderr.strip().splitlines()
    assert result.returncode > 0, (result.returncode, result.stderr)
    assert lines and all(line.startswith("zavuveraz: ") for line in lines), result.stderr
    assert "zavnosuchplatform" in lines[0] and "display" not in lines[0], lines[0]
    assert any('Could not find the Qt platform plugin "zavnosuchplatform"' in line for line in lines[1:]), \
        result.stderr


def test_iconic_start(start_player):
    player, _ = start_player(args=["-iconic"], shown=False)
    window = player.main_window()
    wait_until(lambda: player.wm_state(window) == 3, what="the iconic state")
    # Whatever the player's start-up still does, it must not show the window again.
    player.round_trip(window)
    assert player.wm_state(window) == 3
    assert not player.is_viewable(window)
    player.close(window)
    assert player.wait_exit() == 0, player.stderr[-2000:]


def test_closing_the_window_runs_the_close_handler_and_exits_with_zero(start_player, tmp_path):
    log = tmp_path / "handlers.log"
    player, window = start_player(env={"ZAV_TEST_HANDLER_LOG": str(log)})
    player.close(window)
    assert player.wait_exit() == 0, player.stderr[-2000:]
    if player_has_hooks():
        assert handler_log(log) == ["FormClose"]
    assert "ERROR: AddressSanitizer" not in player.stderr


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGHUP, signal.SIGINT])
def test_end_of_session_signals_exit_with_zero_without_the_close_handler(start_player, tmp_path, signal_number):
    log = tmp_path / "handlers.log"
    player, window = start_player(env={"ZAV_TEST_HANDLER_LOG": str(log)})
    player.send_signal(signal_number)
    assert player.wait_exit() == 0, player.stderr[-2000:]
    if player_has_hooks():
        assert handler_log(log) == []


def error_box(player):
    return wait_until(lambda: (lambda d: d[0] if len(d) == 1 and player.is_viewable(d[0]) else None)(player.dialogs()),
                      what="the error box")


@pytest.mark.hooks
def test_an_exception_in_the_click_handler_shows_one_error_box_and_the_window_keeps_working(start_player, tmp_path):
    log = tmp_path / "handlers.log"
    player, window = start_player(env={"ZAV_TEST_THROW": "btnPlayClick",
                                                  "ZAV_TEST_HANDLER_LOG": str(log)})
    for presses in (1, 2):
        player.click(window, BUTTON[0] + 25, BUTTON[1] + 10)
        box = error_box(player)
        assert player.window_name(box) == "zavuveraz"
        # A second box for the same press would be on the screen once the player answered.
        player.round_trip(window)
        assert len(player.dialogs()) == 1
        pixels = player.screenshot(box)
        write_png(build_dir() / "e2e-shell-error-box.png", pixels)
        reddish = (pixels[:, :, 0] > 150) & (pixels[:, :, 1] < 100) & (pixels[:, :, 2] < 100)
        assert reddish.sum() > 30, "no error icon"
        player.activate(box)
        player.key("Return")
        wait_until(lambda: not player.dialogs(), what="the box to go")
        assert handler_log(log) == ["btnPlayClick"] * presses
    player.check_alive()
    player.close(window)
    assert player.wait_exit() == 0, player.stderr[-2000:]


@pytest.mark.hooks
def test_end_of_session_while_an_error_box_is_open_exits_with_zero(start_player):
    player, window = start_player(env={"ZAV_TEST_THROW": "btnPlayClick"})
    player.click(window, BUTTON[0] + 25, BUTTON[1] + 10)
    error_box(player)
    player.send_signal(signal.SIGTERM)
    assert player.wait_exit() == 0, player.stderr[-2000:]


@pytest.mark.hooks
def test_a_failing_close_handler_leaves_the_window_open(start_player, tmp_path):
    log = tmp_path / "handlers.log"
    player, window = start_player(env={"ZAV_TEST_THROW": "FormClose",
                                                  "ZAV_TEST_HANDLER_LOG": str(log)})
    player.close(window)
    box = error_box(player)
    player.activate(box)
    player.key("Return")
    wait_until(lambda: not player.dialogs(), what="the box to go")
    assert player.is_viewable(window)
    player.check_alive()
    player.send_signal(signal.SIGTERM)
    assert player.wait_exit() == 0, player.stderr[-2000:]
    assert handler_log(log) == ["FormClose"]
