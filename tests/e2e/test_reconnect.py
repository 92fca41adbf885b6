"""Streams whose server goes away and comes back, played by the real player: live broadcasts from
a third-party server (VLC, from Debian's packages) restarted mid-play, the same server looping a
file (it drops every client at the end of each pass), and our own stream server killed and started
again, each restart starting the stream's timestamps again from zero; and a file on a web server
(nginx, from Debian's packages) stopped mid-play. After each reconnect the player shows the
moving picture and plays the tone again by itself, and keeps doing so for at least 10 s without
another play request.

The content is made at test time by ffmpeg: colour bars with moving stripes in the lower right
corner (WMV2) and a 440 Hz tone (WMA2) in an ASF file. VLC refuses to run as root; it runs as an
unprivileged user. A program that is missing fails the test with the package that brings it."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import pytest

from zavkit.paths import build_dir
from zavkit.pictures import shows_pattern, write_png
from zavkit.player import area_pixels, moving, play
from zavkit.sound import tone_strength
from zavkit.streams import StreamServer
from zavkit.third_party import Nginx, Vlc, free_port, require
from zavkit.waits import DEFAULT_TIMEOUT, wait_until

# How long the picture and the sound must go on after each reconnect.
KEEPS_PLAYING = 10.0
# From a server's return to the picture and the tone: the reader's wait between attempts (0.5 s,
# doubling up to 5 s), the describe and play requests, the demuxer's preroll, a loaded machine.
RESUME_TIMEOUT = 30.0
# A restarted server comes back this long after it went away.
RESTART_GAP = 1.5
# A web server's pace for the file (1.2 MB): under three times as fast as it plays, so that the
# transfer is still under way when the server goes away, and over by the end of the test.
WEB_RATE = 80_000
# A looped file's length, longer than the reconnect and the 10 s after it, and its passes played.
LOOP_SECONDS = 18
PASSES = 3


def make_striped_clip(path, seconds):
    """Writes the test's ASF clip of `seconds` to `path` with ffmpeg; returns the path."""
    ffmpeg = require("ffmpeg", "ffmpeg")
    subprocess.run(
        [ffmpeg, "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"smptebars=size=320x240:rate=25:duration={seconds}",
         # Stripes that move every frame, where the picture is looked at for movement.
         "-f", "lavfi", "-i", f"color=c=gray:size=80x60:rate=25:duration={seconds},format=yuv420p,"
                              "geq=lum='128+100*sin(2*PI*(X/20+T*3))':cb=128:cr=128",
         "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=44100:duration={seconds}",
         "-filter_complex", "[0][1]overlay=240:180[v]", "-map", "[v]", "-map", "2",
         "-c:v", "wmv2", "-b:v", "600k", "-g", "25", "-c:a", "wmav2", "-b:a", "64k", "-ac", "2",
         "-f", "asf", path],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=120, check=True)
    return path


@pytest.fixture(scope="module")
def media_dir():
    """A folder with the test's ASF files."""
    folder = tempfile.mkdtemp(prefix="zav-reconnect-")
    yield {"long": make_striped_clip(os.path.join(folder, "long.asf"), 40),
           "short": make_striped_clip(os.path.join(folder, "short.asf"), LOOP_SECONDS)}
    shutil.rmtree(folder, ignore_errors=True)


def broadcast(media, port, loop=False):
    """VLC broadcasting `media` live on 127.0.0.1:`port`/live, once it serves its stream header."""
    vlc = Vlc(media, options=["--loop"] if loop else [], port=port).start()
    try:
        return vlc.wait_stream()
    except TimeoutError:
        vlc.stop()
        raise


class Relay:
    """A TCP relay on 127.0.0.1 in front of a server that counts the play requests passing it and
    keeps the kinds of all requests in order ("play" or "describe"). A connection ends on both sides
    as soon as one side ends it, so a client sees the server's close as the server sent it."""

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.plays = 0
        self.kinds = []
        self._lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        try:
            server = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=5)
            server.settimeout(None)
        except OSError:
            client.close()
            return
        pair = (client, server)
        threading.Thread(target=self._pump, args=(server, client, pair), daemon=True).start()
        self._pump(client, server, pair, count=True)

    def _pump(self, source, target, pair, count=False):
        head = b""
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if count and b"\r\n\r\n" not in head:
                    head += data
                    if b"\r\n\r\n" in head:
                        play = b"xplaystrm=1" in head.lower().replace(b" ", b"")
                        with self._lock:
                            self.plays += play
                            self.kinds.append("play" if play else "describe")
                target.sendall(data)
        except OSError:
            pass
        for s in pair:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def play_count(self):
        with self._lock:
            return self.plays

    def request_kinds(self):
        with self._lock:
            return list(self.kinds)

    def close(self):
        self.listener.close()


@pytest.fixture
def player(start_player):
    return start_player()


def wait_playing(player, window, sound, what):
    last = []

    def fine():
        last[:] = [trouble(player, window, sound)]
        return last[0] is None
    try:
        wait_until(fine, RESUME_TIMEOUT, interval=0.0, what=what)
    except TimeoutError as error:
        pytest.fail(f"{error}: {last[0]}; the player said: {last_words(player)}")


def last_words(player):
    """What the player wrote on its error output, read after ending it."""
    player.process.kill()
    player.process.wait(DEFAULT_TIMEOUT)
    return player.process.stderr.read().decode(errors="replace")[-2000:]


def trouble(player, window, sound):
    """What is wrong with the player's picture or sound at one look, or None: the pattern must
    show and move, and the tone must sound in a second's recording. (A starved sink's brief
    underrun is not looked for: what these tests prove is that the stream goes on without a
    reconnect, and that is counted at the server, see keeps_playing.)"""
    player.check_alive()
    rect, pixels = area_pixels(player, window)
    if not shows_pattern(pixels, rect):
        write_png(build_dir() / "e2e-reconnect-lost.png", pixels)
        return "the pattern is gone (e2e-reconnect-lost.png)"
    if not moving(player, window):
        return "the picture froze"
    samples = sound.record(1.0)
    if tone_strength(samples, 440) <= 0.5:
        return f"the tone stopped (strength {tone_strength(samples, 440):.2f})"
    return None


def keeps_playing(player, window, sound, seconds, what, plays):
    """The picture and the tone go on for `seconds` on the connection they came back on: `plays()`,
    the server's count of play requests, stays where it was."""
    before = plays()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        problem = trouble(player, window, sound)
        assert problem is None, f"{what}: {problem}"
        assert plays() == before, f"{what}: {plays() - before} more play requests"


def test_vlc_restarted_mid_play_picture_and_sound_come_back(player, sound, media_dir):
    player, window = player
    port = free_port()
    vlc = broadcast(media_dir["long"], port)
    relay = Relay(port)
    try:
        play(player, window, f"http://127.0.0.1:{relay.port}/live")
        wait_playing(player, window, sound, "the first picture and tone")
        vlc.stop()
        time.sleep(RESTART_GAP)
        vlc = broadcast(media_dir["long"], port)
        wait_playing(player, window, sound, "picture and tone after the restart")
        keeps_playing(player, window, sound, KEEPS_PLAYING, "after the restart", relay.play_count)
    finally:
        relay.close()
        vlc.stop()


def test_vlc_looping_a_file_plays_on_across_its_passes(player, sound, media_dir):
    player, window = player
    port = free_port()
    vlc = broadcast(media_dir["short"], port, loop=True)
    relay = Relay(port)
    try:
        play(player, window, f"http://127.0.0.1:{relay.port}/live")
        wait_playing(player, window, sound, "the first picture and tone")
        # Only the end of a pass may stop the picture or the sound, and only until the reconnect
        # that follows; after it, they go on until the next pass ends, at least 10 s.
        first = plays = relay.play_count()
        since = time.monotonic()
        limit = since + PASSES * (LOOP_SECONDS + RESUME_TIMEOUT) + KEEPS_PLAYING
        while plays - first < PASSES - 1 or time.monotonic() < since + KEEPS_PLAYING:
            assert time.monotonic() < limit, f"{plays - first} reconnects in {PASSES} passes"
            problem = trouble(player, window, sound)
            if relay.play_count() > plays:
                # A pass ended and the player came back, whether or not this look fell on the gap.
                plays, since = relay.play_count(), time.monotonic()
                continue
            if problem is None:
                continue
            played = time.monotonic() - since
            wait_playing(player, window, sound, f"picture and tone after: {problem}")
            assert relay.play_count() > plays, f"{problem}, without a reconnect"
            assert plays == first or played >= KEEPS_PLAYING, \
                f"{problem} {played:.1f} s after reconnect {plays - first}"
            plays, since = relay.play_count(), time.monotonic()
    finally:
        relay.close()
        vlc.stop()


def test_our_server_restarted_under_an_mms_url_plays_on(player, sound):
    """Typed as mms://, the URL rolls over to the HTTP streaming protocol, also on reconnecting."""
    player, window = player
    port = free_port()
    server = StreamServer("--port", str(port), "--size", "320x240").start()
    try:
        play(player, window, f"mms://127.0.0.1:{port}/D11Cam4")
        wait_playing(player, window, sound, "the first picture and tone")
        # Gone at once, as a server goes when it crashes or its machine restarts. (Told to stop,
        # it ends its broadcast with an end frame, which the player takes as the end.)
        server.process.kill()
        server.process.wait(DEFAULT_TIMEOUT)
        server.stop()
        time.sleep(RESTART_GAP)
        server = StreamServer("--port", str(port), "--size", "320x240").start()
        wait_playing(player, window, sound, "picture and tone after the restart")
        keeps_playing(player, window, sound, KEEPS_PLAYING, "after the restart", server.plays)
        assert server.plays() >= 1
    finally:
        server.stop()


def test_a_file_on_a_web_server_stopped_mid_play_resumes_where_it_broke_off(player, sound, media_dir):
    player, window = player
    clip = media_dir["long"]
    web = Nginx(clip, rate=WEB_RATE).start()

    def rest_sent():
        answered = web.requests()
        return answered if any(asked for _, asked, _ in answered) else None
    try:
        play(player, window, web.url(os.path.basename(clip)))
        wait_playing(player, window, sound, "the first picture and tone")
        web.restart(RESTART_GAP)
        wait_playing(player, window, sound, "picture and tone after the restart")
        # nginx logs a transfer when it ends; a second resume would show below as a second 206.
        keeps_playing(player, window, sound, KEEPS_PLAYING, "after the restart", lambda: 0)
        answered = wait_until(rest_sent, DEFAULT_TIMEOUT, interval=0.5,
                              what="nginx to log the rest of the file as sent")
    finally:
        web.stop()
    # The rest asked for once, from inside the file, and sent to its end: resumed, not started over.
    # (Resumed at a wrong byte, the packets would have been broken from there on, and the picture
    # with them; the cut-off transfer itself is not logged.)
    resumed = [(asked, sent) for status, asked, sent in answered if asked is not None]
    assert len(resumed) == 1 and resumed[0][0].startswith("bytes="), answered
    start = int(resumed[0][0].removeprefix("bytes=").rstrip("-"))
    assert 0 < start and start + resumed[0][1] == os.path.getsize(clip), answered
    assert [status for status, asked, _ in answered if asked is not None] == [206], answered
