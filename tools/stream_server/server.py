"""The local stream server: live broadcasts, on-demand clips and plain files over HTTP on
127.0.0.1, in the streaming protocol's framing, plus misbehaving variants under /bad/ for the
reader's tests. GET /_log answers the requests seen so far as JSON, so tests can check what a
client asked for; GET /_edge where each running broadcast is: by kind, the monotonic time its
newest packet came ("at") and the stream's second it holds ("second").

Paths:
  /D11Cam4                        live, picture and sound (the player's initial URL)
  /live/audio, /live/video        live, one kind only
  <live path>?join=delta          the same, the client started between key frames
  <live path>?keys=none           the same, no picture marked as a key frame
  <live path>?keys=all            the same, every picture marked as a key frame
  <live path>?lag=MS              the same at its pace from the first packet that carries sound
                                  (no catch-up burst), and from 0.3 s on MS milliseconds behind it
                                  (a server that falls behind once the client plays)
  /live/mbr, /vod/mbr             three picture bitrates and two sound bitrates, mutually exclusive
  /live/steps, /file/steps.asf    picture and a tone that steps through steps.PITCHES, one a second
                                  (needs PyGObject), so that what is heard tells which second it is
  /vod/av, /vod/audio, /vod/video on demand: the clip from its start to its end, then $E
  /vod/v1                         on demand, with the first generation of both codecs
  /file/av.asf, ... .asf          the same clips as plain files, no framing
  /redirect/<path>                a 302 to /<path> (nest them for several hops)
  /playlist.asx[?target=/path]    a reference list whose first entry cannot be played
  /playlist.asx?entry=<url>       the same with <url> as its second entry
  /playlist.ini                   the "[Reference]" form
  /bad/<fault>                    truncated-header, garbage, oversize, unpadded, stall,
                                  stall-describe, disconnect, disconnect-once, trickle,
                                  redirect-loop, playlist-loop, html, change, reheader, end,
                                  end-error (the end frame with a reason that is no success),
                                  encrypted-video (the live stream, its picture marked encrypted),
                                  disconnect-vod-once (the clip, cut halfway on a client's first play),
                                  file-cut[?range=ignore] (the plain file, cut halfway unless a
                                  range is asked for)
  /bad/<hostile>[?options]        the live stream from a hostile server:
    nested-extensions[?depth=40000]   a header extension nested `depth` deep (46 bytes a level)
    short-stream-properties           a 24-byte stream-properties object at the very end of a
                                      header sent without its Data Object start
    exclusions[?count=20000]          127 streams and `count` exclusion objects, the header repeated
                                      every second in the play answer
    constant-timestamps[?budget=N]    after 3 s, packets all at one time an hour ahead, as fast
                                      as the client takes them, N bytes in all (default 384 MiB)
    oversized-padding[?size=S&budget=N]  a packet size of S (default 1 MiB); after 3 s, 23-byte
                                      packets that padding turns into S-byte payloads an hour
                                      ahead, until N padded bytes (default 384 MiB)
    tiny-payloads[?count=N]           a packet size of 64 KiB; after 3 s, a few good packets an
                                      hour ahead, then N 135-byte packets (default 10000) of one
                                      110-byte payload each, for both streams in turn, at that time
    starved-stream[?count=N]          a packet size of 64 KiB and, from the start, only N 135-byte
                                      packets (default 12000) for the sound stream, its time rising
                                      by 20 ms a packet: the picture stream never gets data
    below-preroll[?count=N]           the same for both streams, all at time 0, within the preroll
    chained-header[?route=file]       a few packets of the live stream, then, where the next packet
                                      belongs, a whole second header (Indeo 5 video, ATRAC3 sound,
                                      no packet count) with packets after it, split into $D frames
                                      of the packet size, then $E; with route=file the same as a
                                      plain file whose header counts no packets
    huge-picture[?width=W&height=H]   the live stream, its picture declared as W x H (8000 x 8000)
    one-packet[?hold=MS]              every play answered with the header and the live stream's
                                      next data packet, then closed (after MS milliseconds): a
                                      client that took one packet for a pass comes back at once,
                                      and no picture is ever whole
  The log entry of a flood counts what it sent in "flooded" (padded packets at their padded size),
  says in "flood_from" how many bytes of the answer came before it, and "flood_done" at its end.

Every log entry names the client's port ("client_port"), counts the bytes written in its answer so
far in "sent" (headers included) and the live stream's packets in "packets", and says how the
answer ended in "ended": null while it goes on, "complete" once all of it was written, "closed"
when the client went away first. A test waits on these instead of guessing how long an answer
takes.
"""

import argparse
import http.server
import itertools
import json
import signal
import sys
import threading
import time
import urllib.parse

from . import media, mmsh
from .modes_hostile import FAULTS, HOSTILE, HostileModes
from .modes_live import LIVE_PATHS, LiveModes
from .modes_on_demand import FILE_PATHS, VOD_PATHS, OnDemandModes


PATTERNS = ("smpte", "smpte75", "checkers-8", "red", "green", "blue", "white", "black")


class Library:
    """The sources by kind, created on first use; the default live one starts at once."""

    def __init__(self, options):
        self.options = options
        self._lock = threading.Lock()
        self._live = {}
        self._clips = {}
        self.log = []
        self.dropped_once = set()
        self.counter = itertools.count(1)
        self.begun = time.monotonic()  # passes (--pass-seconds) count from here

    def profile(self, kind, seconds=None):
        o = self.options
        if kind == "mbr":
            return media.Profile(320, 240, o.fps, media.MBR_VIDEO_BITRATES,
                                 media.MBR_AUDIO_BITRATES, seconds)
        if kind == "v1":  # the first generation of both codecs
            return media.Profile(o.width, o.height, o.fps, (media.VIDEO_BITRATE,), (media.AUDIO_BITRATE,),
                                 seconds, o.pattern, ("avenc_wmv1", "avenc_wmav1"))
        video = (media.VIDEO_BITRATE,) if kind in ("av", "video", "steps") else ()
        audio = (media.AUDIO_BITRATE,) if kind in ("av", "audio", "steps") else ()
        tone = "steps" if kind == "steps" else "steady"
        return media.Profile(o.width, o.height, o.fps, video, audio, seconds, o.pattern, tone=tone)

    def live(self, kind):
        with self._lock:
            if kind not in self._live:
                self._live[kind] = media.LiveSource(self.profile(kind), self.options.preroll)
            source = self._live[kind]
        source.start()
        return source

    def clip(self, kind):
        with self._lock:
            if kind not in self._clips:
                self._clips[kind] = media.Clip(self.profile(kind, self.options.clip_seconds))
            return self._clips[kind]

    def edges_json(self):
        """Where each live broadcast that runs is (LiveSource.edge), by kind."""
        with self._lock:
            sources = dict(self._live)
        edges = {kind: source.edge() for kind, source in sources.items()}
        return json.dumps({kind: {"at": edge[0], "second": edge[1]} for kind, edge in edges.items() if edge})

    def log_json(self):
        with self._lock:
            return json.dumps(self.log)

    def record(self, entry):
        with self._lock:
            entry["index"] = len(self.log)
            self.log.append(entry)

    def stop(self):
        with self._lock:
            sources = list(self._live.values())
        for source in sources:
            source.stop()


# One mixin per family of answers (live, on demand, failing and hostile), as the reader has one
# driver per source kind; the routes and the plain HTTP answers stay here.
class Handler(LiveModes, OnDemandModes, HostileModes, http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "zavuveraz-stream-server/1.0"
    library: Library = None  # set by the server
    unmark_keys = False  # ?keys=none on a live path
    mark_keys = False  # ?keys=all on a live path
    lag_ms = 0  # ?lag=MS on a live path

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        if self.library.options.verbose:
            super().log_message(format, *args)

    def do_GET(self):  # noqa: N802 (the base class's name)
        url = urllib.parse.urlsplit(self.path)
        path = url.path.strip("/")
        pragmas = self.headers.get_all("Pragma") or []
        play = any("xplaystrm=1" in p.replace(" ", "").lower() for p in pragmas)
        # Every key is there from the start: the log is turned into JSON while answers run, and a
        # key added meanwhile would change the size of a dict being read.
        self.entry = {"path": "/" + path, "query": url.query, "pragma": pragmas,
                      "kind": "play" if play else "describe", "client_guid": _client_guid(pragmas),
                      "user_agent": self.headers.get("User-Agent", ""), "time": time.time(),
                      "client_port": self.client_address[1], "selected": None, "sent": 0, "ended": None,
                      "packets": 0, "flood_from": None, "flooded": 0, "flood_done": False,
                      "first_packet": None, "index": None}
        if path == "_log":
            return self._send_body(200, "application/json", self.library.log_json().encode())
        if path == "_edge":
            return self._send_body(200, "application/json", self.library.edges_json().encode())
        self.entry["selected"] = _sorted_or_none(mmsh.parse_selection(pragmas))
        self.wfile = _CountingWriter(self.wfile, self.entry)
        self.library.record(self.entry)
        try:
            self._route(path, url.query, play)
            self.wfile.flush()
            self.entry["ended"] = "complete"
        except (BrokenPipeError, ConnectionResetError, TimeoutError):
            self.entry["ended"] = "closed"

    def _route(self, path, query, play):
        if path in LIVE_PATHS:
            params = urllib.parse.parse_qs(query)
            self.unmark_keys = params.get("keys") == ["none"]
            self.mark_keys = params.get("keys") == ["all"]
            between = params.get("join") == ["delta"]
            self.lag_ms = int(params.get("lag", ["0"])[0])
            return self._serve_live(self.library.live(LIVE_PATHS[path]), play, between_key_frames=between)
        if path in VOD_PATHS:
            return self._serve_clip(self.library.clip(VOD_PATHS[path]), play)
        if path in FILE_PATHS:
            data = self.library.clip(FILE_PATHS[path]).load()[2]
            return self._send_body(200, "video/x-ms-asf", data)
        if path.startswith("redirect/"):
            return self._redirect("/" + path[len("redirect/"):])
        if path == "playlist.asx":
            params = urllib.parse.parse_qs(query)
            port = self.server.server_address[1]
            target = params.get("entry", [f"mmsh://127.0.0.1:{port}" + params.get("target", ["/D11Cam4"])[0]])[0]
            return self._send_body(200, "video/x-ms-asf", self._asx(target))
        if path == "playlist.ini":
            ref = f"http://127.0.0.1:{self.server.server_address[1]}/D11Cam4?MSWMExt=.asf"
            return self._send_body(200, "video/x-ms-asf", f"[Reference]\r\nRef1={ref}\r\n".encode())
        if path.startswith("bad/") and path[4:] in FAULTS:
            return self._serve_fault(path[4:], play)
        if path.startswith("bad/") and path[4:] in HOSTILE:
            return self._serve_hostile(path[4:], urllib.parse.parse_qs(query), play)
        self._send_body(404, "text/html", b"<html><body>404 Not Found</body></html>")

    # Plain HTTP answers

    def _send_body(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def _asx(self, target):
        port = self.server.server_address[1]
        # The first entry cannot be played here: the reader must go on to the next one.
        return (f'<ASX version="3.0">\r\n<Title>Test</Title>\r\n'
                f'<Entry><Ref href="rtsp://127.0.0.1:{port}/none"/></Entry>\r\n'
                f'<Entry><REF HREF="{target}"/></Entry>\r\n'
                f"</ASX>\r\n").encode()

    # Streaming protocol answers

    def _start_mmsh(self, live, play):
        self.send_response(200)
        content_type = "application/x-mms-framed" if play else "application/vnd.ms.wms-hdr.asfv1"
        self.send_header("Content-Type", content_type)
        self.send_header("Pragma", "no-cache")
        self.send_header("Pragma", f"client-id={next(self.library.counter)}")
        self.send_header("Pragma", 'features="broadcast"' if live else 'features="seekable"')
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()


class _CountingWriter:
    """The answer's stream, counting in the log entry what was written to the client."""

    def __init__(self, stream, entry):
        self._stream = stream
        self._entry = entry

    def write(self, data):
        written = self._stream.write(data)
        self._entry["sent"] += len(data)
        return written

    def flush(self):
        self._stream.flush()

    def __getattr__(self, name):
        return getattr(self._stream, name)


def _client_guid(pragmas):
    for pragma in pragmas:
        for token in pragma.split(","):
            name, _, value = token.strip().partition("=")
            if name.lower() == "xclientguid":
                return value
    return ""


def _sorted_or_none(numbers):
    return None if numbers is None else sorted(numbers)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Serves generated ASF streams on 127.0.0.1.")
    parser.add_argument("--port", type=int, default=48080, help="0 picks a free port")
    parser.add_argument("--size", default="640x480", help="picture size, e.g. 1280x720")
    parser.add_argument("--fps", type=int, default=25)
    # A second server with another picture lets a test tell two streams apart on the screen.
    parser.add_argument("--pattern", default="smpte", choices=PATTERNS,
                        help="the picture (a test pattern's name); default smpte")
    parser.add_argument("--preroll", type=int, default=500, help="live preroll in milliseconds")
    parser.add_argument("--clip-seconds", type=float, default=4.0, help="length of on-demand clips")
    parser.add_argument("--lazy", action="store_true", help="start the default live stream on first use")
    # A client's describe has a time limit; on a busy machine encoding a clip on first use can take
    # longer than that.
    parser.add_argument("--clips", default="", metavar="KIND,...",
                        help=f"encode these on-demand clips before listening ({', '.join(VOD_PATHS.values())})")
    parser.add_argument("--pass-seconds", type=float, default=0.0,
                        help="end every live play connection at each multiple of this many seconds, "
                             "as a server looping a file drops its clients after each pass")
    parser.add_argument("--verbose", action="store_true")
    options = parser.parse_args(argv)
    try:
        width, height = (int(v) for v in options.size.lower().split("x"))
    except ValueError:
        parser.error("--size must look like 640x480")
    if not (16 <= width <= 4096 and 16 <= height <= 4096) or width % 2 or height % 2:
        parser.error("--size must be even and between 16 and 4096")
    options.width, options.height = width, height
    options.clips = [kind for kind in options.clips.split(",") if kind]
    unknown = set(options.clips) - set(VOD_PATHS.values())
    if unknown:
        parser.error(f"--clips: no such clip: {', '.join(sorted(unknown))}")
    return options


def main(argv=None):
    options = parse_arguments(sys.argv[1:] if argv is None else argv)
    library = Library(options)
    Handler.library = library
    server = Server(("127.0.0.1", options.port), Handler)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    threading.Thread(target=server.serve_forever, name="http", daemon=True).start()
    if not options.lazy:
        library.live("av")
    encoders = [threading.Thread(target=library.clip(kind).load) for kind in options.clips]
    for encoder in encoders:
        encoder.start()
    for encoder in encoders:
        encoder.join()
    print(f"listening on 127.0.0.1:{server.server_address[1]}", flush=True)
    while not stop.wait(0.5):
        pass
    server.shutdown()
    server.server_close()
    library.stop()
    return 0
