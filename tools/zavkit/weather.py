"""A network's weather between a player and a server on 127.0.0.1: a TCP relay that delays the
bytes each way, caps the server-to-player rate and holds the server-to-player bytes for stalls on
a schedule that a seed fixes. The schedule counts from each connection's start, so every player
(and every reconnect) meets the same weather.

    with WeatherRelay(server_port, delay_ms=30, stalls="300-700/3000-7000", seed=1) as relay:
        player.open(relay.url("/D11Cam4"))

or as a command, for the bench and for a look by hand:

    python3 -m zavkit.weather --to 127.0.0.1:8080 --delay-ms 30 --rate-kbit 800 \\
        --stalls 300-700/3000-7000 --seed 1 [--listen PORT]
"""

import argparse
import collections
import random
import signal
import socket
import sys
import threading
import time

from .streams import close_listening
from .waits import DEFAULT_TIMEOUT

# What a link carries in one go when its rate is capped: a TCP segment on Ethernet. Smaller pieces
# spread a burst evenly over the time the link takes for it.
SEGMENT = 1448
# What the relay reads ahead of a slow link before the server has to wait (its send blocks), as
# the buffers along a real path would: enough for a minute of a narrow link's backlog.
HELD_LIMIT = 16 << 20


class Stalls:
    """When the server-to-player bytes are held, in seconds from a connection's start: stalls of
    `shortest`..`longest` seconds whose starts lie `every_least`..`every_most` seconds apart, the
    first after one such interval, drawn from `seed`. Parsed from "300-700/3000-7000" (ms)."""

    def __init__(self, shortest, longest, every_least, every_most, seed=1):
        if not 0 < shortest <= longest or not longest < every_least <= every_most:
            raise ValueError("stalls must be shorter than the time between them")
        self.shortest, self.longest = shortest, longest
        self.every_least, self.every_most = every_least, every_most
        self.seed = seed
        self._random = random.Random(seed)
        self._windows = []   # (start, end), drawn as far as asked
        self._last_start = 0.0
        self._lock = threading.Lock()   # the reader and the writer of a connection both ask

    @classmethod
    def parse(cls, text, seed=1):
        try:
            length, every = text.split("/")
            lengths = [int(v) / 1000.0 for v in length.split("-")]
            everies = [int(v) / 1000.0 for v in every.split("-")]
        except ValueError:
            raise ValueError(f"stalls look like 300-700/3000-7000 (ms), not {text!r}") from None
        return cls(lengths[0], lengths[-1], everies[0], everies[-1], seed)

    def copy(self):
        """The same schedule from its start (a new connection's)."""
        return Stalls(self.shortest, self.longest, self.every_least, self.every_most, self.seed)

    def until(self, t):
        """The stalls that start before `t`."""
        with self._lock:
            while self._last_start <= t:
                self._last_start += self._random.uniform(self.every_least, self.every_most)
                length = self._random.uniform(self.shortest, self.longest)
                self._windows.append((self._last_start, self._last_start + length))
            return [w for w in self._windows if w[0] < t]

    def held_until(self, t):
        """The end of the stall that holds `t`, or `t` when none does."""
        for start, end in self.until(t):
            if start <= t < end:
                return end
        return t


class Link:
    """The way of the server's bytes to the player, as a pure model: `due(arrival, size)` says
    when a piece that reached the link at `arrival` (seconds from the connection's start) reaches
    the player. Pieces leave in order; a capped link sends one piece at a time at its rate; a stall
    holds what has not left yet; every piece then travels `delay` seconds."""

    def __init__(self, delay=0.0, rate_bps=0, stalls=None):
        self.delay = delay
        self.rate_bps = rate_bps
        self.stalls = stalls
        self._free = 0.0   # when the link can start the next piece

    def due(self, arrival, size):
        start = max(arrival, self._free)
        if self.stalls:
            start = self.stalls.held_until(start)
        self._free = start + (size * 8.0 / self.rate_bps if self.rate_bps else 0.0)
        return self._free + self.delay


class Weather:
    """The settings of a relay: delay each way (ms), the server-to-player cap (kbit/s, 0: none)
    and the stalls ("300-700/3000-7000" ms, None: none) with the seed of their schedule."""

    def __init__(self, delay_ms=0, rate_kbit=0, stalls=None, seed=1):
        self.delay = delay_ms / 1000.0
        self.rate_bps = rate_kbit * 1000
        self.stalls = Stalls.parse(stalls, seed) if isinstance(stalls, str) else stalls

    def downlink(self):
        return Link(self.delay, self.rate_bps, self.stalls.copy() if self.stalls else None)

    def uplink(self):
        return Link(self.delay)


class _Direction:
    """One way of a relayed connection: a reader that stamps what arrives and a writer that sends
    each piece when the link model says it reaches the other end."""

    def __init__(self, connection, source, sink, link, split):
        self.connection = connection
        self.source, self.sink = source, sink
        self.link = link
        self.split = split
        self.writes = []     # (time from the connection's start, bytes) of every write, in order
        self.read_bytes = 0
        self._pieces = collections.deque()   # (due, data); None after the source's end
        self._held = 0
        self._cond = threading.Condition()
        self.threads = [threading.Thread(target=self._read, daemon=True),
                        threading.Thread(target=self._write, daemon=True)]

    def start(self):
        for thread in self.threads:
            thread.start()

    def _read(self):
        try:
            while True:
                data = self.source.recv(65536)
                if not data:
                    break
                self._queue(data)
        except OSError:
            pass
        with self._cond:
            self._pieces.append(None)
            self._cond.notify_all()

    def _queue(self, data):
        arrival = self.connection.now()
        with self._cond:
            while self._held > HELD_LIMIT and not self.connection.closing:
                self._cond.wait(1.0)
            self.read_bytes += len(data)
            for at in range(0, len(data), self.split):
                piece = data[at:at + self.split]
                self._pieces.append((self.link.due(arrival, len(piece)), piece))
                self._held += len(piece)
            self._cond.notify_all()

    def _next(self):
        with self._cond:
            while not self._pieces and not self.connection.closing:
                self._cond.wait(1.0)
            return self._pieces[0] if self._pieces else None

    def _write(self):
        while True:
            piece = self._next()
            if piece is None:
                break
            due, data = piece
            sent_at = self._wait(due)
            if sent_at is None:
                return
            try:
                self.sink.sendall(data)
            except OSError:
                break
            with self._cond:
                self._pieces.popleft()
                self._held -= len(data)
                self.writes.append((sent_at, len(data)))
                self._cond.notify_all()
        self.connection.ended(self)

    def _wait(self, due):
        """Sleeps until `due` and returns the time it goes on at; None once the connection closes.
        A writer that wakes late (a loaded machine) may find itself in the next stall: it waits
        that out too, so that nothing ever crosses the link while it is held."""
        while not self.connection.closing:
            now = self.connection.now()
            if now >= due:
                held = self.link.stalls.held_until(now) if self.link.stalls else now
                if held <= now:
                    return now
                due = held
            time.sleep(min(due - now, 0.05))
        return None

    def written(self):
        with self._cond:
            return sum(size for _, size in self.writes)


class Connection:
    """A player's connection through the relay: `down` (server to player) and `up`, each with its
    writes; `stalls` the windows of its schedule; `done` set once both ways ended."""

    def __init__(self, player, server, weather):
        self.began = time.monotonic()
        self.player, self.server = player, server
        self.closing = False
        self.done = threading.Event()
        self._ended = set()
        self._lock = threading.Lock()
        self.down = _Direction(self, server, player, weather.downlink(),
                               SEGMENT if weather.rate_bps else 65536)
        self.up = _Direction(self, player, server, weather.uplink(), 65536)
        self.stalls = self.down.link.stalls

    def now(self):
        return time.monotonic() - self.began

    def start(self):
        self.down.start()
        self.up.start()

    def ended(self, direction):
        """A way ended: its end is passed on (a half close), and once both have, the sockets go."""
        sink = direction.sink
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        with self._lock:
            self._ended.add(id(direction))
            both = len(self._ended) == 2
        if both or direction is self.down:
            # A player whose server has gone gets no more from it; a server whose player went
            # quiet may still answer, so only the server's end closes both.
            self.close()

    def close(self):
        self.closing = True
        for s in (self.player, self.server):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        for direction in (self.down, self.up):
            with direction._cond:
                direction._cond.notify_all()
        self.done.set()


class WeatherRelay:
    """Listens on 127.0.0.1 (`port`, 0: a free one) and relays every connection to the server on
    127.0.0.1:`server_port` through the weather given as for Weather. stop() ends every connection;
    also a context manager."""

    def __init__(self, server_port, delay_ms=0, rate_kbit=0, stalls=None, seed=1, port=0,
                 server_host="127.0.0.1"):
        self.weather = Weather(delay_ms, rate_kbit, stalls, seed)
        self.server = (server_host, server_port)
        self.socket = socket.socket()
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", port))
        self.socket.listen(16)
        self.port = self.socket.getsockname()[1]
        self._connections = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._accept, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.stop()

    def url(self, path="/D11Cam4"):
        return f"http://127.0.0.1:{self.port}{path}"

    def connections(self):
        """Every connection so far, oldest first."""
        with self._lock:
            return list(self._connections)

    def _accept(self):
        while True:
            try:
                player, _ = self.socket.accept()
            except OSError:
                return  # closed
            try:
                server = socket.create_connection(self.server, timeout=DEFAULT_TIMEOUT)
                server.settimeout(None)
            except OSError:
                player.close()  # as a player meets a server that is away
                continue
            for s in (player, server):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            connection = Connection(player, server, self.weather)
            with self._lock:
                self._connections.append(connection)
            connection.start()

    def stop(self):
        close_listening(self.socket)
        if self._thread.is_alive():
            self._thread.join(DEFAULT_TIMEOUT)
        for connection in self.connections():
            connection.close()
            for direction in (connection.down, connection.up):
                for thread in direction.threads:
                    thread.join(DEFAULT_TIMEOUT)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog="python3 -m zavkit.weather",
                                     description="Relays TCP on 127.0.0.1 through a network's weather.")
    parser.add_argument("--listen", type=int, default=0, help="port on 127.0.0.1; 0 picks a free one")
    parser.add_argument("--to", required=True, metavar="HOST:PORT", help="the server, on 127.0.0.1")
    parser.add_argument("--delay-ms", type=float, default=0, help="added each way")
    parser.add_argument("--rate-kbit", type=float, default=0, help="server-to-player cap; 0: none")
    parser.add_argument("--stalls", default=None, metavar="MS-MS/MS-MS",
                        help="stalls of the first range every second range, e.g. 300-700/3000-7000")
    parser.add_argument("--seed", type=int, default=1, help="of the stalls' schedule")
    options = parser.parse_args(argv)
    host, _, port = options.to.rpartition(":")
    if host not in ("127.0.0.1", "localhost") or not port.isdigit():
        parser.error("--to must be 127.0.0.1:PORT")
    options.server_port = int(port)
    try:
        if options.stalls:
            Stalls.parse(options.stalls)
    except ValueError as error:
        parser.error(str(error))
    return options


def main(argv=None):
    options = parse_arguments(sys.argv[1:] if argv is None else argv)
    relay = WeatherRelay(options.server_port, options.delay_ms, options.rate_kbit, options.stalls,
                         options.seed, port=options.listen).start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print(f"listening on 127.0.0.1:{relay.port}", flush=True)
    while not stop.wait(0.5):
        pass
    relay.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
