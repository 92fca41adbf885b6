"""Streams that others wrote, served by others: ffmpeg's encoders and muxer make the clips at test
time, and VLC (a live broadcast in the streaming protocol, and the file sent over plain HTTP as it
plays) or a web server (Python's own, HTTP/1.0; nginx, HTTP/1.1 with ranges and keep-alive) serves
them on 127.0.0.1. For each case the player, driven as a user drives it, shows the colour bars
filling the video area and plays the 440 Hz tone.

Live cases join the broadcast a while after it started, between key frames, so the player's first
packet is not a key frame. One player serves every case: each press of Play starts over.

Where the next key frame is seconds away at the join, the sound must start before the picture
instead of waiting for it. First-picture and first-sound times, and the silent part of the first
half-second of sound, are written to e2e-interop.txt in the build folder; no test asserts a time."""

import threading
import time
from dataclasses import dataclass, field

import pytest

from zavkit.paths import artifact_dir, build_dir
from zavkit.pictures import is_black, shows_pattern, write_png
from zavkit.player import Player, area_pixels, play
from zavkit.sound import dominant_frequency, is_silent, tone_strength
from zavkit.third_party import Nginx, Vlc, WebServer, make_clip
from zavkit.waits import wait_until

TONE = 440
# The strongest frequency of 1 s of the null sink's 48 kHz monitor, measured over every case here:
# 437 to 443 Hz (a second that holds a start or an underrun smears the peak). 6 Hz leaves room
# without letting a tone a semitone away (415 or 466 Hz) pass.
TONE_BOUND_HZ = 6
# The longest key-frame distance below is 10 s; with the preroll and a slow machine a picture that
# has not come within this long never will.
PICTURE_TIMEOUT = 45
SOUND_TIMEOUT = 30
# The first stretch of sound after a join whose silent 10 ms blocks the table notes.
START_SECONDS = 0.5


@dataclass(frozen=True)
class Case:
    name: str
    server: str                  # "vlc-live", "vlc-http", "web", "nginx"
    video: str = None            # ffmpeg encoder
    audio: str = None
    size: tuple = (320, 240)
    audio_first: bool = False
    gop_seconds: float = 1.0
    join_after: float = 0.0      # seconds between the server's first header and the press of Play
    video_tag: str = None
    vlc_options: tuple = field(default_factory=tuple)
    # The next key frame is seconds away at the join: the sound must not wait for it.
    sound_before_picture: bool = False


CASES = [
    # The live broadcasts of the report: MPEG-4 part 2 (MP4S) with WMA2 listed first, joined
    # between key frames that are seconds apart.
    Case("live-mp4s-wma2-audio-first", "vlc-live", "mpeg4", "wmav2", (322, 242), True, 10.0, 1.5, "MP4S",
         sound_before_picture=True),
    Case("live-wmv2-wma2", "vlc-live", "wmv2", "wmav2", gop_seconds=2.0, join_after=1.3),
    Case("live-wmv1-wma1", "vlc-live", "wmv1", "wmav1", (176, 144), gop_seconds=2.0, join_after=2.1),
    Case("live-msmpeg4v3-mp3", "vlc-live", "msmpeg4", "libmp3lame", (352, 262), True, 3.0, 1.7),
    Case("live-msmpeg4v2-video-only", "vlc-live", "msmpeg4v2", None, (330, 250), gop_seconds=3.0, join_after=1.1),
    Case("live-wma2-audio-only", "vlc-live", None, "wmav2", join_after=1.0),
    # Packet sizes far from VLC's usual 4096 bytes.
    Case("live-mpeg4-small-packets", "vlc-live", "mpeg4", "wmav1", gop_seconds=2.0, join_after=1.4,
         vlc_options=("--sout-asf-packet-size=800",)),
    Case("live-wmv2-large-packets", "vlc-live", "wmv2", "wmav2", (640, 360), True, 2.0, 1.4,
         vlc_options=("--sout-asf-packet-size=16000",)),
    Case("http-wmv2-wma2-audio-first", "vlc-http", "wmv2", "wmav2", (322, 242), True, 2.0, 1.6),
    Case("http-mpeg4-video-only", "vlc-http", "mpeg4", None, gop_seconds=2.0, join_after=1.2),
    Case("web-msmpeg4v3-mp3-audio-first", "web", "msmpeg4", "libmp3lame", (330, 250), True),
    Case("web-wmv1-wma1", "web", "wmv1", "wmav1", (176, 144)),
    Case("nginx-mpeg4-wma2", "nginx", "mpeg4", "wmav2", (322, 242)),
    Case("nginx-mp3-audio-only", "nginx", None, "libmp3lame"),
]

RESULTS = []


@pytest.fixture(scope="module")
def session(screen, sound):
    """One player for every case, started again only when one ended it."""
    state = {"screen": screen, "sound": sound, "player": None, "window": None}

    def player():
        if state["player"] is None or state["player"].process.poll() is not None:
            if state["player"]:
                state["player"].stop()
            state["player"] = Player(screen, pulse=sound).start()
            state["window"] = state["player"].shown_window()
        return state["player"], state["window"]

    state["get"] = player
    try:
        yield state
    finally:
        if state["player"]:
            state["player"].stop()
        write_table()


def write_table():
    # From the press of Play to the colour bars in the area and to the tone on the sink (found in
    # half-second stretches); the tone's frequency once the picture shows.
    lines = [f"{'case':34} {'server':9} {'video':11} {'audio':11} {'picture':>8} {'sound':>8} {'tone':>7} "
             f"{'start gap':>9}"]
    for r in RESULTS:
        lines.append(f"{r['name']:34} {r['server']:9} {r['video'] or '-':11} {r['audio'] or '-':11} "
                     f"{r['picture']:>8} {r['sound']:>8} {r['tone']:>7} {r['gap']:>9}")
    (artifact_dir() / "e2e-interop.txt").write_text("\n".join(lines) + "\n")


def clip_params(case):
    return dict(video=case.video, audio=case.audio, size=case.size, seconds=40,
                gop_seconds=case.gop_seconds, audio_first=case.audio_first, video_tag=case.video_tag,
                tone=TONE)


@pytest.fixture(scope="module")
def clips(tmp_path_factory):
    """Each case's clip: made once per build (ZAV_MEDIA_DIR), else here."""
    folder = tmp_path_factory.mktemp("clips")
    made = {}

    def clip(case):
        key = tuple(clip_params(case).items())
        if key not in made:
            made[key] = make_clip(folder / f"{case.name}.asf", **clip_params(case))
        return made[key]
    return clip


WEB_SERVERS = {"web": WebServer, "nginx": Nginx}


def serve(case, clip):
    if case.server in WEB_SERVERS:
        server = WEB_SERVERS[case.server](clip).start()
        return server, server.url(clip.name)
    server = Vlc(clip, "mmsh" if case.server == "vlc-live" else "http", case.vlc_options).start()
    try:
        server.wait_stream()
    except TimeoutError:
        server.stop()
        raise
    return server, server.url


def wait_picture(player, window):
    def ready():
        rect, pixels = area_pixels(player, window)
        return (pixels,) if shows_pattern(pixels, rect) else None
    return wait_until(ready, PICTURE_TIMEOUT, interval=0.1, what="the colour bars in the video area")[0]


class ToneListener:
    """Listens to the null sink from the press of Play on, in half-second stretches, and notes
    when the tone first dominates one: the sound's start, found while the picture is waited for."""

    def __init__(self, sound):
        self.sound = sound
        self.heard_at = None
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self, started):
        self.started = started
        self.thread.start()
        return self

    def _run(self):
        deadline = self.started + SOUND_TIMEOUT
        while not self.stop.is_set() and time.monotonic() < deadline:
            if tone_strength(self.sound.record(0.5), TONE) > 0.5:
                self.heard_at = time.monotonic() - self.started
                return

    def wait(self, expect_tone=True):
        """When the tone was first heard (seconds after Play), None if not; without `expect_tone`
        it stops listening now instead of waiting for one."""
        if not expect_tone:
            self.stop.set()
        self.thread.join(SOUND_TIMEOUT + 10)
        self.stop.set()
        return self.heard_at


@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_plays_what_a_third_party_server_sends(case, session, clips, recorder):
    player, window = session["get"]()
    sound = session["sound"]
    clip = clips(case)
    server, url = serve(case, clip)
    result = {"name": case.name, "server": case.server, "video": case.video, "audio": case.audio,
              "picture": "-", "sound": "-", "tone": "-", "gap": "-"}
    RESULTS.append(result)
    listener = ToneListener(sound)
    try:
        time.sleep(case.join_after)
        started = time.monotonic()
        play(player, window, url)
        listener.start(started)
        if case.video:
            pixels = wait_picture(player, window)
            result["picture"] = f"{time.monotonic() - started:.2f}s"
            write_png(build_dir() / f"e2e-interop-{case.name}.png", pixels)
        heard = listener.wait(expect_tone=bool(case.audio))
        if case.audio:
            assert heard is not None, f"no {TONE} Hz tone on the sink within {SOUND_TIMEOUT} s"
            result["sound"] = f"{heard:.2f}s"
            # Still there, at its pitch, once the picture shows.
            frequency = dominant_frequency(sound.record(1.0))
            if frequency == 0.0:
                # A silent second is a wait for data (late packets of a low-rate broadcast on a
                # busy machine): the sound goes on after it, and its pitch is what counts.
                frequency = dominant_frequency(sound.record(3.0))
            result["tone"] = f"{frequency:.0f}Hz"
            assert abs(frequency - TONE) <= TONE_BOUND_HZ
            if case.sound_before_picture:
                assert heard < float(result["picture"][:-1]), "the sound waited for the picture"
            # Noted, not asserted: how much of the join's first half-second is silent. The reader's
            # lead keeps it at zero for VLC's bursts at the usual rates (test_playback holds it to
            # that with a stream that lags); a broadcast whose packets each span more than the lead,
            # as VLC's 4 KB ones do at 100 kbit/s (a third of a second), may still stutter.
            result["gap"] = f"{recorder.start_gap_ms(started, START_SECONDS, SOUND_TIMEOUT):.0f}ms"
        else:
            assert heard is None and is_silent(sound.record(0.5)), "a stream without sound made some"
        if not case.video:
            rect, pixels = area_pixels(player, window)
            assert is_black(pixels, rect), "a stream without a picture showed one"
        assert player.process.poll() is None, "the player ended"
        assert not player.dialogs(), "the player showed an error"
    finally:
        server.stop()
