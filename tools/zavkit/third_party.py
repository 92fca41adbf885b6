"""Servers and encoders that others wrote, from Debian's packages, for the end-to-end tests: ASF
clips made at test time with ffmpeg's encoders, VLC broadcasting a clip (the streaming protocol,
`mmsh`) or sending it over plain HTTP, and web servers serving files (Python's own and nginx).
Everything listens on 127.0.0.1 and is stopped again by stop() (or the with-block); every wait is
bounded.

A program that is not installed fails the test with the Debian package that brings it."""

import hashlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from zavkit.streams import free_port
from zavkit.waits import DEFAULT_TIMEOUT, wait_until

ENCODE_TIMEOUT = 120
# VLC refuses to run as root; tests that run as root start it as this user and group.
UNPRIVILEGED = ("nobody", "nogroup")


def require(program, package):
    """The path of `program`; fails the test, naming `package`, when it is not installed."""
    found = shutil.which(program)
    if not found:
        pytest.fail(f"{program} is not installed: install the Debian package {package} "
                    f"(it is in scripts/packages-test.txt)", pytrace=False)
    return found


def _listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def _shared_dir(prefix):
    """A fresh folder that an unprivileged user may read."""
    folder = Path(tempfile.mkdtemp(prefix=prefix))
    os.chmod(folder, 0o755)
    return folder


def clip_name(**params):
    """The file name a clip of these make_clip parameters has in the shared media folder."""
    return hashlib.sha1(repr(sorted(params.items())).encode()).hexdigest()[:16] + ".asf"


def make_clip(path, video=None, audio=None, size=(320, 240), seconds=30, gop_seconds=1.0,
              audio_first=False, video_tag=None, tone=440, video_bitrate="600k"):
    """Writes an ASF file with ffmpeg: `video` (an ffmpeg encoder: wmv1, wmv2, msmpeg4v2,
    msmpeg4, mpeg4) shows colour bars of `size` with a key frame every `gop_seconds`; `audio`
    (wmav1, wmav2, libmp3lame) is a `tone` Hz sine. Either may be None. `audio_first` lists the
    sound as the first stream; `video_tag` overrides the FourCC. Returns the path, or that of the
    same clip already made by the build into ZAV_MEDIA_DIR (tests/e2e/make_media.py)."""
    params = dict(video=video, audio=audio, size=tuple(size), seconds=seconds, gop_seconds=gop_seconds,
                  audio_first=audio_first, video_tag=video_tag, tone=tone, video_bitrate=video_bitrate)
    shared = Path(os.environ.get("ZAV_MEDIA_DIR") or "/nonexistent") / clip_name(**params)
    if shared.is_file():
        return shared
    ffmpeg = require("ffmpeg", "ffmpeg")
    assert video or audio
    inputs, maps, codecs = [], [], []
    streams = []
    if video:
        streams.append(("v", ["-f", "lavfi", "-i",
                              f"smptebars=size={size[0]}x{size[1]}:rate=25:duration={seconds}"],
                        ["-c:v", video, "-b:v", video_bitrate, "-g", str(max(1, int(gop_seconds * 25))),
                         *(["-vtag", video_tag] if video_tag else [])]))
    if audio:
        streams.append(("a", ["-f", "lavfi", "-i",
                              f"sine=frequency={tone}:sample_rate=44100:duration={seconds}"],
                        ["-c:a", audio, "-b:a", "64k", "-ac", "2"]))
    if audio_first:
        streams.reverse()
    for index, (kind, source, codec) in enumerate(streams):
        inputs += source
        maps += ["-map", f"{index}:{kind}"]
        codecs += codec
    path = Path(path)
    subprocess.run([ffmpeg, "-hide_banner", "-loglevel", "error", "-y", *inputs, *maps, *codecs,
                    "-f", "asf", str(path)],
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=ENCODE_TIMEOUT, check=True)
    return path


class _Server:
    """A child process serving on a free port of 127.0.0.1."""

    def __init__(self):
        self.process = None
        self.port = None
        self.dir = None
        self.log = None

    def _start(self, command, what, env=None):
        self.log = open(self.dir / "server.log", "wb")
        self.process = subprocess.Popen(command, cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)

        def up():
            if self.process.poll() is not None:
                raise RuntimeError(f"{what} ended at start-up: {self.output()[-2000:]}")
            return _listening(self.port)
        wait_until(up, DEFAULT_TIMEOUT, interval=0.1, what=f"{what} to listen on port {self.port}")
        return self

    def output(self):
        try:
            return (self.dir / "server.log").read_text(errors="replace")
        except OSError:
            return ""

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        if self.log:
            self.log.close()
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Vlc(_Server):
    """VLC (vlc-bin, vlc-plugin-base) playing `clip` once into a stream on 127.0.0.1, as an
    unprivileged user. `mode` "mmsh": a live broadcast in the streaming protocol's framing;
    "http": the ASF file sent over plain HTTP as it plays. `options`: more VLC options, e.g.
    "--sout-asf-packet-size=800" or "--loop". `port`: a fixed port (a free one when None), so
    that a restarted server comes back where it was."""

    def __init__(self, clip, mode="mmsh", options=(), port=None):
        super().__init__()
        self.clip = Path(clip)
        self.mode = mode
        self.options = list(options)
        self.fixed_port = port
        self.path = "/live" if mode == "mmsh" else "/stream.asf"

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}{self.path}"

    def start(self):
        vlc = require("cvlc", "vlc-bin")
        self.dir = _shared_dir("zav-vlc-")
        clip = self.dir / self.clip.name
        shutil.copyfile(self.clip, clip)
        os.chmod(clip, 0o644)
        self.port = self.fixed_port or free_port()
        access, mux = ("mmsh", "asfh") if self.mode == "mmsh" else ("http", "asf")
        command = [vlc, "-I", "dummy", "--no-video-title-show", *self.options, str(clip),
                   "--sout", f"#std{{access={access},mux={mux},dst=127.0.0.1:{self.port}{self.path}}}"]
        env = dict(os.environ, HOME=str(self.dir))
        if os.geteuid() == 0:
            user, group = UNPRIVILEGED
            command = [require("setpriv", "util-linux"), f"--reuid={user}", f"--regid={group}",
                       "--clear-groups", *command]
        try:
            return self._start(command, "VLC", env)
        except (TimeoutError, RuntimeError) as error:
            # Its stream outputs and muxers are plugins of their own package.
            pytest.fail(f"VLC did not serve the stream ({error}); is the Debian package "
                        f"vlc-plugin-base installed?\n{self.output()[-2000:]}", pytrace=False)


    def wait_stream(self):
        """Returns once VLC serves its stream's header: it listens before it has one, and a join
        timed from its start would fall wherever a slow start put it in the stream."""
        wait_until(lambda: serves_stream(self.port, self.path, framed=self.mode == "mmsh"), DEFAULT_TIMEOUT,
                   interval=0.1, what="VLC to serve its stream header")
        return self


ASF_HEADER_GUID = bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c")


def serves_stream(port, path, framed=True):
    """True when a request for `path` on 127.0.0.1:`port` is answered with a stream header: a
    header frame ($H) in the streaming protocol's framing, else the ASF Header Object itself."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as connection:
            connection.sendall(f"GET {path} HTTP/1.0\r\nAccept: */*\r\nUser-Agent: NSPlayer/7.10.0.3059\r\n"
                               "Pragma: no-cache,rate=1.000000,request-context=1\r\n\r\n".encode())
            wanted = 2 if framed else 16
            answer = b""
            while b"\r\n\r\n" not in answer or len(answer) < answer.index(b"\r\n\r\n") + 4 + wanted:
                chunk = connection.recv(4096)
                if not chunk:
                    break
                answer += chunk
            head, _, body = answer.partition(b"\r\n\r\n")
            if not (head.startswith(b"HTTP/1.") and b" 200 " in head.split(b"\r\n")[0]):
                return False
            return body[:2] == b"$H" if framed else body[:16] == ASF_HEADER_GUID
    except OSError:
        return False


class WebServer(_Server):
    """Python's own web server (`python3 -m http.server`) serving the files given."""

    def __init__(self, *files):
        super().__init__()
        self.files = [Path(f) for f in files]

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"

    def start(self):
        self.dir = _shared_dir("zav-web-")
        for f in self.files:
            shutil.copyfile(f, self.dir / f.name)
        self.port = free_port()
        return self._start([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(self.port)],
                           "the web server")


class Nginx(_Server):
    """nginx (nginx-light) serving the files given as a web server on the Internet would: HTTP/1.1,
    ranges, keep-alive. `rate`: bytes per second per connection, 0 for no limit. It logs each
    request's status, asked range and bytes sent (requests()). restart() stops it at once, cutting
    off every transfer, and starts it again on the same port after `away` seconds."""

    LOG_FORMAT = "$status|$http_range|$body_bytes_sent"

    def __init__(self, *files, rate=0):
        super().__init__()
        self.files = [Path(f) for f in files]
        self.rate = rate

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/files/{name}"

    def start(self):
        self.dir = _shared_dir("zav-nginx-")
        files = self.dir / "files"
        files.mkdir()
        for f in self.files:
            shutil.copyfile(f, files / f.name)
        self.port = free_port()
        # Everything it writes stays in its folder: it runs as whoever runs the tests.
        for temp in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
            (self.dir / temp).mkdir()
        (self.dir / "nginx.conf").write_text(f"""
daemon off;
master_process off;
pid {self.dir}/nginx.pid;
error_log stderr;
events {{ worker_connections 64; }}
http {{
    log_format ranges "{self.LOG_FORMAT}";
    access_log {self.dir}/access.log ranges;
    client_body_temp_path {self.dir}/body;
    proxy_temp_path {self.dir}/proxy;
    fastcgi_temp_path {self.dir}/fastcgi;
    uwsgi_temp_path {self.dir}/uwsgi;
    scgi_temp_path {self.dir}/scgi;
    types {{ video/x-ms-asf asf; }}
    server {{
        listen 127.0.0.1:{self.port};
        root {self.dir};
        limit_rate {self.rate};
    }}
}}
""")
        return self._launch()

    def _launch(self):
        nginx = shutil.which("nginx", path=os.environ.get("PATH", "") + ":/usr/sbin")
        if not nginx:
            require("nginx", "nginx-light")
        return self._start([nginx, "-e", "stderr", "-p", str(self.dir), "-c", str(self.dir / "nginx.conf")],
                           "nginx")

    def restart(self, away):
        self.process.terminate()  # its fast shutdown: transfers end at once, unlogged
        self.process.wait(DEFAULT_TIMEOUT)
        self.log.close()
        time.sleep(away)
        return self._launch()

    def requests(self):
        """(status, asked range or None, bytes sent) of each request answered so far."""
        entries = []
        for line in (self.dir / "access.log").read_text().splitlines():
            status, asked, sent = line.split("|")
            entries.append((int(status), None if asked == "-" else asked, int(sent)))
        return entries


__all__ = ["require", "make_clip", "clip_name", "Vlc", "WebServer", "Nginx", "free_port", "serves_stream"]
