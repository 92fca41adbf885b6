"""The kit's weather relay (tools/zavkit/weather.py): its link model delays, caps and holds as
told, the seed fixes the schedule of stalls for every connection, and the relay itself keeps to
the model on real sockets: no byte crosses before its time or during a stall, every byte arrives
intact, and it ends cleanly, as a command too."""

import hashlib
import signal
import socket
import subprocess
import sys
import threading
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))

from zavkit.streams import close_listening, closed_port  # noqa: E402
from zavkit.weather import SEGMENT, Link, Stalls, WeatherRelay  # noqa: E402

TIMEOUT = 30.0


@pytest.mark.parametrize("link, pieces, dues", [
    # (link, [(arrival s, bytes)], [due s]): a plain delay keeps the pieces' spacing.
    (Link(delay=0.03), [(0.0, 1000), (0.5, 1000)], [0.03, 0.53]),
    # 1 Mbit/s: 12500 bytes take 0.1 s; the second piece waits for the link to be free.
    (Link(rate_bps=1_000_000), [(0.0, 12500), (0.0, 12500), (1.0, 12500)], [0.1, 0.2, 1.1]),
    (Link(delay=0.1, rate_bps=1_000_000), [(0.0, 12500)], [0.2]),
    # A stall from 1.0 to 1.5 s holds what arrives in it and what waits behind it.
    (Link(stalls=Stalls(0.5, 0.5, 1.0, 1.0)), [(0.9, 10), (1.2, 10), (1.6, 10)], [0.9, 1.5, 1.6]),
    (Link(rate_bps=1_000_000, stalls=Stalls(0.5, 0.5, 1.0, 1.0)), [(0.95, 12500), (0.95, 12500)],
     [1.05, 1.6]),
])
def test_link_model(link, pieces, dues):
    assert [link.due(arrival, size) for arrival, size in pieces] == pytest.approx(dues)


def test_the_seed_fixes_the_schedule_within_its_ranges():
    stalls = Stalls.parse("300-700/3000-7000", seed=1)
    windows = stalls.until(60.0)
    assert windows == Stalls.parse("300-700/3000-7000", seed=1).until(60.0)
    assert windows == stalls.copy().until(60.0)
    assert windows != Stalls.parse("300-700/3000-7000", seed=2).until(60.0)
    starts = [0.0] + [start for start, _ in windows]
    assert all(3.0 <= b - a <= 7.0 for a, b in zip(starts, starts[1:]))
    assert all(0.3 <= end - start <= 0.7 for start, end in windows)
    assert 8 <= len(windows) <= 20
    with pytest.raises(ValueError):
        Stalls.parse("300-700")
    with pytest.raises(ValueError):
        Stalls.parse("800-900/300-700")  # stalls longer than the time between them


class Source:
    """A server on 127.0.0.1 that reads a request line and answers with `size` bytes in 4 KB
    writes, then closes; or, `endless`, until the client goes."""

    def __init__(self, size, endless=False):
        self.data = bytes(i * 7 % 251 for i in range(size))
        self.endless = endless
        self.socket = socket.create_server(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]
        self.requests = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    def _answer(self, connection):
        with connection:
            connection.settimeout(TIMEOUT)
            try:
                self.requests.append(connection.recv(100))
                while True:
                    for at in range(0, len(self.data), 4096):
                        connection.sendall(self.data[at:at + 4096])
                    if not self.endless:
                        return
            except OSError:
                return

    def close(self):
        close_listening(self.socket)


def fetch(port, request=b"GET\n"):
    """Everything the relay passes on after `request`, until it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as connection:
        connection.sendall(request)
        received = b""
        while chunk := connection.recv(65536):
            received += chunk
        return received


@pytest.fixture
def source():
    server = Source(600_000)
    yield server
    server.close()


def test_relay_delays_caps_and_stalls_by_its_schedule(source):
    delay, rate = 0.05, 4_000_000
    with WeatherRelay(source.port, delay_ms=50, rate_kbit=rate // 1000, stalls="150-250/300-500",
                      seed=3) as relay:
        first, second = fetch(relay.port), fetch(relay.port)
        connections = relay.connections()
    assert hashlib.sha256(first).digest() == hashlib.sha256(second).digest() == \
        hashlib.sha256(source.data).digest()
    assert source.requests == [b"GET\n", b"GET\n"]
    assert len(connections) == 2
    for connection in connections:
        assert connection.done.is_set()
        up, down = connection.up.writes, connection.down.writes
        assert up[0][0] >= delay
        assert sum(size for _, size in down) == len(source.data)
        assert max(size for _, size in down) <= SEGMENT
        sent = 0
        for at, size in down:
            sent += size
            assert at >= delay + sent * 8 / rate, "ahead of the cap"
        windows = connection.stalls.until(down[-1][0])
        assert windows, "the transfer outlasted a stall"
        for start, end in windows:
            assert not any(start <= at < end for at, _ in down), f"a write in the stall {start}-{end}"
    # Every connection meets the same weather.
    assert connections[0].stalls.until(10.0) == connections[1].stalls.until(10.0)


def test_stop_ends_open_connections_and_a_server_away_is_a_closed_connection():
    endless = Source(100_000, endless=True)
    relay = WeatherRelay(endless.port, delay_ms=10).start()
    with socket.create_connection(("127.0.0.1", relay.port), timeout=TIMEOUT) as connection:
        connection.sendall(b"GET\n")
        assert connection.recv(65536)
        relay.stop()
        while connection.recv(65536):
            pass  # the rest up to the end, which comes because the relay stopped
    endless.close()
    with WeatherRelay(closed_port()) as relay, \
            socket.create_connection(("127.0.0.1", relay.port), timeout=TIMEOUT) as connection:
        try:
            assert connection.recv(65536) == b""
        except ConnectionResetError:
            pass  # closed before the request was read: a reset, as from a port nobody listens on


def test_command_relays_until_sigterm(source):
    tool = [sys.executable, "-m", "zavkit.weather", "--to", f"127.0.0.1:{source.port}",
            "--delay-ms", "5", "--rate-kbit", "50000", "--stalls", "100-200/400-600", "--seed", "7"]
    tools = Path(__file__).resolve().parents[2] / "tools"
    process = subprocess.Popen(tool, cwd=tools, stdout=subprocess.PIPE, text=True)
    try:
        line = process.stdout.readline()
        assert line.startswith("listening on 127.0.0.1:"), line
        assert fetch(int(line.rsplit(":", 1)[1])) == source.data
        process.send_signal(signal.SIGTERM)
        assert process.wait(TIMEOUT) == 0
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    bad = subprocess.run([*tool[:3], "--to", "example.org:80"], capture_output=True, cwd=tools,
                         timeout=TIMEOUT)
    assert bad.returncode == 2 and b"127.0.0.1" in bad.stderr
