"""The weather table: our player and the peers (default settings) each play a broadcast whose tone
steps through a pitch a second (VLC looping the stream server's clip of it, or the stream server's
own broadcast of it), through the kit's weather relay, for a minute
after their first sound, on the same links with the same seeded schedule of stalls: a clear link,
a Wi-Fi-like one, a far server and a narrow one. Per link and player: first picture and first
sound after the start, the gaps in the tone (30 ms or more without it), silent ms in all, the
longest, the gaps after the first ten seconds, and how far behind the broadcast's live edge the
player is at the end of the minute (from the step it plays and where the broadcast is)."""

import dataclasses
import socket
import struct
import threading
import time
import urllib.request

from stream_server import asf
from stream_server.steps import PITCHES
from zavkit.sound import gap_figures, gaps, steps_heard
from zavkit.streams import broadcast_edge, seconds_behind
from zavkit.waits import wait_until
from zavkit.weather import WeatherRelay

from . import report
from .players import PEERS, OURS_NAME, OurWindow
from .runner import FIRST_LIMIT, Runner
from .streams import LIVE_PATH, StreamServer, VlcBroadcast

SIZE = "640x480"
PATH = "/live/steps"
SEED = 1
# The broadcast's average rate with its framing (1 Mbit/s of picture, 64 kbit/s of sound).
STREAM_KBIT = 1100
LINKS = (  # name, the relay's weather
    ("clear", {}),
    ("Wi-Fi-like", dict(delay_ms=30, stalls="250-700/3000-7000")),
    ("far server", dict(delay_ms=120, rate_kbit=3000, stalls="500-1400/4000-9000")),
    ("narrow", dict(delay_ms=20, rate_kbit=2 * STREAM_KBIT)),
)
PLAYERS = ("ffplay default", "mpv default", "vlc default")
SETTLING = 10.0    # s after the first sound in which a gap is forgiven by the Wi-Fi goal
# The most a player should fall behind the live edge: the lead's ceiling, this broadcast's 0.5 s
# preroll clamped to 1 to 5 s, plus the join's start at the newest key frame (one a second).
BEHIND_GOAL = 1.0 + 1.0
GAP_GOALS = {"Wi-Fi-like": 1, "far server": 2, "narrow": 1}   # gaps in the minute, at most
LIVE_SOUND_GOAL_MS = 350.0   # our first sound after Play on VLC's broadcast, as fast as before


@dataclasses.dataclass
class Row:
    link: str
    player: str
    first_picture_ms: float = None
    first_sound_ms: float = None
    gaps: int = None
    silent_ms: int = None
    longest_ms: int = None
    late_gaps: int = None        # gaps after the first SETTLING s
    behind_s: float = None
    connections: int = None      # through the relay: describe, play, reconnects
    note: str = ""


class WeatherRunner(Runner):
    """One player on one link: the relay in front of the server, the player started on it, then
    the minute after its first sound."""

    def Run(self, link, weather, label, peer, ours, broadcast, user_home, seconds):
        self._WaitQuiet()
        row = Row(link, label)
        with WeatherRelay(broadcast.port, seed=SEED, **weather) as relay:
            proc = None
            try:
                proc, start = self._Start(peer, ours, relay, broadcast.path, user_home)
                memory = _NoMemory()
                picture, sound = self._WaitFirst(proc, start, memory, draws=True)
                row.first_picture_ms = None if picture is None else 1000 * (picture - start)
                row.first_sound_ms = None if sound is None else 1000 * (sound - start)
                if sound is None:
                    row.note = "exited" if proc.poll() is not None else "no sound within the limit"
                    return row
                self._Listen(row, sound, seconds, broadcast)
                row.connections = len(relay.connections())
            except (RuntimeError, OSError) as error:  # OSError: a player that is not installed
                row.note = str(error)
            finally:
                if proc is not None:
                    self.children_.Stop(proc)
                self.recorder_.forget(time.monotonic())
        return row

    def _Start(self, peer, ours, relay, path, user_home):
        if peer is None:
            env = self.session_.Env()
            proc = self.children_.Spawn([ours], env=env)
            window = OurWindow(self.session_.x, proc)
            window.TypeUrl(relay.url(path))
            return proc, window.PressPlay()
        env = self.session_.Env(home=user_home if peer.needs_user else None)
        url = f"{peer.live_scheme}://127.0.0.1:{relay.port}{path}"
        start = time.monotonic()
        return self.children_.Spawn(peer.Command(url, env), env=env), start

    def _Listen(self, row, onset, seconds, broadcast):
        def Recorded():
            samples = self.recorder_.stretch(onset, seconds)
            return (samples,) if samples.size >= int(seconds * 48000) else None
        found = wait_until(Recorded, seconds + FIRST_LIMIT, 0.5, required=False)
        if found is None:
            row.note = "the recording fell short"
            return
        samples = found[0]
        heard_gaps = gaps(samples)
        row.gaps, row.silent_ms, row.longest_ms = gap_figures(heard_gaps)
        row.late_gaps = sum(1 for start, length in heard_gaps if start + length > SETTLING)
        runs = steps_heard(samples, PITCHES, block_seconds=0.02)
        if runs:
            row.behind_s = seconds_behind(runs, len(PITCHES), onset, broadcast.Edge())


class _NoMemory:
    """The memory sampler Runner._WaitFirst feeds: the weather table keeps no memory figures."""

    def Sample(self):
        pass


def Contenders(keep):
    """(label, peer) for ours (peer None) and the peers of the table, as --players keeps them."""
    if not keep or OURS_NAME in keep:
        yield OURS_NAME, None
    for peer in PEERS:
        if peer.label in PLAYERS and (not keep or peer.name in keep):
            yield peer.label, peer


class VlcEdge:
    """Where VLC's broadcast is: a client of its own, without weather, that reads the stream as it
    comes and keeps the newest sound payload's presentation time. Less the header's preroll, that
    is the clip's second, which the tone's pitch tells a player's listener."""

    def __init__(self, port, path, timeout=30.0):
        self.socket_ = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.socket_.sendall(f"GET /{path} HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: NSPlayer/7.10\r\n"
                             f"Pragma: xPlayStrm=1\r\n\r\n".encode())
        self.lock_ = threading.Lock()
        self.edge_ = None
        self.thread_ = threading.Thread(target=self._Read, daemon=True)
        self.thread_.start()

    def __call__(self):
        """(monotonic time, the clip's second) of the newest sound, or None before any."""
        with self.lock_:
            return self.edge_

    def _Read(self):
        data, header = b"", None
        try:
            while chunk := self.socket_.recv(1 << 16):
                data += chunk
                if header is None and b"\r\n\r\n" in data:
                    data = data.partition(b"\r\n\r\n")[2]
                    header = False
                if header is not None:
                    data, header = self._Frames(data, header)
        except (OSError, asf.AsfError):
            pass  # stopped, or a stream this reader does not follow: no edge from here on

    def _Frames(self, data, header):
        """Takes the whole frames off `data`; returns the rest and the header once known."""
        while len(data) >= 4:
            kind, length = data[1:2], struct.unpack_from("<H", data, 2)[0]
            if len(data) < 4 + length:
                break
            payload, data = data[12:4 + length], data[4 + length:]  # past the 8-byte data header
            if kind == b"H":
                header = asf.Header(payload)
                at = header.raw.index(asf.FILE_PROPERTIES) + 80
                self.preroll_ = struct.unpack_from("<Q", header.raw, at)[0]
                self.audio_ = {stream.number for stream in header.streams if stream.kind == "audio"}
            elif kind == b"D" and header:
                self._Packet(payload + bytes(header.packet_size - len(payload)))
        return data, header

    def _Packet(self, raw):
        packet = asf.Packet(raw)
        fields = zip(packet.payloads, packet.time_fields)
        times = [struct.unpack_from(form, raw, at)[0] for (number, _, _), (at, form) in fields if number in self.audio_]
        if times:
            with self.lock_:
                self.edge_ = (time.monotonic(), (max(times) - self.preroll_) / 1000.0)

    def Stop(self):
        try:
            self.socket_.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket_.close()
        self.thread_.join(5.0)


class OurBroadcast:
    """The stream server's broadcast in steps; VLC cannot play it (its access gives up on our
    server's framing), so its row is n/a with this one."""

    def __init__(self, children, source_dir, world, user_home, clip_seconds):
        self.server_ = StreamServer(children, source_dir, SIZE, warm=False)
        self.port = self.server_.streams[0].port
        self.path = PATH
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}{PATH}", timeout=60) as answer:
            answer.read(4)  # a describe starts the broadcast's encoder
        wait_until(self.Edge, 60, 0.2, what="the broadcast in steps")

    def Edge(self):
        return broadcast_edge(self.port)

    def Stop(self):
        self.server_.Stop()


class VlcLoop:
    """VLC broadcasting the stream server's clip in steps, long enough that no pass ends (VLC drops
    its clients then) before every player has had its minute: the broadcast the peers' figures in
    the issue were measured on."""

    def __init__(self, children, source_dir, world, user_home, clip_seconds):
        self.vlc_ = VlcBroadcast(children, source_dir, SIZE, world.work_dir, world.Env(home=user_home),
                                 clip_seconds=clip_seconds, file_path=FILE_PATH, encode_limit=1800.0)
        self.port = self.vlc_.streams[0].port
        self.path = "/" + LIVE_PATH
        self.edge_ = VlcEdge(self.port, LIVE_PATH)
        wait_until(self.edge_, 30, 0.2, what="VLC's broadcast")

    def Edge(self):
        return self.edge_()

    def Stop(self):
        self.edge_.Stop()
        self.vlc_.Stop()


BROADCASTS = {"vlc": VlcLoop, "ours": OurBroadcast}
FILE_PATH = "file/steps.asf"


def Measure(world, children, screen, recorder, ours, source_dir, user_home, keep, seconds, report,
            broadcaster="vlc"):
    """Every link with every contender on `broadcaster` ("vlc" or "ours"); `report(row)` is told
    each row as it comes."""
    runner = WeatherRunner(world, children, screen, recorder)
    contenders = [(label, peer) for label, peer in Contenders(keep) if peer or ours]
    # A minute and a start per run, and room for the slow ones.
    clip_seconds = int(len(LINKS) * len(contenders) * (seconds + 30)) + 60
    broadcast = BROADCASTS[broadcaster](children, source_dir, world, user_home, clip_seconds)
    rows = []
    try:
        time.sleep(2.0)  # joiners then come in mid-stream
        for link, weather in LINKS:
            for label, peer in contenders:
                rows.append(runner.Run(link, weather, label, peer, ours, broadcast, user_home, seconds))
                report(rows[-1])
    finally:
        broadcast.Stop()
    return rows


def _Figure(value, fmt):
    return "n/a" if value is None else fmt.format(value)


def Brief(row):
    return (f"picture {_Figure(row.first_picture_ms, '{:.0f}')} ms, sound {_Figure(row.first_sound_ms, '{:.0f}')} "
            f"ms, {_Figure(row.gaps, '{}')} gaps ({_Figure(row.late_gaps, '{}')} after {SETTLING:.0f} s), "
            f"{_Figure(row.silent_ms, '{}')} ms silent, longest {_Figure(row.longest_ms, '{}')} ms, "
            f"behind {_Figure(row.behind_s, '{:.2f}')} s" + (f", {row.note}" if row.note else ""))


def Table(rows):
    """One line per link and player, printed."""
    lines = [("link", "player", "picture ms", "sound ms", "gaps", f"after {SETTLING:.0f} s", "silent ms",
              "longest ms", "behind live s", "connections", "note")]
    for row in rows:
        lines.append((row.link, row.player, _Figure(row.first_picture_ms, "{:.0f}"),
                      _Figure(row.first_sound_ms, "{:.0f}"), _Figure(row.gaps, "{}"),
                      _Figure(row.late_gaps, "{}"), _Figure(row.silent_ms, "{}"),
                      _Figure(row.longest_ms, "{}"), _Figure(row.behind_s, "{:.2f}"),
                      _Figure(row.connections, "{}"), row.note))
    return report._Table(lines)


def Goals(rows, cells):
    """The weather goals, printed: for our player's rows, and the first sound of a live join on
    VLC's broadcast from the comparison's `cells` (the fast start a clear link keeps)."""
    ours = {row.link: row for row in rows if row.player == OURS_NAME}
    vlc = {row.link: row for row in rows if row.player == "vlc default"}
    lines = [("goal", "where", "figure", "bound", "")]
    stream = f"vlc-live {SIZE}"
    sound = report.Medians(cells, stream, "first_sound_ms", lambda label: label == OURS_NAME).get(OURS_NAME)
    lines.append(("first sound, live join", stream, _Figure(sound, "{:.0f} ms"), f"<= {LIVE_SOUND_GOAL_MS:.0f} ms",
                  "n/a" if sound is None else ("met" if sound <= LIVE_SOUND_GOAL_MS else "missed")))
    for link, most in GAP_GOALS.items():
        row = ours.get(link)
        late = link == "Wi-Fi-like"
        bound = f"<= {most}" + (f", none after {SETTLING:.0f} s" if late else "")
        if row is None or row.gaps is None:
            lines.append(("gaps in a minute", link, "not measured", bound, "n/a"))
            continue
        met = row.gaps <= most and (not late or row.late_gaps == 0)
        lines.append(("gaps in a minute", link, f"{row.gaps} ({row.late_gaps} after {SETTLING:.0f} s)",
                      bound, "met" if met else "missed"))
    for link, row in ours.items():
        peer = vlc.get(link)
        vlc_behind = peer.behind_s if peer else None
        bound = f"<= {BEHIND_GOAL:.1f} s"
        if vlc_behind is not None:
            bound += f" and < vlc default ({vlc_behind:.2f})"
        met = (row.behind_s is not None and row.behind_s <= BEHIND_GOAL
               and (vlc_behind is None or row.behind_s < vlc_behind))
        verdict = "n/a" if row.behind_s is None else ("met" if met else "missed")
        lines.append(("behind live at the end", link, _Figure(row.behind_s, "{:.2f} s"), bound, verdict))
    return report._Table(lines)
