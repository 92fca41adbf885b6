"""A stream that our own server did not write: ffmpeg makes an ASF file (WMV2 picture of colour
bars, WMA2 440 Hz tone) with its own muxer, a plain HTTP server serves it on 127.0.0.1, and the
player shows the bars filling the video area and plays the tone.

ffmpeg is installed from Debian's packages when missing; the test is skipped, with a warning that
says why, when it cannot be."""

import functools
import http.server
import os
import shutil
import subprocess
import threading
import warnings

import pytest

from harness import Player, PulseServer, XServer, build_dir, write_png
from playback_support import play, wait_pattern, wait_tone

INSTALL_TIMEOUT = 300


def ensure_ffmpeg():
    """(the ffmpeg program's path, installed with apt-get if need be, or None; why it is None)."""
    found = shutil.which("ffmpeg")
    if found:
        return found, ""
    if os.geteuid() != 0 or not shutil.which("apt-get"):
        return None, "ffmpeg is not installed and this user cannot install it with apt-get"
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    try:
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", "ffmpeg"], env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=INSTALL_TIMEOUT, check=True)
    except subprocess.TimeoutExpired:
        return None, f"ffmpeg is not installed and apt-get did not install it within {INSTALL_TIMEOUT} s"
    except (subprocess.CalledProcessError, OSError) as error:
        return None, f"ffmpeg is not installed and apt-get failed: {error}"
    return shutil.which("ffmpeg"), "apt-get installed no ffmpeg program"


@pytest.fixture(scope="module")
def ffmpeg_file(tmp_path_factory):
    ffmpeg, why = ensure_ffmpeg()
    if not ffmpeg:
        reason = f"{why}: the interoperability test did not run"
        warnings.warn(reason)
        pytest.skip(reason)
    folder = tmp_path_factory.mktemp("ffmpeg")
    seconds = 60  # longer than the test takes: the picture must still show when it is looked at
    subprocess.run(
        [ffmpeg, "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"smptebars=size=320x240:rate=25:duration={seconds}",
         "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=44100:duration={seconds}",
         "-c:v", "wmv2", "-b:v", "800k", "-g", "25", "-c:a", "wmav2", "-b:a", "64k", "-ac", "2",
         "-f", "asf", str(folder / "x.asf")],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=120, check=True)
    return folder / "x.asf"


@pytest.fixture(scope="module")
def file_url(ffmpeg_file):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=str(ffmpeg_file.parent))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}/{ffmpeg_file.name}"
    server.shutdown()
    server.server_close()


def test_an_asf_file_from_another_muxer_shows_its_picture_and_plays_its_tone(file_url):
    screen = XServer().start()
    sound = PulseServer().start()
    player = Player(screen, pulse=sound)
    try:
        player.start()
        window = player.main_window()
        player.wait_viewable(window)
        play(player, window, file_url)
        pixels = wait_pattern(player, window)
        write_png(build_dir() / "e2e-interop-pattern.png", pixels)
        wait_tone(sound)
    finally:
        player.stop()
        sound.stop()
        screen.stop()
