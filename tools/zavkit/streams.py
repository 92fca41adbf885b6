"""Servers on 127.0.0.1 for the player to play from: tools/stream-server as a child, hosts that
never answer or answer with no ASF at all, and what the kernel says is unread on a connection."""

import json
import os
import select
import socket
import subprocess
import sys
import threading
import time
import urllib.request
from pathlib import Path

from .paths import source_dir
from .waits import DEFAULT_TIMEOUT

class StreamServer:
    """tools/stream-server on a free port of 127.0.0.1, stopped again by stop()."""

    def __init__(self, *args):
        self.args = list(args)
        self.process = None
        self.port = None

    def start(self):
        tool = source_dir() / "tools" / "stream-server"
        self.process = subprocess.Popen([sys.executable, str(tool), "--port", "0", *self.args],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = _read_line(self.process.stdout, DEFAULT_TIMEOUT)
        prefix = b"listening on 127.0.0.1:"
        if not line.startswith(prefix):
            self.stop()
            raise RuntimeError(f"the stream server did not start: {line!r}")
        self.port = int(line[len(prefix):])
        return self

    def url(self, path="/D11Cam4"):
        return f"http://127.0.0.1:{self.port}{path}"

    def requests(self):
        """What clients asked for so far: one dict per request (path, kind "describe"/"play")."""
        with urllib.request.urlopen(self.url("/_log"), timeout=DEFAULT_TIMEOUT) as answer:
            return json.loads(answer.read())

    def edge(self, kind="steps"):
        """Where the broadcast `kind` ("av", "steps", ...) is: broadcast_edge of this server."""
        return broadcast_edge(self.port, kind)

    def plays(self):
        return sum(1 for entry in self.requests() if entry["kind"] == "play")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        if self.process and self.process.stdout:
            self.process.stdout.close()


def broadcast_edge(port, kind="steps"):
    """Where the broadcast `kind` of the stream server on `port` is: (monotonic time its newest
    packet came, the stream's second in it); None before it runs."""
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/_edge", timeout=DEFAULT_TIMEOUT) as answer:
        edge = json.loads(answer.read()).get(kind)
    return (edge["at"], edge["second"]) if edge else None


def seconds_behind(runs, count, first, edge):
    """How far behind the broadcast's edge a player was, from what it played of the tone in steps
    (`runs` of sound.steps_heard on samples whose first one was heard at monotonic `first`, of a
    sequence of `count` pitches) and a later `edge` (broadcast_edge): the last step heard to begin
    right where the one before ended was that second of the stream at that moment, and the edge,
    which moves at the stream's pace, was ahead of it by the answer (less than `count` seconds)."""
    whole = [run for before, run in zip(runs, runs[1:]) if run[1] - (before[1] + before[2]) < 0.15]
    index, start, _ = (whole or runs)[-1]
    edge_then = edge[1] - (edge[0] - (first + start))
    return (edge_then - index) % count


def _read_line(pipe, timeout):
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([pipe], [], [], left)[0]:
            break
        chunk = os.read(pipe.fileno(), 1)
        if not chunk:
            break
        line += chunk
    return line.strip()


def _tcp_queues():
    """(local port, remote port) -> (send queue, receive queue) in bytes of every IPv4 and IPv6 TCP
    socket on 127.0.0.1 the kernel lists; readable by any user."""
    queues = {}
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            local, remote = (int(address.rsplit(":", 1)[1], 16) for address in fields[1:3])
            send, receive = (int(count, 16) for count in fields[4].split(":"))
            queues[(local, remote)] = (send, receive)
    return queues


def unread_bytes(server_port, client_port):
    """What the stream server wrote on the connection from `client_port` that the client did not
    read yet (in the server's send queue and the client's receive queue); None once the connection
    is gone on both sides."""
    queues = _tcp_queues()
    server_side = queues.get((server_port, client_port))
    client_side = queues.get((client_port, server_port))
    if server_side is None and client_side is None:
        return None
    return (server_side[0] if server_side else 0) + (client_side[1] if client_side else 0)


def closed_port():
    """A port on 127.0.0.1 that nobody listens on (bound, then let go)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class _Host:
    """A listening socket on 127.0.0.1 whose connections `answer` (run on a thread of its own)
    handles; counts the connections it took."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(16)
        self.port = self.socket.getsockname()[1]
        self._count = 0
        self._held = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def url(self, path="/D11Cam4"):
        return f"http://127.0.0.1:{self.port}{path}"

    def connections(self):
        with self._lock:
            return self._count

    def _accept(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return  # closed
            with self._lock:
                self._count += 1
                self._held.append(connection)
            self.answer(connection)

    def answer(self, connection):
        pass

    def close(self):
        close_listening(self.socket)
        self._thread.join(DEFAULT_TIMEOUT)
        with self._lock:
            for connection in self._held:
                connection.close()


class SilentHost(_Host):
    """Accepts connections on 127.0.0.1 and never answers: the reader has to give up by itself."""


class NotAsfHost(_Host):
    """Answers every request with 200 and bytes that are no ASF at all, then closes."""

    BODY = bytes(range(256)) * 256

    def answer(self, connection):
        try:
            connection.settimeout(DEFAULT_TIMEOUT)
            connection.recv(65536)
            connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                               b"Content-Length: %d\r\n\r\n" % len(self.BODY) + self.BODY)
        except OSError:
            pass
        finally:
            connection.close()


def close_listening(listening):
    """Closes a listening socket so that a thread blocked in its accept() wakes (with OSError),
    which close() alone does not do, and new connections are refused at once."""
    try:
        listening.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    listening.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
