"""The keys and the double-click the window takes besides the controls' own, with real X input:
Enter in the URL box plays as the button does; F11 and a double-click on the picture put the window
in full screen, where the video area keeps its margins and the picture fills it; Esc, F11 or another
double-click bring the window back as it was."""

import pytest

from zavkit.paths import player_has_hooks
from zavkit.player import VIDEO, area_pixels, set_url, video_rect, wait_pattern
from zavkit.sound import wait_tone
from zavkit.waits import wait_until

FULL_SCREEN = "_NET_WM_STATE_FULLSCREEN"


def test_enter_in_the_url_box_plays_through_the_buttons_handler(start_player, streams, sound, tmp_path):
    log = tmp_path / "handlers"
    player, window = start_player(env={"ZAV_TEST_HANDLER_LOG": str(log)})
    set_url(player, window, streams.url())
    player.key("Return")
    wait_pattern(player, window)
    wait_tone(sound)
    assert player.dialogs() == []
    if player_has_hooks():
        assert log.read_text().split() == ["btnPlayClick"]


def double_click_the_picture(player, window):
    x, y, w, h = video_rect(player.geometry(window))
    for _ in range(2):
        player.click(window, x + w // 2, y + h // 2)


def enter(player, window, how):
    if how == "double-click":
        double_click_the_picture(player, window)
    else:
        player.key(how)


def wait_geometry(player, window, size, what):
    wait_until(lambda: player.geometry(window) == size, what=what)


@pytest.mark.parametrize("on, off", [("F11", "Escape"), ("F11", "F11"), ("double-click", "double-click")])
def test_full_screen_keeps_the_layout_rule_and_the_picture_fills_the_area(start_player, streams, screen, on, off):
    player, window = start_player(args=[streams.url()])
    wait_pattern(player, window)
    before = player.geometry(window)

    enter(player, window, on)
    wait_until(lambda: FULL_SCREEN in player.net_wm_state(window), what="the full-screen state")
    wait_geometry(player, window, screen.size, "a window the size of the screen")
    # Only the video area follows the window: it keeps 8, 32 and the 5 and 7 pixels to the right
    # and bottom edges, and the picture is laid out across all of it.
    rect, _ = area_pixels(player, window)
    assert rect == (VIDEO[0], VIDEO[1], screen.size[0] - 13, screen.size[1] - 39)
    wait_pattern(player, window)

    enter(player, window, off)
    wait_until(lambda: FULL_SCREEN not in player.net_wm_state(window), what="the full-screen state to end")
    wait_geometry(player, window, before, "the window's size before")
    wait_pattern(player, window)
    player.check_alive()

