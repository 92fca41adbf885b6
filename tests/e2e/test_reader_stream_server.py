"""The local stream server as the README starts it: it listens on 127.0.0.1 only, frames a live
stream for several clients at once, honours the picture size option, thins the data to the
streams a client asks for, and ends cleanly on SIGTERM."""

import json
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.request

import numpy as np
import pytest

SOURCE = os.environ.get("ZAV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TOOL = os.path.join(SOURCE, "tools", "stream-server")
sys.path.insert(0, os.path.join(SOURCE, "tools"))

from stream_server import asf  # noqa: E402
from stream_server.steps import PITCHES, pitch  # noqa: E402
from zavkit.sound import RATE, steps_heard  # noqa: E402


def start(*args):
    process = subprocess.Popen([sys.executable, TOOL, "--port", "0", *args], stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    assert line.startswith("listening on 127.0.0.1:"), line
    return process, int(line.rsplit(":", 1)[1])


@pytest.fixture(scope="module")
def server_process():
    process, port = start("--size", "320x240")
    yield process, port
    process.send_signal(signal.SIGTERM)
    assert process.wait(timeout=10) == 0


@pytest.fixture(scope="module")
def server(server_process):
    return server_process[1]


# However slowly a loaded machine lets the server start its encoder and send.
ANSWER_TIMEOUT = 60.0


def get(port, path, pragmas=(), seconds=ANSWER_TIMEOUT, enough=None, before_close=None):
    """The raw answer of a GET until the server closes, `enough(body)` holds or `seconds` passed:
    (head, body). `before_close` runs while the connection is still open."""
    lines = [f"GET {path} HTTP/1.0", f"Host: 127.0.0.1:{port}"] + [f"Pragma: {p}" for p in pragmas]
    with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
        connection.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        data = b""
        deadline = time.monotonic() + seconds
        connection.settimeout(0.5)
        while time.monotonic() < deadline:
            if enough and enough(data.partition(b"\r\n\r\n")[2]):
                break
            try:
                chunk = connection.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                break
            data += chunk
        if before_close:
            before_close()
    head, _, body = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def frames(body):
    """(type letter, payload after the 8-byte data header or the reason bytes) per whole frame."""
    out, at = [], 0
    while at + 4 <= len(body):
        marker, kind, length = struct.unpack_from("<BcH", body, at)
        assert marker & 0x7F == 0x24, f"no frame at {at}"
        if at + 4 + length > len(body):
            break
        payload = body[at + 4 : at + 4 + length]
        out.append((kind, payload[8:] if kind in (b"H", b"D") else payload))
        at += 4 + length
    return out


def data_frames(body):
    return sum(1 for kind, _ in frames(body) if kind == b"D")


def more_data_than(count):
    return lambda body: data_frames(body) > count


def test_live_stream_is_framed_with_its_header(server):
    head, body = get(server, "/D11Cam4", ["xPlayStrm=1"], enough=more_data_than(5))
    assert 'features="broadcast"' in head
    parsed = frames(body)
    assert parsed[0][0] == b"H"
    header = asf.Header(parsed[0][1])
    assert {s.kind for s in header.streams} == {"audio", "video"}
    data = [p for k, p in parsed if k == b"D"]
    assert len(data) > 5
    assert all(len(p) <= header.packet_size for p in data)
    # The size option reaches the encoder: the video stream's bitmap header says 320x240.
    assert struct.pack("<II", 320, 240) in header.raw


def test_only_the_asked_streams_are_sent(server):
    _, body = get(server, "/D11Cam4", ["xPlayStrm=1", "stream-switch-count=2", "stream-switch-entry=ffff:1:2 ffff:2:0"],
                  enough=more_data_than(5))
    parsed = frames(body)
    header = asf.Header(parsed[0][1])
    data = [p for k, p in parsed if k == b"D"]
    streams = set()
    for payload in data:
        streams.update(n for n, _, _ in asf.Packet(payload + bytes(header.packet_size - len(payload))).payloads)
    assert streams == {2}
    # Packets lose what they carried for the other stream and are sent short, as without padding.
    assert any(len(p) < header.packet_size for p in data)


def test_several_clients_are_served_at_once(server):
    """Four clients connected together each get data packets; none closes before all have theirs,
    so they were served side by side, however slowly a loaded machine let each one start."""
    results = [None] * 4
    all_served = threading.Barrier(4)

    def client(index):
        _, body = get(server, "/D11Cam4", ["xPlayStrm=1"], enough=more_data_than(3),
                      before_close=lambda: all_served.wait(ANSWER_TIMEOUT))
        results[index] = body

    threads = [threading.Thread(target=client, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(130)
    assert all(r is not None and data_frames(r) > 3 for r in results), [r and data_frames(r) for r in results]


def listening_sockets(pid):
    """(address, port) of every listening TCP socket the process holds, IPv4 and IPv6."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    found = []
    for table, family in (("tcp", socket.AF_INET), ("tcp6", socket.AF_INET6)):
        with open(f"/proc/{pid}/net/{table}") as lines:
            for line in list(lines)[1:]:
                fields = line.split()
                local, state, inode = fields[1], fields[3], fields[9]
                if state != "0A" or inode not in inodes:  # 0A: LISTEN
                    continue
                address, port = local.split(":")
                # The kernel prints each 32-bit word of the address in host byte order.
                raw = b"".join(struct.pack("=I", int(address[i:i + 8], 16)) for i in range(0, len(address), 8))
                found.append((socket.inet_ntop(family, raw), int(port, 16)))
    return found


def local_addresses():
    """This machine's own IPv4 addresses other than loopback, as the kernel's routing table has them."""
    with open("/proc/net/fib_trie") as trie:
        lines = trie.read().splitlines()
    return {previous.split()[-1] for previous, line in zip(lines, lines[1:])
            if line.strip().startswith("/32 host LOCAL") and not previous.split()[-1].startswith("127.")}


def test_listens_on_loopback_only(server_process):
    process, port = server_process
    assert listening_sockets(process.pid) == [("127.0.0.1", port)]
    socket.create_connection(("127.0.0.1", port), timeout=5).close()
    # Reaching the port through another address of this machine stays within it; it must be refused.
    for address in local_addresses():
        with pytest.raises(ConnectionRefusedError):
            socket.create_connection((address, port), timeout=5).close()


def test_on_demand_clip_ends_with_an_end_frame_and_the_plain_file_is_raw(server):
    _, body = get(server, "/vod/audio", ["xPlayStrm=1"])
    parsed = frames(body)
    assert parsed[-1] == (b"E", b"\x00\x00\x00\x00")
    _, raw = get(server, "/file/audio.asf")
    assert raw[:16] == asf.HEADER_OBJECT


def test_the_tone_in_steps_says_which_second_it_is_and_the_edge_where_the_broadcast_is(server, tmp_path):
    """The clip's sound, decoded as a player would, steps through the pitches a second each from
    the first; the live broadcast of it runs, and /_edge follows it."""
    _, raw = get(server, "/file/steps.asf")
    clip = tmp_path / "steps.asf"
    clip.write_bytes(raw)
    decoded = subprocess.run(["gst-launch-1.0", "-q", "filesrc", f"location={clip}", "!", "asfdemux", "!",
                              "avdec_wmav2", "!", "audioconvert", "!", "audioresample", "!",
                              f"audio/x-raw,format=S16LE,channels=1,rate={RATE}", "!", "fdsink", "fd=1"],
                             capture_output=True, timeout=ANSWER_TIMEOUT, check=True).stdout
    runs = steps_heard(np.frombuffer(decoded, dtype="<i2"), PITCHES)
    assert [PITCHES[index] for index, _, _ in runs] == [pitch(second) for second in range(4)]

    def edge():
        with urllib.request.urlopen(f"http://127.0.0.1:{server}/_edge", timeout=5) as answer:
            return json.loads(answer.read()).get("steps")
    head, _ = get(server, "/live/steps", ["xPlayStrm=1"], enough=more_data_than(10))
    assert head.startswith("HTTP/1.0 200")
    first = edge()
    deadline = time.monotonic() + ANSWER_TIMEOUT
    while edge()["second"] <= first["second"] and time.monotonic() < deadline:
        time.sleep(0.1)
    later = edge()
    assert later["second"] > first["second"] and later["at"] > first["at"]


def test_stops_on_sigterm_while_clients_are_connected():
    process, port = start("--lazy")
    connection = socket.create_connection(("127.0.0.1", port), timeout=5)
    connection.sendall(b"GET /bad/stall-describe HTTP/1.0\r\n\r\n")
    # The head of the answer, and no more: the server holds this client from here on.
    head = b""
    deadline = time.monotonic() + 20
    while not head.endswith(b"\r\n\r\n") and time.monotonic() < deadline:
        chunk = connection.recv(1)
        assert chunk, f"the server closed the connection after {head!r}"
        head += chunk
    assert head.startswith(b"HTTP/1.0 200"), head
    process.send_signal(signal.SIGTERM)
    assert process.wait(timeout=10) == 0
    connection.close()
